#pragma once
// Heap-on-node: the allocations (HIDs) inside a node's data blocks, which
// property and table contexts are built from.
#include <array>
#include <cstdint>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/ltp/format.h"
#include "pst/ndb/node.h"

namespace pst {

// The bytes of one heap allocation, viewed in place: it shares its heap block,
// so it stays valid on its own and nothing is copied.
class HeapBytes {
public:
    HeapBytes() = default;
    HeapBytes(BlockData block, ByteView bytes) : block_(std::move(block)), bytes_(bytes) {}
    ByteView view() const { return bytes_; }
    operator ByteView() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    const uint8_t* data() const { return bytes_.data(); }
    uint8_t operator[](size_t i) const { return bytes_[i]; }
    Bytes toBytes() const { return Bytes(bytes_.begin(), bytes_.end()); }
    // Part of these bytes (a view taken from view()), sharing the same block.
    HeapBytes part(ByteView within) const { return HeapBytes(block_, within); }

private:
    BlockData block_;
    ByteView bytes_;
};

class Heap {
public:
    // Checks the heap header of block 0.
    explicit Heap(Node node);
    uint8_t clientSig() const { return clientSig_; }
    uint32_t userRoot() const { return userRoot_; }
    const Node& node() const { return node_; }
    // The bytes of one allocation (empty for HID 0). Throws when the HID does not resolve.
    HeapBytes alloc(uint32_t hid) const;
    std::string describe() const { return node_.describe(); }
    ErrorPlace place() const { return ErrorPlace::node(node_.nid()); }

private:
    const BlockData& block(size_t index) const;
    Node node_;
    std::shared_ptr<DataTree> data_;
    // The first blocks, held once read: most heaps are a block or two, and a
    // property or row lookup asks for the same block many times. Blocks
    // beyond them come from the file's block cache.
    static constexpr size_t kHeldBlocks = 8;
    mutable std::array<BlockData, kHeldBlocks> held_;
    size_t heldCount_ = 0;
    mutable BlockData other_;
    uint8_t clientSig_ = 0;
    uint32_t userRoot_ = 0;
};

} // namespace pst
