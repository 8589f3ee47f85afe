// Reference pass: walks every node's data tree (XBLOCK/XXBLOCK) and subnode
// tree (SLBLOCK/SIBLOCK), counts the references to every block and compares
// them with the BBT reference counts. Each reference is one record of an
// external sort, merged in bid order with the BBT, so memory stays flat
// whatever the number of blocks.
#include <algorithm>

#include "pst/check/check_context.h"
#include "pst/check/external_sort.h"
#include "pst/io/error.h"

namespace pst::check {

namespace {

constexpr size_t kReferencesInMemory = 1u << 17;

// One reference to a block: by a node (from its position in the NBT and the
// field) or by an entry of an internal block. A shared internal block walked
// again gives the same records again, which count once.
struct Reference {
    uint64_t bid = 0;  // bit 0 cleared, as blocks are looked up
    uint64_t from = 0;
    uint32_t index = 0;
    uint32_t byNode = 0;
    auto operator<=>(const Reference&) const = default;
};

class ReferenceWalker {
public:
    // The reference pass's walker, which notes the nids it sees.
    ReferenceWalker(CheckContext& ctx, ExternalSort<Reference>& references)
        : ReferenceWalker(static_cast<const CheckContext&>(ctx), &ctx.report, &references)
    {
        noting_ = &ctx;
    }
    // A silent walk for the totals only.
    explicit ReferenceWalker(const CheckContext& ctx) : ReferenceWalker(ctx, nullptr, nullptr) {}

    void walkNode(const NodeInfo& n, uint32_t ordinal)
    {
        if (noting_) noting_->noteNid(n.nid);
        const std::string owner = nodeName(n.nid);
        referenceData(n.bidData, owner, false, Reference{0, ordinal, 0, 1});
        referenceSubtree(n.bidSub, owner, 0, Reference{0, ordinal, 1, 1});
    }

    // The totals of the tree starting at bid, reached in either role.
    std::optional<TreeTotals> totals(uint64_t bid)
    {
        const auto b = ctx_.findBlock(bid);
        if (!b) return std::nullopt;
        if (isInternalBid(b->bid)) {
            const auto data = ctx_.blockData(*b);
            if (data && !data->empty() && (*data)[0] == 0x02) return walkSubtree(*b, "", -1, 0);
        }
        return walkData(*b, "", 0);
    }

private:
    ReferenceWalker(const CheckContext& ctx, Report* report, ExternalSort<Reference>* references)
        : ctx_(ctx), l_(ctx.layout), report_(report), references_(references),
          budget_(16 * (ctx.blockCount + 4096))
    {
    }

    void error(const std::string& text) const
    {
        if (report_) report_->error(text);
    }

    std::optional<BlockEntry> reference(uint64_t bid, const std::string& owner, const char* role, Reference from)
    {
        const auto b = ctx_.findBlock(bid);
        if (!b) {
            error(owner + ": " + role + " " + blockName(bid) + " is not in the BBT");
            return std::nullopt;
        }
        from.bid = bid & ~uint64_t{1};
        if (references_) references_->add(from);
        return b;
    }

    // A block walked before gives its totals again; one on the current path
    // is a loop. False: walk it now.
    bool known(const BlockEntry& b, const std::string& owner, std::optional<TreeTotals>& out)
    {
        const uint64_t key = b.bid & ~uint64_t{1};
        if (std::find(path_.begin(), path_.end(), key) != path_.end()) {
            error(owner + ": " + blockName(b.bid) + " refers back to itself (loop in the block tree)");
            out = std::nullopt;
            return true;
        }
        if (const TreeTotals* t = ctx_.walkedTotals.get(key)) {
            out = *t;
            return true;
        }
        // Blocks shared so often that the recent ones kept cannot spare
        // walking them again and again: no file of real mail has them.
        if (budget_-- == 0)
            throw FormatError("the block trees share blocks too often to be walked (" + blockName(b.bid) + ")");
        return false;
    }

    // Marks a block as on the path while it is walked, and keeps its totals
    // when the walk ends, also on an early return.
    struct OnPath {
        ReferenceWalker& w;
        uint64_t key;
        TreeTotals totals;
        OnPath(ReferenceWalker& walker, uint64_t k) : w(walker), key(k) { w.path_.push_back(k); }
        ~OnPath()
        {
            w.path_.pop_back();
            w.ctx_.walkedTotals.put(key, totals);
        }
    };

    std::optional<TreeTotals> referenceData(uint64_t bid, const std::string& owner, bool stream, Reference from)
    {
        if (bid == 0) return std::nullopt;
        const auto b = reference(bid, owner, "data", from);
        if (!b) return std::nullopt;
        const auto t = walkData(*b, owner, 0);
        if (stream && t && isInternalBid(b->bid) && !t->leavesFullButLast)
            error(owner + ": data tree " + blockName(b->bid) + " has a leaf block other than the last with fewer than " +
                  std::to_string(l_.maxBlockData) + " bytes");
        return t;
    }

    std::optional<TreeTotals> walkData(const BlockEntry& b, const std::string& owner, int expectedLevel)
    {
        std::optional<TreeTotals> result;
        if (known(b, owner, result)) return result;
        if (!ctx_.isSound(b)) return std::nullopt;  // the block pass reported it
        if (!isInternalBid(b.bid)) {
            if (expectedLevel > 0) {
                error(owner + ": " + blockName(b.bid) + " is a data block where an XBLOCK was expected");
                return std::nullopt;
            }
            return TreeTotals{b.cb, b.cb, true, b.cb == l_.maxBlockData};
        }
        OnPath on(*this, b.bid & ~uint64_t{1});
        const std::string where = owner + ": " + blockName(b.bid);
        const auto data = ctx_.blockData(b);
        if (!data) return on.totals;
        ByteView v(*data);
        if (v.size() < l_.xblockHeaderSize || v[0] != 0x01) {
            error(where + " is a subnode block where a data tree was expected");
            return on.totals;
        }
        const uint8_t level = v[1];
        if (expectedLevel > 0 && level != expectedLevel) {
            error(where + ": XBLOCK level " + std::to_string(level) + ", expected " + std::to_string(expectedLevel));
            return on.totals;
        }
        const uint16_t cEnt = readU16(v, 2);
        const uint32_t lcbTotal = readU32(v, 4);
        if (cEnt == 0 || cEnt > l_.xblockCapacity() || l_.xblockHeaderSize + size_t{cEnt} * l_.idSize > v.size()) {
            error(where + ": XBLOCK entry count " + std::to_string(cEnt) + " does not fit its " + std::to_string(v.size()) +
                  " bytes (at most " + std::to_string(l_.xblockCapacity()) + ")");
            return on.totals;
        }
        uint64_t sum = 0, ext = 0;
        bool fullButLast = true, lastFull = false;
        for (size_t i = 0; i < cEnt; ++i) {
            const uint64_t childBid = l_.readId(v, l_.xblockHeaderSize + i * l_.idSize);
            const auto c = reference(childBid, where, "child", Reference{0, b.bid, static_cast<uint32_t>(i), 0});
            if (!c) continue;
            if (level == 1 && isInternalBid(c->bid)) {
                error(where + ": XBLOCK child " + blockName(c->bid) + " is an internal block, not data");
                continue;
            }
            if (level == 2 && !isInternalBid(c->bid)) {
                error(where + ": XXBLOCK child " + blockName(c->bid) + " is a data block, not an XBLOCK");
                continue;
            }
            const auto t = walkData(*c, where, level - 1);
            if (!t) continue;
            sum += t->logicalSize;
            ext += t->extBytes;
            const bool last = i + 1 == cEnt;
            if (!last && !(t->leavesFullButLast && t->lastLeafFull)) fullButLast = false;
            if (last) {
                fullButLast = fullButLast && t->leavesFullButLast;
                lastFull = t->lastLeafFull;
            }
        }
        if (sum != lcbTotal)
            error(where + ": lcbTotal " + std::to_string(lcbTotal) + " differs from the " + std::to_string(sum) +
                  " bytes of its leaves");
        on.totals = TreeTotals{ext, sum, fullButLast, lastFull};
        return on.totals;
    }

    std::optional<TreeTotals> referenceSubtree(uint64_t bid, const std::string& owner, int depth, Reference from)
    {
        if (bid == 0) return std::nullopt;
        const auto b = reference(bid, owner, "subnode tree", from);
        if (!b) return std::nullopt;
        return walkSubtree(*b, owner, -1, depth);
    }

    std::optional<TreeTotals> walkSubtree(const BlockEntry& b, const std::string& owner, int expectedLevel, int depth)
    {
        std::optional<TreeTotals> result;
        if (known(b, owner, result)) return result;
        auto data = ctx_.blockData(b);
        if (!data) return std::nullopt;
        const std::string where = owner + ": " + blockName(b.bid);
        if (depth > kMaxSubnodeDepth) {
            error(where + ": subnode trees nested deeper than " + std::to_string(kMaxSubnodeDepth));
            return std::nullopt;
        }
        if (!isInternalBid(b.bid)) {
            error(where + " is a data block where a subnode tree (SLBLOCK/SIBLOCK) was expected");
            return std::nullopt;
        }
        OnPath on(*this, b.bid & ~uint64_t{1});
        ByteView v(*data);
        if (v.size() < l_.slHeaderSize || v[0] != 0x02) {
            error(where + " is a data tree block where a subnode tree was expected");
            return on.totals;
        }
        const uint8_t level = v[1];
        if (expectedLevel >= 0 && level != expectedLevel) {
            error(where + ": SIBLOCK child has level " + std::to_string(level) + ", expected an SLBLOCK");
            return on.totals;
        }
        const uint16_t cEnt = readU16(v, 2);
        const size_t entSize = level == 0 ? l_.slEntrySize : l_.siEntrySize;
        const uint32_t capacity = level == 0 ? l_.slCapacity() : l_.siCapacity();
        if (cEnt == 0 || cEnt > capacity || l_.slHeaderSize + size_t{cEnt} * entSize > v.size()) {
            error(where + ": " + (level == 0 ? "SLBLOCK" : "SIBLOCK") + " entry count " + std::to_string(cEnt) +
                  " is 0 or does not fit (at most " + std::to_string(capacity) + ")");
            return on.totals;
        }
        uint64_t ext = 0;
        uint32_t previous = 0;
        for (size_t i = 0; i < cEnt; ++i) {
            const size_t at = l_.slHeaderSize + i * entSize;
            const uint32_t nid = static_cast<uint32_t>(l_.readId(v, at));
            if (i > 0 && nid <= previous) {
                error(where + ": subnode " + hex(nid) + " is not above the previous entry " + hex(previous));
                on.totals.extBytes = ext;
                return on.totals;
            }
            previous = nid;
            const uint32_t index = static_cast<uint32_t>(2 * i);
            if (level == 0) {
                if (noting_) noting_->noteNid(nid);
                const std::string sub = owner + " subnode " + hex(nid);
                for (const auto& t : {referenceData(l_.readId(v, at + l_.idSize), sub, nidType(nid) == 0x1F,
                                                    Reference{0, b.bid, index, 0}),
                                      referenceSubtree(l_.readId(v, at + 2 * l_.idSize), sub, depth + 1,
                                                       Reference{0, b.bid, index + 1, 0})})
                    if (t) ext += t->extBytes;
            } else {
                const auto c = reference(l_.readId(v, at + l_.idSize), where, "SIBLOCK child", Reference{0, b.bid, index, 0});
                if (!c) continue;
                const auto t = walkSubtree(*c, owner, 0, depth);
                if (t) {
                    const auto child = ctx_.blockData(*c);
                    const uint32_t first = child && child->size() >= l_.slHeaderSize + l_.idSize
                                               ? static_cast<uint32_t>(l_.readId(*child, l_.slHeaderSize))
                                               : 0;
                    if (first != nid)
                        error(where + ": SIBLOCK entry key " + hex(nid) + " differs from the first nid " + hex(first) +
                              " of its SLBLOCK " + blockName(c->bid));
                    ext += t->extBytes;
                }
            }
        }
        on.totals.extBytes = ext;
        return on.totals;
    }

    const CheckContext& ctx_;
    const Layout& l_;
    Report* report_;
    ExternalSort<Reference>* references_;
    CheckContext* noting_ = nullptr;
    std::vector<uint64_t> path_;  // internal blocks being walked, outermost first
    uint64_t budget_;             // internal blocks that may still be walked
};

void compareCounts(const CheckContext& ctx, const BlockEntry& b, uint64_t references)
{
    Report& r = ctx.report;
    if (references == 0 && b.cRef == 1) {
        // Outlook leaves blocks it has released but not yet freed with
        // only the BBT's own reference.
        r.quirk(blockName(b.bid) + " " + atOffset(b.ib) + ": not referenced by any node (cRef 1, released block kept in the BBT)");
        return;
    }
    if (references == 0) {
        r.error(blockName(b.bid) + " " + atOffset(b.ib) + ": not referenced by any node (orphan block, cRef " +
                std::to_string(b.cRef) + ")");
        return;
    }
    if (b.cRef != references + 1)
        r.error(blockName(b.bid) + " " + atOffset(b.ib) + ": cRef " + std::to_string(b.cRef) + ", expected " +
                std::to_string(references + 1) + " (1 + " + std::to_string(references) + " references)");
}

} // namespace

std::optional<TreeTotals> walkTreeTotals(const CheckContext& ctx, uint64_t bid)
{
    return ReferenceWalker(ctx).totals(bid);
}

void checkNodeReferences(CheckContext& ctx)
{
    ExternalSort<Reference> references(kReferencesInMemory);
    {
        ReferenceWalker walker(ctx, references);
        uint32_t ordinal = 0;
        ctx.forEachNode([&](const NodeInfo& n) { walker.walkNode(n, ordinal++); });
    }
    references.finish();
    Reference next, previous;
    bool more = references.next(next), first = true;
    std::optional<uint64_t> lastKey;
    ctx.forEachBlock([&](const BlockEntry& b) {
        const uint64_t key = b.bid & ~uint64_t{1};
        uint64_t count = 0;
        // A bid listed twice (told by the tree pass): its references go to the first.
        if (lastKey != key) {
            while (more && next.bid < key) more = references.next(next);
            for (; more && next.bid == key; more = references.next(next)) {
                if (first || next != previous) ++count;
                previous = next;
                first = false;
            }
        }
        lastKey = key;
        compareCounts(ctx, b, count);
    });
}

} // namespace pst::check
