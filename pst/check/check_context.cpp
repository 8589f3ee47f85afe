#include "pst/check/check_context.h"

#include <algorithm>

#include "pst/io/error.h"

namespace pst::check {

std::string blockName(uint64_t bid) { return "block " + hex(bid); }
std::string nodeName(uint32_t nid) { return "node " + hex(nid); }

BlockInfo* CheckContext::findBlock(uint64_t bid)
{
    const uint64_t key = bid & ~uint64_t{1};  // bit 0 is reserved and ignored
    auto it = std::lower_bound(blocks.begin(), blocks.end(), key,
                               [](const BlockInfo& b, uint64_t k) { return (b.bid & ~uint64_t{1}) < k; });
    if (it == blocks.end() || (it->bid & ~uint64_t{1}) != key) return nullptr;
    return &*it;
}

const BlockInfo* CheckContext::findBlock(uint64_t bid) const
{
    return const_cast<CheckContext*>(this)->findBlock(bid);
}

const NodeInfo* CheckContext::findNode(uint32_t nid) const
{
    auto it = std::lower_bound(nodes.begin(), nodes.end(), nid,
                               [](const NodeInfo& n, uint32_t k) { return n.nid < k; });
    if (it == nodes.end() || it->nid != nid) return nullptr;
    return &*it;
}

std::optional<Bytes> CheckContext::blockData(uint64_t bid) const
{
    const BlockInfo* b = findBlock(bid);
    if (!b || !b->sound) return std::nullopt;
    Bytes data = file.read(b->ib, b->cb);
    if (!isInternalBid(b->bid)) decodeBlock(data, crypt, b->bid);
    return data;
}

} // namespace pst::check
