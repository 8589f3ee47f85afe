#include "pst/io/crc.h"

#include <libdeflate.h>

namespace pst {

uint32_t crc32Pst(std::span<const uint8_t> data, uint32_t seed)
{
    // libdeflate's CRC-32 (the zlib one) inverts the value on entry and on
    // exit; the PST CRC does neither, so invert around it. Its carry-less
    // multiply loop is several times faster than zlib's, and every block and
    // page is CRC'd on each read and write. Given no buffer it returns its
    // initial value instead of continuing the seed, and an empty span may
    // have none: no bytes leave the seed as it is.
    if (data.empty()) return seed;
    return ~libdeflate_crc32(~seed, data.data(), data.size());
}

} // namespace pst
