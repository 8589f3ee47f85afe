#pragma once
// The PST CRC: reflected CRC-32 (polynomial 0xEDB88320) with seed 0 and no
// final inversion, as used for headers, pages, blocks and name-map hashes.
#include <cstdint>
#include <span>

namespace pst {

uint32_t crc32Pst(std::span<const uint8_t> data, uint32_t seed = 0);

// Block and page signature from the low 32 bits of offset and id.
inline uint16_t blockSignature(uint64_t ib, uint64_t bid)
{
    uint32_t v = static_cast<uint32_t>(ib ^ bid);
    return static_cast<uint16_t>((v >> 16) ^ (v & 0xFFFF));
}

} // namespace pst
