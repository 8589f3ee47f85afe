#pragma once
// Sizes in the blocks of a heap-on-node, shared by the heap writers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pst/io/bytes.h"

namespace pst::heap_layout {

constexpr size_t kMaxAllocationsPerBlock = 2047;  // 11-bit index in a heap id
// Allocations most heaps hold (an object's values and its B-tree), so that
// the writers' lists of offsets grow once or never.
constexpr size_t kTypicalAllocations = 64;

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

// Bytes a block takes once its page map follows its allocations.
inline size_t blockBytes(size_t bodySize, size_t allocations) { return bodySize + (bodySize & 1) + pageMapSize(allocations); }

// Ends a block's body (header space, then the allocations at offsets) with
// its page map and points the header at it.
inline void appendPageMap(Bytes& body, const std::vector<uint16_t>& offsets)
{
    const uint16_t end = static_cast<uint16_t>(body.size());
    if (body.size() & 1) body.push_back(0);
    const uint16_t ibHnpm = static_cast<uint16_t>(body.size());
    appendU16(body, static_cast<uint16_t>(offsets.size()));
    appendU16(body, 0);
    for (uint16_t o : offsets) appendU16(body, o);
    appendU16(body, end);
    putU16(body, 0, ibHnpm);
}

} // namespace pst::heap_layout
