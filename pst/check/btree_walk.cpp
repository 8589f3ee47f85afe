// Walks the NBT and the BBT from the root: every page's trailer, CRC,
// geometry and key order. The same rules, told nothing, serve the later
// passes' walks over the nodes and blocks and their lookups, so that every
// pass sees exactly the entries of the pages this pass accepted.
#include <algorithm>
#include <optional>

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

struct Geometry {
    uint8_t cEnt = 0, cbEnt = 0, cLevel = 0;
};

// The rules one page must follow; faults go to report when it is set.
class PageRules {
public:
    PageRules(const CheckContext& ctx, bool nbt, Report* report) : ctx_(ctx), nbt_(nbt), report_(report) {}

    bool nbt() const { return nbt_; }
    uint64_t keyMask() const { return nbt_ ? 0xFFFFFFFFull : UINT64_MAX; }

    // The page lies at a 512-aligned place inside the file, not too deep.
    bool placed(const PageRef& ref, int depth) const
    {
        if (depth > kMaxTreeDepth) {
            error(ref, "tree deeper than " + std::to_string(kMaxTreeDepth) + " levels");
            return false;
        }
        if (ref.ib % kPageSize != 0 || ref.ib < kFirstAMapOffset || !ctx_.file.contains(ref.ib, kPageSize) ||
            ref.ib + kPageSize > ctx_.header.ibFileEof) {
            error(ref, "page offset is not a 512-aligned position inside the file");
            return false;
        }
        return true;
    }

    void error(const PageRef& ref, const std::string& text) const
    {
        if (report_) report_->error(where(ref) + ": " + text);
    }

    // Type, CRC, id and signature; false when the entries cannot be trusted.
    bool checkTrailer(ByteView pv, const PageRef& ref) const
    {
        const Layout& l = ctx_.layout;
        const size_t t = l.pageTrailerAt;
        const uint8_t expectedType = nbt_ ? kPageNbt : kPageBbt;
        const uint8_t ptype = pv[t];
        const uint16_t wSig = readU16(pv, t + 2);
        const uint32_t crc = l.unicode ? readU32(pv, t + 4) : readU32(pv, t + 8);
        const uint64_t bid = l.unicode ? readU64(pv, t + 8) : readU32(pv, t + 4);
        bool trailerOk = true;
        if (ptype != expectedType || pv[t + 1] != expectedType) {
            error(ref, "page type " + hex(ptype) + "/" + hex(pv[t + 1]) + ", expected " + hex(expectedType));
            trailerOk = false;
        }
        const uint32_t computed = crc32Pst(pv.subspan(0, t));
        if (crc != computed) {
            error(ref, "page CRC is " + hex(crc) + ", computed " + hex(computed));
            trailerOk = false;
        }
        if (bid != ref.bid)
            error(ref, "trailer bid " + hex(bid) + " differs from the bid " + hex(ref.bid) + " that points to the page");
        if (wSig != blockSignature(ref.ib, ref.bid))
            error(ref, "page signature " + hex(wSig) + ", expected " + hex(blockSignature(ref.ib, ref.bid)));
        return trailerOk;
    }

    // cEnt, cEntMax, cbEnt and cLevel against the tree's layout.
    std::optional<Geometry> checkGeometry(ByteView pv, int expectedLevel, const PageRef& ref) const
    {
        const Layout& l = ctx_.layout;
        const size_t m = l.btEntriesBytes;
        const uint8_t cEnt = pv[m], cEntMax = pv[m + 1], cbEnt = pv[m + 2], cLevel = pv[m + 3];
        if (expectedLevel >= 0 && cLevel != expectedLevel) {
            error(ref, "cLevel " + std::to_string(cLevel) + ", expected " + std::to_string(expectedLevel));
            return std::nullopt;
        }
        if (cLevel > kMaxTreeDepth) {
            error(ref, "cLevel " + std::to_string(cLevel) + " is above the limit of " + std::to_string(kMaxTreeDepth));
            return std::nullopt;
        }
        const uint32_t wantEnt = cLevel > 0 ? l.btEntrySize : nbt_ ? l.nbtEntrySize : l.bbtEntrySize;
        const uint32_t wantMax = static_cast<uint32_t>(m / wantEnt);
        if (cbEnt != wantEnt || cEntMax != wantMax) {
            error(ref, "cbEnt/cEntMax are " + std::to_string(cbEnt) + "/" + std::to_string(cEntMax) + ", expected " +
                           std::to_string(wantEnt) + "/" + std::to_string(wantMax));
            return std::nullopt;
        }
        if (cEnt > cEntMax) {
            error(ref, "cEnt " + std::to_string(cEnt) + " exceeds cEntMax " + std::to_string(cEntMax));
            return std::nullopt;
        }
        if (report_) {
            if (cEnt == 0) error(ref, "page has no entries");
            if (l.unicode && readU32(pv, 492) != 0) report_->quirk(where(ref) + ": dwPadding is not zero");
        }
        return Geometry{cEnt, cbEnt, cLevel};
    }

    uint64_t key(ByteView pv, const Geometry& g, size_t i) const
    {
        return ctx_.layout.readId(pv, i * g.cbEnt) & keyMask();
    }

    // Keys ascending and inside the range the parent page gives.
    bool checkKeys(ByteView pv, const Geometry& g, const KeyRange& range, const PageRef& ref) const
    {
        uint64_t previous = 0;
        for (size_t i = 0; i < g.cEnt; ++i) {
            const uint64_t k = key(pv, g, i);
            if (i > 0 && k <= previous) {
                error(ref, "key " + hex(k) + " of entry " + std::to_string(i) + " is not above the previous key " +
                               hex(previous));
                return false;
            }
            if (k < range.low || (range.bounded && k >= range.high)) {
                error(ref, "key " + hex(k) + " is outside the range [" + hex(range.low) + ", " +
                               (range.bounded ? hex(range.high) : std::string("end")) + ") given by the parent page");
                return false;
            }
            previous = k;
        }
        return true;
    }

    // The range of child i of an intermediate page within its own range.
    KeyRange childRange(ByteView pv, const Geometry& g, size_t i, const KeyRange& range) const
    {
        KeyRange child;
        child.low = key(pv, g, i);
        if (i + 1 < g.cEnt) {
            child.high = key(pv, g, i + 1);
            child.bounded = true;
        } else {
            child.high = range.high;
            child.bounded = range.bounded;
        }
        return child;
    }

    PageRef childRef(ByteView pv, const Geometry& g, size_t i) const
    {
        const Layout& l = ctx_.layout;
        return PageRef{l.readId(pv, i * g.cbEnt + l.idSize), l.readId(pv, i * g.cbEnt + 2 * l.idSize)};
    }

private:
    std::string where(const PageRef& ref) const
    {
        return std::string(nbt_ ? "NBT" : "BBT") + " page " + hex(ref.bid) + " " + atOffset(ref.ib);
    }

    const CheckContext& ctx_;
    bool nbt_;
    Report* report_;
};

using PageVisit = std::function<void(const PageRef&)>;
using EntryVisit = std::function<void(ByteView)>;

class TreeWalker {
public:
    TreeWalker(const CheckContext& ctx, bool nbt, Report* report, PageVisit onPage, EntryVisit onEntry)
        : ctx_(ctx), rules_(ctx, nbt, report), onPage_(std::move(onPage)), onEntry_(std::move(onEntry)),
          visited_(static_cast<size_t>(ctx.file.size() / kPageSize) + 1, false)
    {
    }

    void walk(const PageRef& root) { visitPage(root, -1, KeyRange{}, 0); }

private:
    void visitPage(const PageRef& ref, int expectedLevel, KeyRange range, int depth)
    {
        if (!rules_.placed(ref, depth)) return;
        if (visited_[ref.ib / kPageSize]) {
            rules_.error(ref, "page is reached twice (loop or shared page)");
            return;
        }
        visited_[ref.ib / kPageSize] = true;
        const Bytes page = ctx_.file.read(ref.ib, kPageSize);
        ByteView pv(page);
        const bool trailerOk = rules_.checkTrailer(pv, ref);
        if (onPage_) onPage_(ref);
        if (!trailerOk) return;  // entries of a damaged page are not trusted
        auto g = rules_.checkGeometry(pv, expectedLevel, ref);
        if (!g || !rules_.checkKeys(pv, *g, range, ref)) return;
        for (size_t i = 0; i < g->cEnt; ++i) {
            if (g->cLevel > 0)
                visitPage(rules_.childRef(pv, *g, i), g->cLevel - 1, rules_.childRange(pv, *g, i, range), depth + 1);
            else if (onEntry_)
                onEntry_(pv.subspan(i * g->cbEnt, g->cbEnt));
        }
    }

    const CheckContext& ctx_;
    PageRules rules_;
    PageVisit onPage_;
    EntryVisit onEntry_;
    std::vector<bool> visited_;  // by page offset / 512
};

NodeInfo decodeNode(const Layout& l, ByteView e)
{
    NodeInfo n;
    n.nid = static_cast<uint32_t>(l.readId(e, 0));
    n.bidData = l.readId(e, l.idSize);
    n.bidSub = l.readId(e, 2 * l.idSize);
    n.nidParent = readU32(e, 3 * l.idSize);
    return n;
}

BlockEntry decodeBlock(const Layout& l, ByteView e)
{
    BlockEntry b;
    b.bid = l.readId(e, 0);
    b.ib = l.readId(e, l.idSize);
    b.cb = readU16(e, 2 * l.idSize);
    b.cRef = readU16(e, 2 * l.idSize + 2);
    return b;
}

// Descends from the root to the leaf entry whose key is `key` (for the BBT
// the reserved bit 0 aside), through the pages the tree pass accepts.
template <typename Entry, typename Decode>
std::optional<Entry> findEntry(const CheckContext& ctx, bool nbt, uint64_t key,
                               LruCache<uint64_t, CheckContext::TreePage>& cache, Decode decode)
{
    const PageRules rules(ctx, nbt, nullptr);
    const uint64_t sought = nbt ? key & 0xFFFFFFFF : key & ~uint64_t{1};
    const uint64_t highest = nbt ? sought : sought | 1;  // the largest key that may hold it
    PageRef ref = nbt ? ctx.header.nbtRoot : ctx.header.bbtRoot;
    KeyRange range;
    int expectedLevel = -1;
    for (int depth = 0;; ++depth) {
        if (!rules.placed(ref, depth)) return std::nullopt;
        CheckContext::TreePage* page = cache.get(ref.ib);
        if (!page) {
            CheckContext::TreePage fresh;
            fresh.bytes = ctx.file.read(ref.ib, kPageSize);
            if (!rules.checkTrailer(fresh.bytes, ref)) fresh.bytes.clear();
            cache.put(ref.ib, std::move(fresh));
            page = cache.get(ref.ib);
        }
        if (page->bytes.empty()) return std::nullopt;
        ByteView pv(page->bytes);
        // Checked once for each place it is reached at (one, in a sound tree).
        if (page->level != expectedLevel || page->low != range.low || page->high != range.high ||
            page->bounded != range.bounded) {
            auto shape = rules.checkGeometry(pv, expectedLevel, ref);
            if (!shape || !rules.checkKeys(pv, *shape, range, ref)) return std::nullopt;
            page->level = expectedLevel;
            page->low = range.low;
            page->high = range.high;
            page->bounded = range.bounded;
            page->cEnt = shape->cEnt;
            page->cbEnt = shape->cbEnt;
            page->cLevel = shape->cLevel;
        }
        const Geometry g{page->cEnt, page->cbEnt, page->cLevel};
        // The last entry whose key is not above the sought one.
        size_t lo = 0, hi = g.cEnt;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (rules.key(pv, g, mid) <= highest)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == 0) return std::nullopt;
        size_t i = lo - 1;
        if (g.cLevel == 0) {
            // With both bid and bid | 1 listed (a fault the tree pass tells),
            // the first is the one every pass uses.
            if (!nbt && i > 0 && (rules.key(pv, g, i - 1) & ~uint64_t{1}) == sought) --i;
            Entry e = decode(ctx.layout, pv.subspan(i * g.cbEnt, g.cbEnt));
            const uint64_t found = nbt ? rules.key(pv, g, i) : rules.key(pv, g, i) & ~uint64_t{1};
            if (found != sought) return std::nullopt;
            return e;
        }
        range = rules.childRange(pv, g, i, range);
        ref = rules.childRef(pv, g, i);
        expectedLevel = g.cLevel - 1;
    }
}

} // namespace

std::optional<NodeInfo> CheckContext::findNode(uint32_t nid) const
{
    return findEntry<NodeInfo>(*this, true, nid, nbtPages, decodeNode);
}

std::optional<BlockEntry> CheckContext::findBlock(uint64_t bid) const
{
    return findEntry<BlockEntry>(*this, false, bid, bbtPages, decodeBlock);
}

void CheckContext::forEachNode(const std::function<void(const NodeInfo&)>& f) const
{
    TreeWalker(*this, true, nullptr, {}, [&](ByteView e) { f(decodeNode(layout, e)); }).walk(header.nbtRoot);
}

void CheckContext::forEachBlock(const std::function<void(const BlockEntry&)>& f) const
{
    TreeWalker(*this, false, nullptr, {}, [&](ByteView e) { f(decodeBlock(layout, e)); }).walk(header.bbtRoot);
}

void CheckContext::forEachTreePage(const std::function<void(const PageRef&)>& f) const
{
    TreeWalker(*this, true, nullptr, f, {}).walk(header.nbtRoot);
    TreeWalker(*this, false, nullptr, f, {}).walk(header.bbtRoot);
}

void walkBTrees(CheckContext& ctx)
{
    Report& r = ctx.report;
    auto notePage = [&](const PageRef& p) {
        ctx.maxPageId = std::max(ctx.maxPageId, p.bid);
        ++ctx.pageCount;
    };
    std::optional<uint32_t> lastNid;
    TreeWalker(ctx, true, &r, notePage, [&](ByteView e) {
        const uint32_t nid = static_cast<uint32_t>(ctx.layout.readId(e, 0));
        if (lastNid == nid) r.error("NBT: " + nodeName(nid) + " is listed twice");
        lastNid = nid;
        ++ctx.nodeCount;
    }).walk(ctx.header.nbtRoot);
    std::optional<uint64_t> lastBid;
    TreeWalker(ctx, false, &r, notePage, [&](ByteView e) {
        const uint64_t bid = ctx.layout.readId(e, 0);
        if (lastBid == (bid & ~uint64_t{1})) r.error("BBT: " + blockName(bid) + " is listed twice");
        lastBid = bid & ~uint64_t{1};
        ctx.maxBlockId = std::max(ctx.maxBlockId, bid & ~uint64_t{3});
        ++ctx.blockCount;
    }).walk(ctx.header.bbtRoot);
    if (ctx.nodeCount == 0) r.error("NBT: the node tree holds no nodes");
}

} // namespace pst::check
