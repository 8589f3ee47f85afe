// libFuzzer entry point: copies the input, opened as a PST, into a new file
// the way `pellicor-cli copy` does, then holds the new file to what every
// file we write must be. Damaged input may make the copy leave things out or
// refuse with pst::FormatError; but a copy that is made must pass the strict
// checker and read back whole, without a single error. Anything else (another
// exception, a crash, a sanitizer report, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "pst/check/pst_checker.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/store_copier.h"
#include "tests/pst_read/read_everything.h"

namespace {

std::string folder;

[[noreturn]] void finding(const std::string& what)
{
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The copies go to memory when it can hold them: one file a run, replaced each time.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/pst-copy-fuzz.XXXXXX";
    if (!::mkdtemp(pattern.data())) finding("no folder for the copies");
    folder = pattern;
    std::atexit([] {
        ::unlink((folder + "/copy.pst").c_str());
        ::rmdir(folder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string target = folder + "/copy.pst";
    ::unlink(target.c_str());
    try {
        auto source = pst::PstReader::openMemory(pst::Bytes(data, data + size));
        pst::StoreCopyOptions options;
        options.onProblem = [](const std::string&, const std::string&) {};
        pst::copyWholeStore(*source, target, options);
    } catch (const pst::FormatError&) {
        return 0;
    }
    pst::check::CheckOptions strict;
    strict.strict = true;
    const pst::check::CheckResult check = pst::check::checkPstFile(target, strict);
    if (!check.valid()) finding("the copy fails the strict check: " + (check.errors.empty() ? std::string("errors beyond the limit") : check.errors.front()));
    try {
        auto copy = pst::PstReader::open(target);
        const pst::testing::ReadSummary read = pst::testing::readEverything(*copy);
        if (read.errors != 0) finding("the copy reads with errors: " + read.errorTexts.front());
    } catch (const pst::FormatError& e) {
        finding(std::string("the copy cannot be opened: ") + e.what());
    }
    return 0;
}
