#include "pst/io/crc.h"

#include <array>

namespace pst {
namespace {

constexpr std::array<std::array<uint32_t, 256>, 8> makeTables()
{
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr auto kTables = makeTables();

} // namespace

uint32_t crc32Pst(std::span<const uint8_t> data, uint32_t seed)
{
    uint32_t c = seed;
    size_t i = 0;
    const size_t n = data.size();
    // Slice-by-8: blocks and pages are CRC'd on every read and write.
    for (; i + 8 <= n; i += 8) {
        uint32_t lo = c ^ (static_cast<uint32_t>(data[i]) | (static_cast<uint32_t>(data[i + 1]) << 8) |
                           (static_cast<uint32_t>(data[i + 2]) << 16) | (static_cast<uint32_t>(data[i + 3]) << 24));
        c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][data[i + 4]] ^ kTables[2][data[i + 5]] ^
            kTables[1][data[i + 6]] ^ kTables[0][data[i + 7]];
    }
    for (; i < n; ++i) c = kTables[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c;
}

} // namespace pst
