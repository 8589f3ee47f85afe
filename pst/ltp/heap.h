#pragma once
// Heap-on-node: the allocations (HIDs) inside a node's data blocks, which
// property and table contexts are built from.
#include <cstdint>

#include "pst/io/bytes.h"
#include "pst/ndb/node.h"

namespace pst {

namespace HeapSig {
constexpr uint8_t Table = 0x7C;
constexpr uint8_t Properties = 0xBC;
constexpr uint8_t BTree = 0xB5;
} // namespace HeapSig

class Heap {
public:
    // Checks the heap header of block 0.
    explicit Heap(Node node);
    uint8_t clientSig() const { return clientSig_; }
    uint32_t userRoot() const { return userRoot_; }
    const Node& node() const { return node_; }
    // The bytes of one allocation (empty for HID 0). Throws when the HID does not resolve.
    Bytes alloc(uint32_t hid) const;
    std::string describe() const { return node_.describe(); }
    ErrorPlace place() const { return ErrorPlace::node(node_.nid()); }

private:
    BlockData block(size_t index) const;
    Node node_;
    std::shared_ptr<DataTree> data_;
    uint8_t clientSig_ = 0;
    uint32_t userRoot_ = 0;
};

} // namespace pst
