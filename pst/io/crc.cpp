#include "pst/io/crc.h"

#include <libdeflate.h>

namespace pst {

uint32_t crc32Pst(std::span<const uint8_t> data, uint32_t seed)
{
    // libdeflate's CRC-32 (the zlib one) inverts the value on entry and on
    // exit; the PST CRC does neither, so invert around it. Its carry-less
    // multiply loop is several times faster than zlib's, and every block and
    // page is CRC'd on each read and write.
    return ~libdeflate_crc32(~seed, data.data(), data.size());
}

} // namespace pst
