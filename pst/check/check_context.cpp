#include "pst/check/check_context.h"

#include <algorithm>
#include <tuple>

#include "pst/io/error.h"

namespace pst::check {

std::string blockName(uint64_t bid) { return "block " + hex(bid); }
std::string nodeName(uint32_t nid) { return "node " + hex(nid); }

CheckContext::CheckContext(const CheckFile& f, Report& r) : file(f), report(r) {}

std::optional<Bytes> CheckContext::blockData(uint64_t bid) const
{
    const auto b = findBlock(bid);
    return b ? blockData(*b) : std::nullopt;
}

std::optional<Bytes> CheckContext::blockData(const BlockEntry& b) const
{
    std::optional<Bytes> data;
    if (manyUnsound)
        data = readSoundBlock(*this, b, nullptr);
    else if (isSound(b))
        data = file.read(b.ib, b.cb);
    if (data && !isInternalBid(b.bid)) decodeBlock(*data, crypt, b.bid);
    return data;
}

bool CheckContext::isSound(const BlockEntry& b) const
{
    if (manyUnsound) return readSoundBlock(*this, b, nullptr).has_value();
    const auto byId = [](const BlockRef& x, const BlockRef& y) { return std::tie(x.bid, x.ib) < std::tie(y.bid, y.ib); };
    return !std::binary_search(unsoundBlocks.begin(), unsoundBlocks.end(), BlockRef{b.bid, b.ib}, byId);
}

std::optional<TreeTotals> CheckContext::totals(uint64_t bid) const
{
    if (const TreeTotals* t = walkedTotals.get(bid & ~uint64_t{1})) return *t;
    return walkTreeTotals(*this, bid);
}

} // namespace pst::check
