// libFuzzer entry point: a whole run, as pst_run_fuzzer makes it, on a
// machine whose files stop growing at a size the input picks (a file size
// limit, which fails writes as a full disk does). Any write of the run may
// fail then: of the new file, its scratch files, a backup, an archive or a
// saved copy. The run must go on or give up cleanly: the source as it was,
// no new file unless it is whole (it passes as a copy's does), no hidden
// file left, and every .msg backup that is there a sound compound file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/run_checks.h"
#include "tests/support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;
using fuzzing::finding;

fs::path folder;

// The last byte picks the limit, from 8 KiB to about twice the input.
rlim_t limitFor(const uint8_t* data, size_t size)
{
    const uint64_t scale = size ? data[size - 1] : 0;
    return static_cast<rlim_t>(8192 + scale * size / 128);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = fuzzing::scratchFolder("pst-full-disk-fuzz");
    // Saved copies and archives go to the temporary folder: the limit holds
    // there too.
    ::setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path source = folder / "source.pst";
    const fs::path target = folder / "out";
    const fs::path temp = folder / "tmp";
    fs::remove_all(target);
    fs::create_directory(target);
    fs::remove_all(temp);
    fs::create_directory(temp);
    const std::string input(reinterpret_cast<const char*>(data), size);
    fuzzing::writeSource(source, input);
    {
        // SIGXFSZ is set aside only meanwhile: libFuzzer has a handler of its own.
        test_support::FileSizeLimit limit(limitFor(data, size));
        if (!limit.ok()) finding("no file size limit to set");
        fuzzing::runOver(source, fuzzing::runOptions(size, target.string()));
    }
    fuzzing::checkRunOutput(source, input, target);
    if (!fs::is_empty(temp)) finding("the run left temporary files");
    return 0;
}
