#pragma once
// A node (from the NBT) or a subnode (from a subnode tree): its data and its
// own subnodes, read when first asked for. Copies share what was read.
#include <cstdint>
#include <memory>
#include <optional>

#include "pst/ndb/data_tree.h"
#include "pst/ndb/node_database.h"
#include "pst/ndb/subnode_tree.h"

namespace pst {

class Node {
public:
    // A top-level node; throws FormatError when the NBT does not have it.
    static Node open(std::shared_ptr<NodeDatabase> db, uint32_t nid);
    Node(std::shared_ptr<NodeDatabase> db, uint32_t nid, uint64_t bidData, uint64_t bidSub, int nesting = 0);

    uint32_t nid() const { return state_->nid; }
    uint64_t bidData() const { return state_->bidData; }
    uint64_t bidSub() const { return state_->bidSub; }
    int nesting() const { return state_->nesting; }
    const std::shared_ptr<NodeDatabase>& db() const { return state_->db; }

    std::shared_ptr<DataTree> data() const;
    const SubnodeTree& subnodes() const;
    std::optional<Node> findSubnode(uint32_t nid) const;
    Node subnode(uint32_t nid) const;  // throws when missing
    // "node 0x21" or "subnode 0x671 of node 0x200024" for error messages.
    std::string describe() const;

private:
    struct State {
        std::shared_ptr<NodeDatabase> db;
        uint32_t nid = 0;
        uint64_t bidData = 0;
        uint64_t bidSub = 0;
        int nesting = 0;
        std::shared_ptr<const State> parent;  // the node a subnode belongs to (named in errors)
        std::shared_ptr<DataTree> data;
        std::shared_ptr<SubnodeTree> subnodes;
    };
    static std::string describe(const State& s);
    std::shared_ptr<State> state_;
};

} // namespace pst
