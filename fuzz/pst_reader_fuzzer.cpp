// libFuzzer entry point: opens the input as a PST and reads every object in
// it. Damaged input may only give pst::FormatError; anything else (another
// exception, a crash, a sanitizer report, a hang) is a finding.
#include <cstddef>
#include <cstdint>

#include "pst/messaging/pst_reader.h"
#include "tests/pst/messaging/read_everything.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto reader = pst::PstReader::openMemory(pst::Bytes(data, data + size));
        pst::testing::readEverything(*reader);
    } catch (const pst::FormatError&) {
    }
    return 0;
}
