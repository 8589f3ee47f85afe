#pragma once
// What the fuzz targets that write hold every file they write to, and the
// folder they write in.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "pst/check/pst_checker.h"
#include "pst/messaging/pst_reader.h"
#include "tests/pst_read/read_everything.h"

namespace fuzzing {

[[noreturn]] inline void finding(const std::string& what)
{
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

// A new folder, in memory when it can be, removed when the fuzzer ends.
inline std::filesystem::path scratchFolder(const std::string& name)
{
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/" + name + ".XXXXXX";
    if (!::mkdtemp(pattern.data())) finding("no folder for the files written");
    static std::filesystem::path made;
    made = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    });
    return made;
}

// A file we wrote, whatever we read to write it, passes the strict checker
// and reads back without a single error.
inline void checkWrittenFile(const std::string& path)
{
    pst::check::CheckOptions strict;
    strict.strict = true;
    const pst::check::CheckResult check = pst::check::checkPstFile(path, strict);
    if (!check.valid())
        finding("the new file fails the strict check: " +
                (check.errors.empty() ? std::string("errors beyond the limit") : check.errors.front()));
    try {
        auto written = pst::PstReader::open(path);
        const pst::testing::ReadSummary read = pst::testing::readEverything(*written);
        if (read.errors != 0) finding("the new file reads with errors: " + read.errorTexts.front());
    } catch (const pst::FormatError& e) {
        finding(std::string("the new file cannot be opened: ") + e.what());
    }
}

} // namespace fuzzing
