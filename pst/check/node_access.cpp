#include "pst/check/node_access.h"

#include <algorithm>

namespace pst::check {

namespace {

void collectSubnodes(const CheckContext& ctx, uint64_t bid, std::vector<Subnode>& out, int depth)
{
    if (bid == 0 || depth > 1) return;
    auto data = ctx.blockData(bid);
    if (!data || data->size() < ctx.layout.slHeaderSize || (*data)[0] != 0x02) return;
    const Layout& l = ctx.layout;
    ByteView v(*data);
    const uint8_t level = v[1];
    const uint16_t cEnt = readU16(v, 2);
    const size_t entSize = level == 0 ? l.slEntrySize : l.siEntrySize;
    if (l.slHeaderSize + size_t{cEnt} * entSize > v.size()) return;
    for (size_t i = 0; i < cEnt; ++i) {
        const size_t at = l.slHeaderSize + i * entSize;
        if (level == 0) {
            Subnode s;
            s.nid = static_cast<uint32_t>(l.readId(v, at));
            s.bidData = l.readId(v, at + l.idSize);
            s.bidSub = l.readId(v, at + 2 * l.idSize);
            out.push_back(s);
        } else {
            collectSubnodes(ctx, l.readId(v, at + l.idSize), out, depth + 1);
        }
    }
}

bool collectLeaves(const CheckContext& ctx, uint64_t bid, std::vector<Bytes>& out, uint64_t& budget, int depth)
{
    const auto b = ctx.findBlock(bid);
    if (!b || depth > 2) return false;
    if (!isInternalBid(b->bid)) {
        if (b->cb > budget) return false;
        budget -= b->cb;
        auto data = ctx.blockData(*b);
        if (!data) return false;
        out.push_back(std::move(*data));
        return true;
    }
    auto data = ctx.blockData(*b);
    if (!data || data->size() < 8 || (*data)[0] != 0x01) return false;
    const Layout& l = ctx.layout;
    ByteView v(*data);
    const uint16_t cEnt = readU16(v, 2);
    if (l.xblockHeaderSize + size_t{cEnt} * l.idSize > v.size()) return false;
    for (size_t i = 0; i < cEnt; ++i)
        if (!collectLeaves(ctx, l.readId(v, l.xblockHeaderSize + i * l.idSize), out, budget, depth + 1)) return false;
    return true;
}

} // namespace

std::vector<Subnode> listSubnodes(const CheckContext& ctx, uint64_t bidSub)
{
    std::vector<Subnode> out;
    if (ctx.held) {
        auto it = ctx.held->subnodes.find(bidSub);
        if (it != ctx.held->subnodes.end()) out = it->second;
    } else {
        collectSubnodes(ctx, bidSub, out, 0);
    }
    std::sort(out.begin(), out.end(), [](const Subnode& a, const Subnode& b) { return a.nid < b.nid; });
    return out;
}

const Subnode* findSubnode(const std::vector<Subnode>& list, uint32_t nid)
{
    auto it = std::lower_bound(list.begin(), list.end(), nid, [](const Subnode& s, uint32_t k) { return s.nid < k; });
    return it != list.end() && it->nid == nid ? &*it : nullptr;
}

std::optional<std::vector<Bytes>> readDataBlocks(const CheckContext& ctx, uint64_t bid, uint64_t maxBytes)
{
    std::vector<Bytes> out;
    if (bid == 0) return out;
    if (ctx.held) {
        auto it = ctx.held->data.find(bid);
        if (it == ctx.held->data.end()) return std::nullopt;
        uint64_t total = 0;
        for (ByteView b : it->second) {
            total += b.size();
            if (total > maxBytes) return std::nullopt;
            out.emplace_back(b.begin(), b.end());
        }
        return out;
    }
    uint64_t budget = maxBytes;
    if (!collectLeaves(ctx, bid, out, budget, 0)) return std::nullopt;
    return out;
}

uint64_t dataSize(const CheckContext& ctx, uint64_t bid)
{
    if (bid == 0) return 0;
    if (ctx.held) {
        auto it = ctx.held->data.find(bid);
        uint64_t total = 0;
        if (it != ctx.held->data.end())
            for (ByteView b : it->second) total += b.size();
        return total;
    }
    const auto t = ctx.totals(bid);
    return t ? t->logicalSize : 0;
}

uint64_t externalBytes(const CheckContext& ctx, uint64_t bidData, uint64_t bidSub)
{
    uint64_t total = 0;
    for (uint64_t bid : {bidData, bidSub}) {
        if (bid == 0) continue;
        if (const auto t = ctx.totals(bid)) total += t->extBytes;
    }
    return total;
}

} // namespace pst::check
