#pragma once
// State shared by the checker's passes: the file, its layout, the parsed
// header, and the block and node tables read from the two B-trees.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pst/check/check_file.h"
#include "pst/check/check_report.h"
#include "pst/ndb/format.h"
#include "pst/io/block_cipher.h"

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

// One per BBT entry, kept small: a file holds several blocks per item, so
// this table is most of the checker's memory.
struct BlockInfo {
    static constexpr uint32_t kMaxReferences = (1u << 29) - 1;  // counting stops here

    uint64_t bid = 0;  // as keyed in the BBT
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
    uint32_t references : 29 = 0;  // counted from nodes, subnodes and data trees
    uint32_t sound : 1 = 0;        // placement, trailer and CRC verified
    uint32_t walkState : 2 = 0;    // 0 not walked, 1 being walked, 2 done
};
static_assert(sizeof(BlockInfo) == 24);

// What the reference walk learns of an internal block's tree (XBLOCK,
// XXBLOCK, SLBLOCK, SIBLOCK). A data block's own values follow from its size.
struct TreeTotals {
    uint64_t bid = 0;
    uint64_t extBytes = 0;     // external data bytes below this block
    uint64_t logicalSize = 0;  // bytes of the data stream this block starts
    bool leavesFullButLast = true;  // data tree: every leaf but the last holds the maximum
    bool lastLeafFull = false;
};

using NodeInfo = NodeEntry;

struct PageInfo {
    uint64_t bid = 0;
    uint64_t ib = 0;
};

constexpr int kMaxSubnodeDepth = 64;  // subnode trees below subnode trees

inline uint32_t nidType(uint32_t nid) { return nid & 0x1F; }
inline uint32_t nidIndex(uint32_t nid) { return nid >> 5; }

class CheckContext {
public:
    CheckContext(const CheckFile& f, Report& r) : file(f), report(r) {}

    const CheckFile& file;
    Report& report;
    Layout layout;
    HeaderInfo header;
    CryptMethod crypt = CryptMethod::None;
    uint64_t intervalCount = 0;  // allocation intervals that are checked
    const HeldTrees* held = nullptr;  // node contents held in memory instead of the file's

    std::vector<BlockInfo> blocks;  // sorted by bid
    std::vector<TreeTotals> trees;  // one per internal block, sorted by bid
    std::vector<NodeInfo> nodes;    // sorted by nid
    std::vector<PageInfo> btPages;  // every NBT/BBT page reached

    BlockInfo* findBlock(uint64_t bid);
    const BlockInfo* findBlock(uint64_t bid) const;
    const NodeInfo* findNode(uint32_t nid) const;

    // The walk's results for a block, once the reference pass has walked it
    // (zero and false before). tree() is null for data blocks.
    TreeTotals* tree(const BlockInfo& b);
    uint64_t extBytes(const BlockInfo& b) const;
    uint64_t logicalSize(const BlockInfo& b) const;
    bool leavesFullButLast(const BlockInfo& b) const;
    bool lastLeafFull(const BlockInfo& b) const;

    // The data bytes of a sound block, decoded when it is an external block.
    // nullopt for unknown or damaged blocks (the block pass reported them).
    std::optional<Bytes> blockData(uint64_t bid) const;

    // Largest nidIndex seen per nid type, over nodes and subnodes (NIDs below
    // 0x400 are fixed ones and do not count).
    std::array<uint32_t, 32> maxNidIndex{};
    void noteNid(uint32_t nid)
    {
        if (nidIndex(nid) >= 0x400 && nidIndex(nid) > maxNidIndex[nidType(nid)])
            maxNidIndex[nidType(nid)] = nidIndex(nid);
    }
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

} // namespace pst::check
