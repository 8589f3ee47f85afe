#pragma once
// Runs a program for a test and captures what it printed and how it ended.
// Run() starts the program directly from an argument vector, so no argument
// is ever read by a shell; RunShell() is for the few tests that need the
// shell's own syntax (redirections, pipes), with ShellQuote() around every
// value placed into the command line.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct ProcessResult {
    // The exit status; -1 when the program could not be started or was
    // ended by a signal.
    int exitCode = -1;
    int signal = 0;          // the signal that ended it, or 0
    std::string out;         // standard output (with standard error when merged)
    std::string err;         // standard error, unless merged into `out`
};

struct ProcessOptions {
    bool mergeErrorIntoOutput = false;              // like "2>&1"
    std::optional<std::string> input;               // standard input; /dev/null when absent
    std::string workingDirectory;                   // empty: the test's own
    std::vector<std::pair<std::string, std::string>> environment;   // added to or replacing the test's
    // Called with the output so far and the program's process id each time
    // more output arrives, so that a test can signal the program at a given
    // point; returning false stops reading (the program then sees its output
    // closed).
    std::function<bool(const std::string& outputSoFar, pid_t pid)> onOutput;
};

// Options with standard error merged into standard output.
inline ProcessOptions ErrorIntoOutput()
{
    ProcessOptions options;
    options.mergeErrorIntoOutput = true;
    return options;
}

// Runs argv[0] (looked up in PATH when it holds no "/") with the arguments
// as given.
ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs commandLine with /bin/sh -c.
ProcessResult RunShell(const std::string& commandLine, const ProcessOptions& options = {});

// `value` as one word of a POSIX shell command line, whatever it holds.
std::string ShellQuote(std::string_view value);

} // namespace test_support
