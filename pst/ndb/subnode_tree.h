#pragma once
// A node's subnodes (SLBLOCK, or an SIBLOCK over SLBLOCKs), read whole when a
// node first needs one; a message's subnode tree is small.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pst/ndb/format.h"
#include "pst/ndb/node_database.h"

namespace pst {

class SubnodeTree {
public:
    SubnodeTree(NodeDatabase& db, uint64_t bidSub);
    std::optional<SubnodeEntry> find(uint32_t nid) const;
    const std::vector<SubnodeEntry>& entries() const { return entries_; }

private:
    void readLeaf(const NodeDatabase& db, uint64_t bid, ByteView block);
    std::vector<SubnodeEntry> entries_;  // sorted by nid
};

} // namespace pst
