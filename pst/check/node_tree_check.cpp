// Reference pass: walks every node's data tree (XBLOCK/XXBLOCK) and subnode
// tree (SLBLOCK/SIBLOCK), counts the references to every block and compares
// them with the BBT reference counts.
#include "pst/check/check_context.h"
#include "pst/io/error.h"

namespace pst::check {

namespace {

// Marks a block as walked when the walk ends, also on an early return, so a
// damaged block is not mistaken for a loop when it is reached again.
struct WalkDone {
    BlockInfo& block;
    ~WalkDone() { block.walkState = 2; }
};

class ReferenceWalker {
public:
    explicit ReferenceWalker(CheckContext& ctx) : ctx_(ctx), l_(ctx.layout) {}

    void walkNode(const NodeInfo& n)
    {
        ctx_.noteNid(n.nid);
        const std::string owner = nodeName(n.nid);
        referenceData(n.bidData, owner, false);
        referenceSubtree(n.bidSub, owner, 0);
    }

private:
    BlockInfo* reference(uint64_t bid, const std::string& owner, const char* role)
    {
        BlockInfo* b = ctx_.findBlock(bid);
        if (!b) {
            ctx_.report.error(owner + ": " + role + " " + blockName(bid) + " is not in the BBT");
            return nullptr;
        }
        if (b->references < BlockInfo::kMaxReferences) ++b->references;
        return b;
    }

    // Returns false when the block is being walked already (a loop).
    bool enter(BlockInfo& b, const std::string& owner)
    {
        if (b.walkState == 1) {
            ctx_.report.error(owner + ": " + blockName(b.bid) + " refers back to itself (loop in the block tree)");
            return false;
        }
        return b.walkState == 0;
    }

    void referenceData(uint64_t bid, const std::string& owner, bool stream)
    {
        if (bid == 0) return;
        BlockInfo* b = reference(bid, owner, "data");
        if (!b) return;
        walkData(*b, owner, 0);
        if (stream && b->walkState == 2 && isInternalBid(b->bid) && !ctx_.leavesFullButLast(*b))
            ctx_.report.error(owner + ": data tree " + blockName(b->bid) + " has a leaf block other than the last with fewer than " +
                              std::to_string(l_.maxBlockData) + " bytes");
    }

    void walkData(BlockInfo& b, const std::string& owner, int expectedLevel)
    {
        if (!enter(b, owner) || !b.sound) return;
        if (!isInternalBid(b.bid)) {
            if (expectedLevel > 0) {
                ctx_.report.error(owner + ": " + blockName(b.bid) + " is a data block where an XBLOCK was expected");
                return;
            }
            b.walkState = 2;  // its sizes follow from cb
            return;
        }
        b.walkState = 1;
        WalkDone done{b};
        auto data = ctx_.blockData(b.bid);
        const std::string where = owner + ": " + blockName(b.bid);
        if (!data) return;
        ByteView v(*data);
        if (v.size() < l_.xblockHeaderSize || v[0] != 0x01) {
            ctx_.report.error(where + " is a subnode block where a data tree was expected");
            return;
        }
        const uint8_t level = v[1];
        if (expectedLevel > 0 && level != expectedLevel) {
            ctx_.report.error(where + ": XBLOCK level " + std::to_string(level) + ", expected " +
                              std::to_string(expectedLevel));
            return;
        }
        const uint16_t cEnt = readU16(v, 2);
        const uint32_t lcbTotal = readU32(v, 4);
        if (cEnt == 0 || cEnt > l_.xblockCapacity() || l_.xblockHeaderSize + size_t{cEnt} * l_.idSize > v.size()) {
            ctx_.report.error(where + ": XBLOCK entry count " + std::to_string(cEnt) + " does not fit its " +
                              std::to_string(v.size()) + " bytes (at most " + std::to_string(l_.xblockCapacity()) + ")");
            return;
        }
        uint64_t sum = 0, ext = 0;
        bool fullButLast = true, lastFull = false;
        for (size_t i = 0; i < cEnt; ++i) {
            const uint64_t childBid = l_.readId(v, l_.xblockHeaderSize + i * l_.idSize);
            BlockInfo* c = reference(childBid, where, "child");
            if (!c) continue;
            if (level == 1 && isInternalBid(c->bid)) {
                ctx_.report.error(where + ": XBLOCK child " + blockName(c->bid) + " is an internal block, not data");
                continue;
            }
            if (level == 2 && !isInternalBid(c->bid)) {
                ctx_.report.error(where + ": XXBLOCK child " + blockName(c->bid) + " is a data block, not an XBLOCK");
                continue;
            }
            walkData(*c, where, level - 1);
            if (c->walkState != 2) continue;
            sum += ctx_.logicalSize(*c);
            ext += ctx_.extBytes(*c);
            const bool last = i + 1 == cEnt;
            if (!last && !(ctx_.leavesFullButLast(*c) && ctx_.lastLeafFull(*c))) fullButLast = false;
            if (last) {
                fullButLast = fullButLast && ctx_.leavesFullButLast(*c);
                lastFull = ctx_.lastLeafFull(*c);
            }
        }
        if (sum != lcbTotal)
            ctx_.report.error(where + ": lcbTotal " + std::to_string(lcbTotal) + " differs from the " +
                              std::to_string(sum) + " bytes of its leaves");
        if (TreeTotals* t = ctx_.tree(b)) {
            t->logicalSize = sum;
            t->extBytes = ext;
            t->leavesFullButLast = fullButLast;
            t->lastLeafFull = lastFull;
        }
    }

    void referenceSubtree(uint64_t bid, const std::string& owner, int depth)
    {
        if (bid == 0) return;
        BlockInfo* b = reference(bid, owner, "subnode tree");
        if (!b) return;
        walkSubtree(*b, owner, -1, depth);
    }

    void walkSubtree(BlockInfo& b, const std::string& owner, int expectedLevel, int depth)
    {
        if (!enter(b, owner) || !b.sound) return;
        const std::string where = owner + ": " + blockName(b.bid);
        if (depth > kMaxSubnodeDepth) {
            ctx_.report.error(where + ": subnode trees nested deeper than " + std::to_string(kMaxSubnodeDepth));
            return;
        }
        if (!isInternalBid(b.bid)) {
            ctx_.report.error(where + " is a data block where a subnode tree (SLBLOCK/SIBLOCK) was expected");
            return;
        }
        b.walkState = 1;
        WalkDone done{b};
        auto data = ctx_.blockData(b.bid);
        if (!data) return;
        ByteView v(*data);
        if (v.size() < l_.slHeaderSize || v[0] != 0x02) {
            ctx_.report.error(where + " is a data tree block where a subnode tree was expected");
            return;
        }
        const uint8_t level = v[1];
        if (expectedLevel >= 0 && level != expectedLevel) {
            ctx_.report.error(where + ": SIBLOCK child has level " + std::to_string(level) + ", expected an SLBLOCK");
            return;
        }
        const uint16_t cEnt = readU16(v, 2);
        const size_t entSize = level == 0 ? l_.slEntrySize : l_.siEntrySize;
        const uint32_t capacity = level == 0 ? l_.slCapacity() : l_.siCapacity();
        if (cEnt == 0 || cEnt > capacity || l_.slHeaderSize + size_t{cEnt} * entSize > v.size()) {
            ctx_.report.error(where + ": " + (level == 0 ? "SLBLOCK" : "SIBLOCK") + " entry count " + std::to_string(cEnt) +
                              " is 0 or does not fit (at most " + std::to_string(capacity) + ")");
            return;
        }
        uint64_t ext = 0;
        uint32_t previous = 0;
        for (size_t i = 0; i < cEnt; ++i) {
            const size_t at = l_.slHeaderSize + i * entSize;
            const uint32_t nid = static_cast<uint32_t>(l_.readId(v, at));
            if (i > 0 && nid <= previous) {
                ctx_.report.error(where + ": subnode " + hex(nid) + " is not above the previous entry " + hex(previous));
                return;
            }
            previous = nid;
            if (level == 0) {
                ctx_.noteNid(nid);
                const std::string sub = owner + " subnode " + hex(nid);
                const uint64_t bidData = l_.readId(v, at + l_.idSize);
                const uint64_t bidSub = l_.readId(v, at + 2 * l_.idSize);
                referenceData(bidData, sub, nidType(nid) == 0x1F);
                referenceSubtree(bidSub, sub, depth + 1);
                for (uint64_t x : {bidData, bidSub})
                    if (const BlockInfo* c = x ? ctx_.findBlock(x) : nullptr) ext += ctx_.extBytes(*c);
            } else {
                BlockInfo* c = reference(l_.readId(v, at + l_.idSize), where, "SIBLOCK child");
                if (!c) continue;
                walkSubtree(*c, owner, 0, depth);
                if (auto child = c->walkState == 2 ? ctx_.blockData(c->bid) : std::nullopt) {
                    const uint32_t first = child->size() >= l_.slHeaderSize + l_.idSize
                                               ? static_cast<uint32_t>(l_.readId(*child, l_.slHeaderSize))
                                               : 0;
                    if (first != nid)
                        ctx_.report.error(where + ": SIBLOCK entry key " + hex(nid) + " differs from the first nid " +
                                          hex(first) + " of its SLBLOCK " + blockName(c->bid));
                }
                ext += ctx_.extBytes(*c);
            }
        }
        if (TreeTotals* t = ctx_.tree(b)) t->extBytes = ext;
    }

    CheckContext& ctx_;
    const Layout& l_;
};

} // namespace

void checkNodeReferences(CheckContext& ctx)
{
    ReferenceWalker walker(ctx);
    for (const NodeInfo& n : ctx.nodes) walker.walkNode(n);
    for (const BlockInfo& b : ctx.blocks) {
        if (b.references == 0 && b.cRef == 1) {
            // Outlook leaves blocks it has released but not yet freed with
            // only the BBT's own reference.
            ctx.report.quirk(blockName(b.bid) + " " + atOffset(b.ib) +
                               ": not referenced by any node (cRef 1, released block kept in the BBT)");
            continue;
        }
        if (b.references == 0) {
            ctx.report.error(blockName(b.bid) + " " + atOffset(b.ib) + ": not referenced by any node (orphan block, cRef " +
                             std::to_string(b.cRef) + ")");
            continue;
        }
        if (b.cRef != b.references + 1)
            ctx.report.error(blockName(b.bid) + " " + atOffset(b.ib) + ": cRef " + std::to_string(b.cRef) + ", expected " +
                             std::to_string(b.references + 1) + " (1 + " + std::to_string(b.references) + " references)");
    }
}

} // namespace pst::check
