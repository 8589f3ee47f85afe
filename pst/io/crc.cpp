#include "pst/io/crc.h"

#include <zlib.h>

#include <algorithm>

namespace pst {

uint32_t crc32Pst(std::span<const uint8_t> data, uint32_t seed)
{
    // zlib's CRC-32 inverts the value on entry and on exit; the PST CRC does
    // neither, so invert around it. zlib's braided loop is about twice as fast
    // as a table loop, and blocks and pages are CRC'd on every read and write.
    uLong c = ~seed & 0xFFFFFFFFu;
    const uint8_t* p = data.data();
    size_t n = data.size();
    while (n > 0) {
        const uInt piece = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
        c = ::crc32(c, p, piece);
        p += piece;
        n -= piece;
    }
    return ~static_cast<uint32_t>(c);
}

} // namespace pst
