#pragma once
// Where every node-database record keeps its fields, for the 64-bit (Unicode)
// and 32-bit (ANSI) formats. The reader, the writer and the checker take their
// offsets and sizes from here; each of them parses on its own.
#include <cstdint>

#include "pst/io/bytes.h"

namespace pst {

enum class Format { Ansi, Unicode, Unicode4k };

constexpr uint32_t kHeaderMagic = 0x4E444221;      // "!BDN" ([MS-PST] 2.2.2.6)
constexpr uint16_t kMagicClientPst = 0x4D53;       // "SM"
constexpr uint16_t kMagicClientOst = 0x4F53;       // "SO"
constexpr uint8_t kHeaderSentinel = 0x80;          // bSentinel
constexpr uint16_t kVersionUnicode = 23;           // wVer we write
constexpr uint16_t kVersionClient = 19;            // wVerClient

constexpr uint64_t kFirstAMapOffset = 0x4400;      // [MS-PST] 2.2.2.7.2
constexpr uint64_t kDListOffset = 0x4200;          // [MS-PST] 2.2.2.7.4
// DLISTPAGE: bFlags, cEntDList, wPadding, ulCurrentPage, then 4-byte entries
// (AMap index in the low 20 bits, its free slots in the high 12).
constexpr uint8_t kDListBackfillComplete = 0x01;   // bFlags: ulCurrentPage is the AMap allocated from
constexpr size_t kDListEntriesAt = 8;
constexpr size_t kDListCapacityUnicode = 119;
constexpr size_t kDListCapacityAnsi = 120;
constexpr uint64_t kIntervalSize = 253952;         // bytes governed by one AMap
constexpr uint32_t kSlotsPerInterval = 3968;       // 64-byte slots per interval
constexpr uint32_t kSlotSize = 64;
constexpr uint32_t kPageSize = 512;                // [MS-PST] 2.2.2.7
constexpr uint32_t kMaxBlockSize = 8192;           // data + padding + trailer
constexpr uint32_t kMaxHeapAllocation = 3580;      // [MS-PST] 2.3.1.2
// The most one node's data (a value of one property among them) can hold:
// the size of its XBLOCK or XXBLOCK tree, lcbTotal, is 32 bits.
constexpr uint64_t kMaxNodeBytes = 0xFFFFFFFFull;  // [MS-PST] 2.2.2.8.3.1

// [MS-PST] 2.2.2.7.1 PAGETRAILER ptype
enum PageType : uint8_t {
    kPageBbt = 0x80,
    kPageNbt = 0x81,
    kPageFMap = 0x82,
    kPagePMap = 0x83,
    kPageAMap = 0x84,
    kPageFPMap = 0x85,
    kPageDList = 0x86,
};

// [MS-PST] 2.2.2.8.3.1 XBLOCK / 2.2.2.8.3.2 XXBLOCK / 2.2.2.8.3.3 SLBLOCK, SIBLOCK btype
constexpr uint8_t kBlockTypeXBlock = 0x01;
constexpr uint8_t kBlockTypeSubnode = 0x02;

struct Layout {
    bool unicode = true;
    uint32_t idSize = 8;             // BID, IB and BREF halves

    // [MS-PST] 2.2.2.6 HEADER
    uint32_t headerSize = 564;
    uint32_t crcPartialAt = 4;       // dwCRCPartial over the 471 bytes from wMagicClient
    uint32_t crcPartialFrom = 8;
    uint32_t crcPartialBytes = 471;
    uint32_t crcFullAt = 524;        // dwCRCFull over the 516 bytes from wMagicClient (Unicode only)
    uint32_t crcFullBytes = 516;
    uint32_t magicClientAt = 8;
    uint32_t versionAt = 10;
    uint32_t versionClientAt = 12;
    uint32_t platformCreateAt = 14;
    uint32_t platformAccessAt = 15;
    uint32_t bidNextBAt = 516;
    uint32_t bidNextPAt = 32;
    uint32_t rgnidAt = 44;           // 32 node-id counters, one per NID type
    uint32_t freeMapsAt = 256;       // rgbFM then rgbFP, 128 bytes each
    uint32_t rootAt = 180;           // [MS-PST] 2.2.2.5 ROOT
    uint32_t sentinelAt = 512;
    uint32_t cryptMethodAt = 513;

    // [MS-PST] 2.2.2.7.1 PAGETRAILER
    uint32_t pageTrailerAt = 496;    // page bytes covered by the page CRC
    uint32_t pageSigAt = 498;
    uint32_t pageCrcAt = 500;
    uint32_t pageBidAt = 504;
    uint32_t pageTrailerSize = 16;

    // [MS-PST] 2.2.2.8.1 BLOCKTRAILER (offsets inside the trailer)
    uint32_t blockTrailerSize = 16;
    uint32_t blockCrcAt = 4;
    uint32_t blockBidAt = 8;
    uint32_t maxBlockData = 8176;

    // [MS-PST] 2.2.2.7.7.1 BTPAGE: entries, then cEnt, cEntMax, cbEnt, cLevel
    uint32_t btEntriesBytes = 488;   // entry area of a BT page; the counts follow it
    // [MS-PST] 2.2.2.7.7.4 NBTENTRY, 2.2.2.7.7.3 BBTENTRY, 2.2.2.7.7.2 BTENTRY
    uint32_t nbtEntrySize = 32;
    uint32_t bbtEntrySize = 24;
    uint32_t btEntrySize = 24;

    // [MS-PST] 2.2.2.8.3.3.1 SLBLOCK / SLENTRY, 2.2.2.8.3.3.2 SIBLOCK / SIENTRY
    uint32_t slHeaderSize = 8;
    uint32_t slEntrySize = 24;
    uint32_t siEntrySize = 16;
    // [MS-PST] 2.2.2.8.3.1 XBLOCK header: btype, cLevel, cEnt, lcbTotal
    uint32_t xblockHeaderSize = 8;
    // [MS-PST] 2.2.2.7.3 AMAPPAGE (ANSI pages start with a dwPadding)
    uint32_t mapBitsAt = 0;
    // [MS-PST] 2.3.4.3 TCROWID dwRowIndex width
    uint32_t rowIndexValueSize = 4;

    static constexpr Layout make(bool unicodeFormat)
    {
        Layout l;
        if (unicodeFormat) return l;
        l.unicode = false;
        l.idSize = 4;
        l.headerSize = 512;
        l.crcFullAt = 0;
        l.crcFullBytes = 0;
        l.bidNextBAt = 24;
        l.bidNextPAt = 28;
        l.rgnidAt = 36;
        l.freeMapsAt = 204;
        l.rootAt = 164;
        l.sentinelAt = 460;
        l.cryptMethodAt = 461;
        l.pageTrailerAt = 500;
        l.pageSigAt = 502;
        l.pageBidAt = 504;
        l.pageCrcAt = 508;
        l.blockTrailerSize = 12;
        l.blockBidAt = 4;
        l.blockCrcAt = 8;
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

    // ROOT fields: dwReserved, ibFileEof, ibAMapLast, cbAMapFree, cbPMapFree,
    // BREFNBT, BREFBBT, fAMapValid.
    constexpr uint32_t fileEofAt() const { return rootAt + 4; }
    constexpr uint32_t amapLastAt() const { return rootAt + 4 + idSize; }
    constexpr uint32_t amapFreeAt() const { return rootAt + 4 + 2 * idSize; }
    constexpr uint32_t pmapFreeAt() const { return rootAt + 4 + 3 * idSize; }
    constexpr uint32_t nbtRootAt() const { return rootAt + 4 + 4 * idSize; }
    constexpr uint32_t bbtRootAt() const { return rootAt + 4 + 6 * idSize; }
    constexpr uint32_t amapValidAt() const { return rootAt + 4 + 8 * idSize; }
    // NBTENTRY: nid, bidData, bidSub, nidParent (each field one id wide but nidParent).
    constexpr uint32_t nbtDataAt() const { return idSize; }
    constexpr uint32_t nbtSubAt() const { return 2 * idSize; }
    constexpr uint32_t nbtParentAt() const { return 3 * idSize; }
    // BBTENTRY: BREF (bid, ib), cb, cRef.
    constexpr uint32_t bbtIbAt() const { return idSize; }
    constexpr uint32_t bbtSizeAt() const { return 2 * idSize; }
    constexpr uint32_t bbtRefCountAt() const { return 2 * idSize + 2; }
    // BTENTRY: key, then the BREF of the child page.
    constexpr uint32_t btChildAt() const { return idSize; }
    // BLOCKTRAILER: cb, wSig, then dwCRC and bid in the format's order.
    static constexpr uint32_t kBlockSizeAt = 0;
    static constexpr uint32_t kBlockSigAt = 2;
    // BTPAGE counts after the entry area.
    constexpr uint32_t btCountAt() const { return btEntriesBytes; }
    constexpr uint32_t btMaxCountAt() const { return btEntriesBytes + 1; }
    constexpr uint32_t btEntrySizeAt() const { return btEntriesBytes + 2; }
    constexpr uint32_t btLevelAt() const { return btEntriesBytes + 3; }

    uint64_t readId(ByteView d, size_t off) const
    {
        return unicode ? readU64(d, off) : readU32(d, off);
    }
    // Total size of a block holding cb data bytes, padding and trailer.
    constexpr uint64_t blockTotalSize(uint64_t cb) const { return (cb + blockTrailerSize + 63) & ~uint64_t{63}; }
    constexpr uint32_t xblockCapacity() const { return (maxBlockData - xblockHeaderSize) / idSize; }
    constexpr uint32_t slCapacity() const { return (maxBlockData - slHeaderSize) / slEntrySize; }
    constexpr uint32_t siCapacity() const { return (maxBlockData - slHeaderSize) / siEntrySize; }
};

inline constexpr Layout kUnicodeLayout = Layout::make(true);
inline constexpr Layout kAnsiLayout = Layout::make(false);

inline uint64_t intervalStart(uint64_t k) { return kFirstAMapOffset + k * kIntervalSize; }
inline bool hasPMap(uint64_t k) { return k % 8 == 0; }
inline bool hasFMap(uint64_t k) { return k >= 128 && (k - 128) % 496 == 0; }
inline bool hasFPMap(uint64_t k, bool unicode) { return unicode && k >= 8192 && (k - 8192) % 31744 == 0; }

// [MS-PST] 2.2.2.2 BID: bit 1 marks an internal (XBLOCK, SLBLOCK ...) block.
inline bool isInternalBid(uint64_t bid) { return (bid & 2) != 0; }

// [MS-PST] 2.2.2.1 NID: the low five bits give the node's type.
namespace NidType {
constexpr uint8_t Internal = 0x01;
constexpr uint8_t NormalFolder = 0x02;
constexpr uint8_t SearchFolder = 0x03;
constexpr uint8_t NormalMessage = 0x04;
constexpr uint8_t Attachment = 0x05;
constexpr uint8_t SearchUpdateQueue = 0x06;
constexpr uint8_t SearchCriteria = 0x07;
constexpr uint8_t AssocMessage = 0x08;
constexpr uint8_t HierarchyTable = 0x0D;
constexpr uint8_t ContentsTable = 0x0E;
constexpr uint8_t AssocContentsTable = 0x0F;
constexpr uint8_t SearchContentsTable = 0x10;
constexpr uint8_t Ltp = 0x1F;
} // namespace NidType

constexpr uint32_t makeNid(uint32_t index, uint8_t type) { return (index << 5) | type; }

// [MS-PST] 2.2.2.4 BREF: a block's or page's id and file offset.
struct BlockRef {
    uint64_t bid = 0;
    uint64_t ib = 0;
};

// One node of the node B-tree: [MS-PST] 2.2.2.7.7.4 NBTENTRY, as read and as written.
struct NodeEntry {
    uint32_t nid = 0;
    uint32_t nidParent = 0;  // beside nid: 24 bytes, not 32 with padding
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
};

// One subnode of a node: [MS-PST] 2.2.2.8.3.3.1.2 SLENTRY, as read and as written.
struct SubnodeEntry {
    uint32_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
};

} // namespace pst
