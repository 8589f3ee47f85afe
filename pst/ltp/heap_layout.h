#pragma once
// Sizes in the blocks of a heap-on-node, shared by the heap writers.
#include <cstddef>
#include <cstdint>

namespace pst::heap_layout {

constexpr size_t kMaxAllocationsPerBlock = 2047;  // 11-bit index in a heap id

// Fill level (0-15) stored for a block with this many free bytes.
inline uint8_t fillLevel(size_t freeBytes)
{
    constexpr size_t limits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
    for (uint8_t i = 0; i < 15; ++i)
        if (freeBytes >= limits[i]) return i;
    return 15;
}

inline size_t pageMapSize(size_t allocations) { return 4 + 2 * (allocations + 1); }

// The first block has the heap header; the 9th and every 128th after it a
// bitmap header with the fill levels of the next 128 blocks.
inline bool carriesFillLevels(size_t blockIndex) { return blockIndex >= 8 && (blockIndex - 8) % 128 == 0; }

inline size_t headerSize(size_t blockIndex)
{
    if (blockIndex == 0) return 12;
    return carriesFillLevels(blockIndex) ? 66 : 2;
}

} // namespace pst::heap_layout
