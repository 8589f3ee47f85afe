#include "pst/ndb/subnode_tree.h"

#include <algorithm>
#include <string>

namespace pst {

namespace {
constexpr size_t kMaxSubnodes = 1u << 20;
}

SubnodeTree::SubnodeTree(NodeDatabase& db, uint64_t bidSub)
{
    if (bidSub == 0) return;
    if (!isInternalBid(bidSub)) fail(ErrorCode::BadType, "subnode tree " + hex(bidSub) + " is not an internal block", ErrorPlace::block(bidSub));
    const BlockData root = db.readBlock(bidSub);
    ByteView r = root.view();
    if (readU8(r, 0, "subnode block header") != kBlockTypeSubnode) fail(ErrorCode::BadType, "block " + hex(bidSub) + " is not a subnode block (type " + hex(r[0]) + ")", ErrorPlace::block(bidSub));
    uint8_t level = readU8(r, 1);
    if (level == 0) {
        readLeaf(db, bidSub, r);
    } else if (level == 1) {
        const bool uni = db.header().unicode();
        const size_t head = db.header().layout().slHeaderSize, ent = db.header().layout().siEntrySize;
        uint16_t count = readU16(r, 2);
        requireRange(r, head, size_t{count} * ent, "subnode index entries", ErrorPlace::block(bidSub));
        for (size_t i = 0; i < count; ++i) {
            uint64_t child = uni ? readU64(r, head + i * ent + 8) : readU32(r, head + i * ent + 4);
            const BlockData block = db.readBlock(child);
            if (readU8(block.view(), 0) != kBlockTypeSubnode || readU8(block.view(), 1) != 0)
                fail(ErrorCode::BadType, "subnode block " + hex(child) + " under " + hex(bidSub) + " is not a leaf", ErrorPlace::block(child));
            readLeaf(db, child, block.view());
        }
    } else {
        fail(ErrorCode::BadValue, "subnode block " + hex(bidSub) + ": bad level " + std::to_string(level), ErrorPlace::block(bidSub));
    }
    std::sort(entries_.begin(), entries_.end(), [](auto& a, auto& b) { return a.nid < b.nid; });
}

void SubnodeTree::readLeaf(const NodeDatabase& db, uint64_t bid, ByteView b)
{
    const bool uni = db.header().unicode();
    const size_t head = db.header().layout().slHeaderSize, ent = db.header().layout().slEntrySize;
    uint16_t count = readU16(b, 2, "subnode block header");
    requireRange(b, head, size_t{count} * ent, "subnode entries", ErrorPlace::block(bid));
    if (entries_.size() + count > kMaxSubnodes) fail(ErrorCode::TooLarge, "subnode tree " + hex(bid) + ": too many subnodes", ErrorPlace::block(bid));
    for (size_t i = 0; i < count; ++i) {
        size_t off = head + i * ent;
        SubnodeEntry e;
        if (uni) {
            e.nid = static_cast<uint32_t>(readU64(b, off));  // the high half may hold garbage
            e.bidData = readU64(b, off + 8);
            e.bidSub = readU64(b, off + 16);
        } else {
            e.nid = readU32(b, off);
            e.bidData = readU32(b, off + 4);
            e.bidSub = readU32(b, off + 8);
        }
        entries_.push_back(e);
    }
}

std::optional<SubnodeEntry> SubnodeTree::find(uint32_t nid) const
{
    auto it = std::lower_bound(entries_.begin(), entries_.end(), nid, [](auto& e, uint32_t n) { return e.nid < n; });
    if (it == entries_.end() || it->nid != nid) return std::nullopt;
    return *it;
}

} // namespace pst
