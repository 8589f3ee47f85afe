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

TreeTotals* CheckContext::tree(const BlockInfo& b)
{
    if (!isInternalBid(b.bid)) return nullptr;
    auto it = std::lower_bound(trees.begin(), trees.end(), b.bid,
                               [](const TreeTotals& t, uint64_t k) { return t.bid < k; });
    return it != trees.end() && it->bid == b.bid ? &*it : nullptr;
}

uint64_t CheckContext::extBytes(const BlockInfo& b) const
{
    if (!isInternalBid(b.bid)) return b.walkState == 2 ? b.cb : 0;
    const TreeTotals* t = const_cast<CheckContext*>(this)->tree(b);
    return t ? t->extBytes : 0;
}

uint64_t CheckContext::logicalSize(const BlockInfo& b) const
{
    if (!isInternalBid(b.bid)) return b.walkState == 2 ? b.cb : 0;
    const TreeTotals* t = const_cast<CheckContext*>(this)->tree(b);
    return t ? t->logicalSize : 0;
}

bool CheckContext::leavesFullButLast(const BlockInfo& b) const
{
    const TreeTotals* t = const_cast<CheckContext*>(this)->tree(b);
    return t ? t->leavesFullButLast : true;
}

bool CheckContext::lastLeafFull(const BlockInfo& b) const
{
    if (!isInternalBid(b.bid)) return b.walkState == 2 && b.cb == layout.maxBlockData;
    const TreeTotals* t = const_cast<CheckContext*>(this)->tree(b);
    return t && t->lastLeafFull;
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
