#pragma once
// What the fuzz targets that write hold every file they write to, and the
// folder they write in.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_finding.h"
#include "fuzz/libpff_check.h"
#include "pst/check/pst_checker.h"
#include "pst/messaging/pst_reader.h"
#include "tests/pst/messaging/read_everything.h"

namespace fuzzing {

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

// The regular messages below a folder, as our reader counts them.
inline uint64_t messagesBelow(pst::PstReader& reader, uint32_t folderNid, int depth = 0)
{
    if (depth > 64) return 0;
    pst::Folder folder = reader.folder(folderNid);
    uint64_t n = folder.messageNids().size();
    for (uint32_t sub : folder.subfolderNids()) n += messagesBelow(reader, sub, depth + 1);
    return n;
}

// A file we wrote, whatever we read to write it, passes the strict checker,
// reads back without a single error, and libpff reads the same messages.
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
        const uint64_t ours = messagesBelow(*written, written->rootFolderNid());
        const uint64_t theirs = LibpffWalk(path).messages();
        if (ours != theirs)
            finding("libpff finds " + std::to_string(theirs) + " messages in the new file, our reader " + std::to_string(ours));
    } catch (const pst::FormatError& e) {
        finding(std::string("the new file cannot be opened: ") + e.what());
    }
}

} // namespace fuzzing
