#pragma once
// Where every LTP record keeps its fields: the heap-on-node's headers and
// page map, and the BTH header. The heap readers and writers, the B-tree
// writer and the checker take their offsets, sizes and signatures from here;
// each of them parses on its own. (TCINFO and its column descriptors are in
// tc_column.h.)
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pst/io/bytes.h"

namespace pst {

// [MS-PST] 2.3.1.2 HNHDR bClientSig: what a heap holds.
namespace HeapSig {
constexpr uint8_t Table = 0x7C;       // bTypeTC
constexpr uint8_t BTree = 0xB5;       // bTypeBTH
constexpr uint8_t Properties = 0xBC;  // bTypePC
// Reserved values; Outlook's own internal nodes 0xC01 and 0xE01 carry them.
constexpr uint8_t Reserved3 = 0x9C;
constexpr uint8_t Reserved6 = 0xCC;
} // namespace HeapSig

namespace heap_layout {

// [MS-PST] 2.3.1.2 HNHDR, at the start of heap block 0.
constexpr size_t kHnIbHnpmAt = 0;         // ibHnpm: the page map's offset (every block header starts so)
constexpr size_t kHnSigAt = 2;            // bSig
constexpr uint8_t kHnSignature = 0xEC;
constexpr size_t kHnClientSigAt = 3;      // bClientSig
constexpr size_t kHnUserRootAt = 4;       // hidUserRoot
constexpr size_t kHnFillLevelAt = 8;      // rgbFillLevel: blocks 0-7, 4 bits each
constexpr size_t kHnHeaderSize = 12;
constexpr size_t kHnHeaderFillLevels = 8;
// [MS-PST] 2.3.1.3 HNPAGEHDR, at the start of most later blocks: ibHnpm only.
constexpr size_t kHnPageHeaderSize = 2;
// [MS-PST] 2.3.1.4 HNBITMAPHDR, at the start of blocks 8, 136, 264, ...:
// ibHnpm, then the fill levels of that block and the 127 after it.
constexpr size_t kHnBitmapFillLevelAt = 2;
constexpr size_t kHnBitmapHeaderSize = 66;
constexpr size_t kHnBitmapFillLevels = 128;
// [MS-PST] 2.3.1.5 HNPAGEMAP: cAlloc, cFree, then cAlloc + 1 offsets.
constexpr size_t kHnPageMapFixedSize = 4;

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

inline size_t pageMapSize(size_t allocations) { return kHnPageMapFixedSize + 2 * (allocations + 1); }

// The first block has the heap header; the 9th and every 128th after it a
// bitmap header with the fill levels of the next 128 blocks.
inline bool carriesFillLevels(size_t blockIndex) { return blockIndex >= 8 && (blockIndex - 8) % 128 == 0; }

inline size_t headerSize(size_t blockIndex)
{
    if (blockIndex == 0) return kHnHeaderSize;
    return carriesFillLevels(blockIndex) ? kHnBitmapHeaderSize : kHnPageHeaderSize;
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
    putU16(body, kHnIbHnpmAt, ibHnpm);
}

// Fills in block 0's HNHDR (its page map offset is already there).
inline void putHeapHeader(Bytes& first, uint8_t clientSig, uint32_t userRoot)
{
    first[kHnSigAt] = kHnSignature;
    first[kHnClientSigAt] = clientSig;
    putU32(first, kHnUserRootAt, userRoot);
}

// Writes into the header of block `blockIndex` (block 0 or one that
// carriesFillLevels) the fill level of each block it covers, as a hint for
// later writers; levelOf(j) gives block j's. A heap of one block leaves them 0.
template <class LevelOf>
void putFillLevels(Bytes& block, size_t blockIndex, size_t blockCount, LevelOf levelOf)
{
    if (blockIndex == 0 && blockCount < 2) return;
    const size_t at = blockIndex == 0 ? kHnFillLevelAt : kHnBitmapFillLevelAt;
    const size_t covers = blockIndex == 0 ? kHnHeaderFillLevels : kHnBitmapFillLevels;
    for (size_t j = blockIndex; j < blockIndex + covers && j < blockCount; ++j)
        block[at + (j - blockIndex) / 2] |= static_cast<uint8_t>(levelOf(j) << (4 * ((j - blockIndex) % 2)));
}

} // namespace heap_layout

namespace bth_layout {

// [MS-PST] 2.3.2.1 BTHHEADER: one heap allocation naming the tree's root.
constexpr size_t kTypeAt = 0;       // bType: HeapSig::BTree
constexpr size_t kKeySizeAt = 1;    // cbKey
constexpr size_t kEntrySizeAt = 2;  // cbEnt
constexpr size_t kLevelsAt = 3;     // bIdxLevels: 0 when the root is a leaf
constexpr size_t kRootAt = 4;       // hidRoot: 0 for an empty tree
constexpr size_t kHeaderSize = 8;

inline std::array<uint8_t, kHeaderSize> header(uint8_t cbKey, uint8_t cbEnt, uint8_t levels, uint32_t root)
{
    std::array<uint8_t, kHeaderSize> h{};
    h[kTypeAt] = HeapSig::BTree;
    h[kKeySizeAt] = cbKey;
    h[kEntrySizeAt] = cbEnt;
    h[kLevelsAt] = levels;
    putU32(h, kRootAt, root);
    return h;
}

} // namespace bth_layout

} // namespace pst
