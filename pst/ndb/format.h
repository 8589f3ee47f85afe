#pragma once
// Sizes and positions of the NDB structures, for the 64-bit (Unicode) and
// 32-bit (ANSI) formats.
#include <cstdint>

#include "pst/io/bytes.h"

namespace pst::check {

constexpr uint64_t kFirstAMapOffset = 0x4400;
constexpr uint64_t kDListOffset = 0x4200;
constexpr uint64_t kIntervalSize = 253952;  // bytes governed by one AMap
constexpr uint32_t kSlotsPerInterval = 3968;  // 64-byte slots per interval
constexpr uint32_t kPageSize = 512;
constexpr uint32_t kMaxBlockSize = 8192;     // data + padding + trailer
constexpr uint32_t kMaxHeapAllocation = 3580;

enum PageType : uint8_t {
    kPageBbt = 0x80,
    kPageNbt = 0x81,
    kPageFMap = 0x82,
    kPagePMap = 0x83,
    kPageAMap = 0x84,
    kPageFPMap = 0x85,
    kPageDList = 0x86,
};

struct Layout {
    bool unicode = true;
    uint32_t idSize = 8;
    uint32_t pageTrailerAt = 496;   // page bytes covered by the page CRC
    uint32_t blockTrailerSize = 16;
    uint32_t maxBlockData = 8176;
    uint32_t btEntriesBytes = 488;  // entry area of a BT page
    uint32_t nbtEntrySize = 32;
    uint32_t bbtEntrySize = 24;
    uint32_t btEntrySize = 24;
    uint32_t slHeaderSize = 8;
    uint32_t slEntrySize = 24;
    uint32_t siEntrySize = 16;
    uint32_t xblockHeaderSize = 8;
    uint32_t mapBitsAt = 0;         // offset of the bitmap inside AMap/PMap pages
    uint32_t rowIndexValueSize = 4; // TC row index record value width

    static Layout make(bool unicodeFormat)
    {
        Layout l;
        if (unicodeFormat) return l;
        l.unicode = false;
        l.idSize = 4;
        l.pageTrailerAt = 500;
        l.blockTrailerSize = 12;
        l.maxBlockData = 8180;
        l.btEntriesBytes = 496;
        l.nbtEntrySize = 16;
        l.bbtEntrySize = 12;
        l.btEntrySize = 12;
        l.slHeaderSize = 4;
        l.slEntrySize = 12;
        l.siEntrySize = 8;
        l.mapBitsAt = 4;
        l.rowIndexValueSize = 2;
        return l;
    }

    uint64_t readId(ByteView d, size_t off) const
    {
        return unicode ? readU64(d, off) : readU32(d, off);
    }
    // Total size of a block holding cb data bytes, padding and trailer.
    uint64_t blockTotalSize(uint64_t cb) const { return (cb + blockTrailerSize + 63) & ~uint64_t{63}; }
    uint32_t xblockCapacity() const { return (maxBlockData - xblockHeaderSize) / idSize; }
    uint32_t slCapacity() const { return (maxBlockData - slHeaderSize) / slEntrySize; }
    uint32_t siCapacity() const { return (maxBlockData - slHeaderSize) / siEntrySize; }
};

inline uint64_t intervalStart(uint64_t k) { return kFirstAMapOffset + k * kIntervalSize; }
inline bool hasPMap(uint64_t k) { return k % 8 == 0; }
inline bool hasFMap(uint64_t k) { return k >= 128 && (k - 128) % 496 == 0; }
inline bool hasFPMap(uint64_t k, bool unicode) { return unicode && k >= 8192 && (k - 8192) % 31744 == 0; }

inline bool isInternalBid(uint64_t bid) { return (bid & 2) != 0; }

} // namespace pst::check
