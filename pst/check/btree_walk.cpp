// Walks the NBT and the BBT from the root: every page's trailer, CRC,
// geometry and key order, and collects the node and block tables.
#include <algorithm>
#include <optional>
#include <set>

#include "pst/check/check_context.h"
#include "pst/io/crc.h"
#include "pst/io/error.h"

namespace pst::check {

namespace {

constexpr int kMaxTreeDepth = 8;

struct KeyRange {
    uint64_t low = 0;
    uint64_t high = UINT64_MAX;  // exclusive, UINT64_MAX = unbounded
    bool bounded = false;
};

class TreeWalker {
public:
    TreeWalker(CheckContext& ctx, bool nbt) : ctx_(ctx), nbt_(nbt) {}

    void walk(const PageRef& root)
    {
        visitPage(root, -1, KeyRange{}, 0);
    }

private:
    const char* treeName() const { return nbt_ ? "NBT" : "BBT"; }

    std::string pageWhere(const PageRef& ref) const
    {
        return std::string(treeName()) + " page " + hex(ref.bid) + " " + atOffset(ref.ib);
    }

    struct Geometry {
        uint8_t cEnt = 0, cbEnt = 0, cLevel = 0;
    };

    void visitPage(const PageRef& ref, int expectedLevel, KeyRange range, int depth)
    {
        const std::string where = pageWhere(ref);
        auto page = readPage(ref, depth, where);
        if (!page) return;
        ByteView pv(*page);
        const bool trailerOk = checkTrailer(pv, ref, where);
        ctx_.btPages.push_back(PageInfo{ref.bid, ref.ib});
        if (!trailerOk) return;  // entries of a damaged page are not trusted
        auto g = checkGeometry(pv, expectedLevel, where);
        if (!g || !checkKeys(pv, *g, range, where)) return;
        if (g->cLevel > 0)
            visitChildren(pv, *g, range, depth);
        else
            collectEntries(pv, *g);
    }

    // The page's bytes, when it lies in the file and was not reached before.
    std::optional<Bytes> readPage(const PageRef& ref, int depth, const std::string& where)
    {
        Report& r = ctx_.report;
        if (depth > kMaxTreeDepth) {
            r.error(where + ": tree deeper than " + std::to_string(kMaxTreeDepth) + " levels");
            return std::nullopt;
        }
        if (ref.ib % kPageSize != 0 || ref.ib < kFirstAMapOffset ||
            !ctx_.file.contains(ref.ib, kPageSize) || ref.ib + kPageSize > ctx_.header.ibFileEof) {
            r.error(where + ": page offset is not a 512-aligned position inside the file");
            return std::nullopt;
        }
        if (!visited_.insert(ref.ib).second) {
            r.error(where + ": page is reached twice (loop or shared page)");
            return std::nullopt;
        }
        return ctx_.file.read(ref.ib, kPageSize);
    }

    // Type, CRC, id and signature; false when the entries cannot be trusted.
    bool checkTrailer(ByteView pv, const PageRef& ref, const std::string& where)
    {
        Report& r = ctx_.report;
        const Layout& l = ctx_.layout;
        const size_t t = l.pageTrailerAt;
        const uint8_t expectedType = nbt_ ? kPageNbt : kPageBbt;
        const uint8_t ptype = pv[t];
        const uint16_t wSig = readU16(pv, t + 2);
        const uint32_t crc = l.unicode ? readU32(pv, t + 4) : readU32(pv, t + 8);
        const uint64_t bid = l.unicode ? readU64(pv, t + 8) : readU32(pv, t + 4);
        bool trailerOk = true;
        if (ptype != expectedType || pv[t + 1] != expectedType) {
            r.error(where + ": page type " + hex(ptype) + "/" + hex(pv[t + 1]) + ", expected " + hex(expectedType));
            trailerOk = false;
        }
        const uint32_t computed = crc32Pst(pv.subspan(0, t));
        if (crc != computed) {
            r.error(where + ": page CRC is " + hex(crc) + ", computed " + hex(computed));
            trailerOk = false;
        }
        if (bid != ref.bid) {
            r.error(where + ": trailer bid " + hex(bid) + " differs from the bid " + hex(ref.bid) +
                    " that points to the page");
        }
        if (wSig != blockSignature(ref.ib, ref.bid))
            r.error(where + ": page signature " + hex(wSig) + ", expected " + hex(blockSignature(ref.ib, ref.bid)));
        return trailerOk;
    }

    // cEnt, cEntMax, cbEnt and cLevel against the tree's layout.
    std::optional<Geometry> checkGeometry(ByteView pv, int expectedLevel, const std::string& where)
    {
        Report& r = ctx_.report;
        const Layout& l = ctx_.layout;
        const size_t m = l.btEntriesBytes;
        const uint8_t cEnt = pv[m], cEntMax = pv[m + 1], cbEnt = pv[m + 2], cLevel = pv[m + 3];
        if (expectedLevel >= 0 && cLevel != expectedLevel) {
            r.error(where + ": cLevel " + std::to_string(cLevel) + ", expected " + std::to_string(expectedLevel));
            return std::nullopt;
        }
        if (cLevel > kMaxTreeDepth) {
            r.error(where + ": cLevel " + std::to_string(cLevel) + " is above the limit of " +
                    std::to_string(kMaxTreeDepth));
            return std::nullopt;
        }
        const uint32_t wantEnt = cLevel > 0 ? l.btEntrySize : nbt_ ? l.nbtEntrySize : l.bbtEntrySize;
        const uint32_t wantMax = static_cast<uint32_t>(m / wantEnt);
        if (cbEnt != wantEnt || cEntMax != wantMax) {
            r.error(where + ": cbEnt/cEntMax are " + std::to_string(cbEnt) + "/" + std::to_string(cEntMax) +
                    ", expected " + std::to_string(wantEnt) + "/" + std::to_string(wantMax));
            return std::nullopt;
        }
        if (cEnt > cEntMax) {
            r.error(where + ": cEnt " + std::to_string(cEnt) + " exceeds cEntMax " + std::to_string(cEntMax));
            return std::nullopt;
        }
        if (cEnt == 0) r.error(where + ": page has no entries");
        if (l.unicode && readU32(pv, 492) != 0) r.quirk(where + ": dwPadding is not zero");
        return Geometry{cEnt, cbEnt, cLevel};
    }

    // Keys ascending and inside the range the parent page gives.
    bool checkKeys(ByteView pv, const Geometry& g, const KeyRange& range, const std::string& where)
    {
        Report& r = ctx_.report;
        uint64_t previous = 0;
        for (size_t i = 0; i < g.cEnt; ++i) {
            uint64_t key = ctx_.layout.readId(pv, i * g.cbEnt);
            if (nbt_) key &= 0xFFFFFFFF;
            if (i > 0 && key <= previous) {
                r.error(where + ": key " + hex(key) + " of entry " + std::to_string(i) + " is not above the previous key " +
                        hex(previous));
                return false;
            }
            if (key < range.low || (range.bounded && key >= range.high)) {
                r.error(where + ": key " + hex(key) + " is outside the range [" + hex(range.low) + ", " +
                        (range.bounded ? hex(range.high) : std::string("end")) + ") given by the parent page");
                return false;
            }
            previous = key;
        }
        return true;
    }

    void visitChildren(ByteView pv, const Geometry& g, const KeyRange& range, int depth)
    {
        const Layout& l = ctx_.layout;
        for (size_t i = 0; i < g.cEnt; ++i) {
            const size_t at = i * g.cbEnt;
            KeyRange child;
            child.low = l.readId(pv, at) & (nbt_ ? 0xFFFFFFFFull : UINT64_MAX);
            if (i + 1 < g.cEnt) {
                child.high = l.readId(pv, at + g.cbEnt) & (nbt_ ? 0xFFFFFFFFull : UINT64_MAX);
                child.bounded = true;
            } else {
                child.high = range.high;
                child.bounded = range.bounded;
            }
            PageRef childRef{l.readId(pv, at + l.idSize), l.readId(pv, at + 2 * l.idSize)};
            visitPage(childRef, g.cLevel - 1, child, depth + 1);
        }
    }

    void collectEntries(ByteView pv, const Geometry& g)
    {
        const Layout& l = ctx_.layout;
        for (size_t i = 0; i < g.cEnt; ++i) {
            const size_t at = i * g.cbEnt;
            if (nbt_) {
                NodeInfo n;
                n.nid = static_cast<uint32_t>(l.readId(pv, at));
                n.bidData = l.readId(pv, at + l.idSize);
                n.bidSub = l.readId(pv, at + 2 * l.idSize);
                n.nidParent = readU32(pv, at + 3 * l.idSize);
                ctx_.nodes.push_back(n);
            } else {
                BlockInfo b;
                b.bid = l.readId(pv, at);
                b.ib = l.readId(pv, at + l.idSize);
                b.cb = readU16(pv, at + 2 * l.idSize);
                b.cRef = readU16(pv, at + 2 * l.idSize + 2);
                ctx_.blocks.push_back(b);
            }
        }
    }

    CheckContext& ctx_;
    bool nbt_;
    std::set<uint64_t> visited_;
};

} // namespace

void walkBTrees(CheckContext& ctx)
{
    TreeWalker(ctx, true).walk(ctx.header.nbtRoot);
    ctx.nodes.shrink_to_fit();  // the growth slack would sit beside the block table
    // Blocks get ids 4 apart and take at least 64 bytes each: reserving that
    // many spares the table its growth peak (reserved pages never written
    // take no memory).
    ctx.blocks.reserve(std::min(ctx.header.bidNextB / 4, ctx.file.size() / 64) + 1);
    TreeWalker(ctx, false).walk(ctx.header.bbtRoot);
    // Keys were verified ascending per page; sort defensively so lookups work
    // even when a damaged tree delivered them out of order.
    std::sort(ctx.nodes.begin(), ctx.nodes.end(), [](const NodeInfo& a, const NodeInfo& b) { return a.nid < b.nid; });
    std::sort(ctx.blocks.begin(), ctx.blocks.end(), [](const BlockInfo& a, const BlockInfo& b) { return a.bid < b.bid; });
    for (size_t i = 1; i < ctx.blocks.size(); ++i)
        if ((ctx.blocks[i].bid & ~uint64_t{1}) == (ctx.blocks[i - 1].bid & ~uint64_t{1}))
            ctx.report.error("BBT: " + blockName(ctx.blocks[i].bid) + " is listed twice");
    ctx.trees.reserve(static_cast<size_t>(
        std::count_if(ctx.blocks.begin(), ctx.blocks.end(), [](const BlockInfo& b) { return isInternalBid(b.bid); })));
    for (const BlockInfo& b : ctx.blocks)
        if (isInternalBid(b.bid)) ctx.trees.push_back(TreeTotals{b.bid});
    for (size_t i = 1; i < ctx.nodes.size(); ++i)
        if (ctx.nodes[i].nid == ctx.nodes[i - 1].nid)
            ctx.report.error("NBT: " + nodeName(ctx.nodes[i].nid) + " is listed twice");
    if (ctx.nodes.empty()) ctx.report.error("NBT: the node tree holds no nodes");
}

} // namespace pst::check
