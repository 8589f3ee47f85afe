#pragma once
// State shared by the checker's passes: the file, its layout, the parsed
// header, and access to the nodes and blocks through the file's B-trees.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <functional>
#include <vector>

#include "pst/check/check_file.h"
#include "pst/check/check_report.h"
#include "pst/ndb/format.h"
#include "pst/io/block_cipher.h"
#include "pst/io/lru_cache.h"

namespace pst::check {

using PageRef = BlockRef;
struct HeldTrees;  // node_access.h

struct HeaderInfo {
    uint16_t wVer = 0;
    uint8_t cryptMethod = 0;
    uint64_t bidNextB = 0;
    uint64_t bidNextP = 0;
    std::array<uint32_t, 32> rgnid{};
    uint64_t ibFileEof = 0;
    uint64_t ibAMapLast = 0;
    uint64_t cbAMapFree = 0;
    uint64_t cbPMapFree = 0;
    PageRef nbtRoot;
    PageRef bbtRoot;
    uint8_t fAMapValid = 0;
};

// One BBT entry, as its leaf page gives it.
struct BlockEntry {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
};

// What a walk learns of the data stream or subnode tree that starts at a
// block; a data block's own values follow from its size.
struct TreeTotals {
    uint64_t extBytes = 0;     // external data bytes below this block
    uint64_t logicalSize = 0;  // bytes of the data stream this block starts
    bool leavesFullButLast = true;  // data tree: every leaf but the last holds the maximum
    bool lastLeafFull = false;
};

using NodeInfo = NodeEntry;

constexpr int kMaxSubnodeDepth = 64;  // subnode trees below subnode trees

inline uint32_t nidType(uint32_t nid) { return nid & 0x1F; }
inline uint32_t nidIndex(uint32_t nid) { return nid >> 5; }

class CheckContext {
public:
    CheckContext(const CheckFile& f, Report& r);

    const CheckFile& file;
    Report& report;
    Layout layout;
    HeaderInfo header;
    CryptMethod crypt = CryptMethod::None;
    uint64_t intervalCount = 0;  // allocation intervals that are checked
    const HeldTrees* held = nullptr;  // node contents held in memory instead of the file's

    // What the tree pass saw, for the header counters.
    uint64_t nodeCount = 0;
    uint64_t blockCount = 0;
    uint64_t maxBlockId = 0;  // reserved bits cleared
    uint64_t pageCount = 0;
    uint64_t maxPageId = 0;

    // Entries are found through the file's own NBT and BBT, over the pages
    // the tree pass accepted, with the recent pages kept: nothing is held
    // per node or block, so memory stays flat whatever the item count.
    std::optional<BlockEntry> findBlock(uint64_t bid) const;
    std::optional<NodeInfo> findNode(uint32_t nid) const;
    // Every entry of the pages the tree pass accepted, in key order.
    void forEachNode(const std::function<void(const NodeInfo&)>& f) const;
    void forEachBlock(const std::function<void(const BlockEntry&)>& f) const;
    // Every NBT and BBT page the tree pass reached.
    void forEachTreePage(const std::function<void(const PageRef&)>& f) const;

    // The data bytes of a sound block, decoded when it is an external block.
    // nullopt for unknown or damaged blocks (the block pass reported them).
    std::optional<Bytes> blockData(uint64_t bid) const;
    std::optional<Bytes> blockData(const BlockEntry& b) const;

    // Whether the block pass found this entry's block sound. It keeps the
    // damaged ones up to a limit; past it, each block is checked again when
    // it is asked about.
    bool isSound(const BlockEntry& b) const;
    static constexpr size_t kUnsoundKept = 1u << 16;
    std::vector<BlockRef> unsoundBlocks;  // sorted by bid, then ib
    bool manyUnsound = false;

    // Totals of the tree that starts at bid, from a silent walk (the
    // reference pass reported its faults); recent ones are kept.
    std::optional<TreeTotals> totals(uint64_t bid) const;
    mutable LruCache<uint64_t, TreeTotals> walkedTotals{1u << 16};

    // Largest nidIndex seen per nid type, over nodes and subnodes (NIDs below
    // 0x400 are fixed ones and do not count).
    std::array<uint32_t, 32> maxNidIndex{};
    void noteNid(uint32_t nid)
    {
        if (nidIndex(nid) >= 0x400 && nidIndex(nid) > maxNidIndex[nidType(nid)])
            maxNidIndex[nidType(nid)] = nidIndex(nid);
    }

    // A B-tree page as lookups keep it: its bytes (none when its trailer is
    // refused) and the place in the tree it was last accepted for.
    struct TreePage {
        Bytes bytes;
        uint64_t low = 0, high = 0;
        bool bounded = false;
        int level = -2;  // the level asked for; -2: not accepted yet
        uint8_t cEnt = 0, cbEnt = 0, cLevel = 0;
    };
    mutable LruCache<uint64_t, TreePage> nbtPages{2048};  // by offset
    mutable LruCache<uint64_t, TreePage> bbtPages{8192};
};

std::string blockName(uint64_t bid);  // "block 0x64"
std::string nodeName(uint32_t nid);   // "node 0x21"

// The passes, in the order they run.
bool checkHeader(CheckContext& ctx);  // false: nothing further can be checked
void walkBTrees(CheckContext& ctx);
void checkBlocks(CheckContext& ctx);
void checkNodeReferences(CheckContext& ctx);
void checkAllocation(CheckContext& ctx);
void checkHeaderCounters(CheckContext& ctx);
void checkMessaging(CheckContext& ctx);

// The block pass's checks of one block (placement, trailer, signature, CRC,
// internal header), reported when report is set; the block's data bytes as
// stored (not decoded) when it is sound.
std::optional<Bytes> readSoundBlock(const CheckContext& ctx, const BlockEntry& b, Report* report);

// The reference pass's walk of the tree that starts at bid, silent.
std::optional<TreeTotals> walkTreeTotals(const CheckContext& ctx, uint64_t bid);

} // namespace pst::check
