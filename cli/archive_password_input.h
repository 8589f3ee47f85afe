#pragma once
// The archive password of run and restore, from the one place given: the
// first line of a file, an environment variable or the terminal. Never the
// command line, where process lists show it.
#include <string>

namespace cli {

struct PasswordSource {
    std::string file;     // --password-file
    std::string variable; // --password-env
    bool prompt = false;  // --password-prompt
};

// Reads the password into password; false with error set when it cannot be
// had or is one the archives could not be made with. confirm: the prompt
// asks twice (a run makes archives with it; a restore only tries it).
// A warning about it goes to stderr after "pellicor-cli COMMAND: ".
bool TakeArchivePassword(const PasswordSource& source, const char* command, bool confirm, std::string& password,
                         std::string& error);

// The unknown option of run or restore: a UsageError, which for --password
// says why there is no such option.
[[noreturn]] void RefuseUnknownOption(const std::string& option);

} // namespace cli
