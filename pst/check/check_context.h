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

struct BlockInfo {
    uint64_t bid = 0;       // as keyed in the BBT
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
    uint32_t references = 0;  // counted from nodes, subnodes and data trees
    bool sound = false;       // placement, trailer and CRC verified
    uint8_t walkState = 0;    // 0 not walked, 1 being walked, 2 done
    uint64_t extBytes = 0;    // external data bytes below this block (after the walk)
    uint64_t logicalSize = 0; // bytes of the data stream this block starts (after the walk)
    bool leavesFullButLast = true;  // data tree: every leaf but the last holds the maximum
    bool lastLeafFull = false;
};

using NodeInfo = NodeEntry;

struct PageInfo {
    uint64_t bid = 0;
    uint64_t ib = 0;
};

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

    std::vector<BlockInfo> blocks;  // sorted by bid
    std::vector<NodeInfo> nodes;    // sorted by nid
    std::vector<PageInfo> btPages;  // every NBT/BBT page reached

    BlockInfo* findBlock(uint64_t bid);
    const BlockInfo* findBlock(uint64_t bid) const;
    const NodeInfo* findNode(uint32_t nid) const;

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
