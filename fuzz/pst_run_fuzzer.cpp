// libFuzzer entry point: a whole run over the input as its one source, the
// way `pellicor-cli run` makes it, in a mode the input's size picks (remove
// with backups, with notes too, archive, archive with backups and a password).
// Damage may make the run leave things out or give up on the source; but the
// source must stay as it was, a new file that is made must pass the strict
// checker and read back without a single error, and every .msg backup must be
// a sound compound file. Anything else (an exception out of the run, a crash,
// a sanitizer report, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/run_checks.h"

namespace {

namespace fs = std::filesystem;

fs::path folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = fuzzing::scratchFolder("pst-run-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path source = folder / "source.pst";
    const fs::path target = folder / "out";
    fs::remove_all(target);
    fs::create_directory(target);
    const std::string input(reinterpret_cast<const char*>(data), size);
    fuzzing::writeSource(source, input);
    fuzzing::runOver(source, fuzzing::runOptions(size, target.string()));
    fuzzing::checkRunOutput(source, input, target);
    return 0;
}
