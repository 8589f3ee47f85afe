// libFuzzer entry point: copies the input, opened as a PST, into a new file
// the way `pellicor-cli copy` does, then holds the new file to what every
// file we write must be. Damaged input may make the copy leave things out or
// refuse with pst::FormatError; but a copy that is made must pass the strict
// checker and read back whole, without a single error. Anything else (another
// exception, a crash, a sanitizer report, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/written_file_check.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/store_copier.h"

namespace {
std::filesystem::path folder;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = fuzzing::scratchFolder("pst-copy-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path target = folder / "copy.pst";
    std::filesystem::remove(target);
    try {
        auto source = pst::PstReader::openMemory(pst::Bytes(data, data + size));
        pst::StoreCopyOptions options;
        options.onProblem = [](const std::string&, const std::string&) {};
        pst::copyWholeStore(*source, target.string(), options);
    } catch (const pst::FormatError&) {
        return 0;
    }
    fuzzing::checkWrittenFile(target.string());
    return 0;
}
