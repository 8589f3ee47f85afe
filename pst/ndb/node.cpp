/*
 * Opens nodes by id and reads their data tree and subnode tree on first use, keeping both in a
 * State that copies of the node share. A subnode is found through its parent's subnode tree and
 * keeps the parent's State alive, which lets error messages name the whole chain.
 */
#include "pst/ndb/node.h"

#include <string>

namespace pst {

namespace {
// A top-level node has nesting 0, so subnodes down to level 128 can be opened.
constexpr int kMaxNesting = 128;
}

Node Node::open(std::shared_ptr<NodeDatabase> db, uint32_t nid)
{
    auto e = db->findNode(nid);
    if (!e) fail(ErrorCode::Missing, "node " + hex(nid) + " is not in the node B-tree", ErrorPlace::node(nid));
    return Node(std::move(db), nid, e->bidData, e->bidSub);
}

Node::Node(std::shared_ptr<NodeDatabase> db, uint32_t nid, uint64_t bidData, uint64_t bidSub, int nesting)
    : state_(std::make_shared<State>())
{
    state_->db = std::move(db);
    state_->nid = nid;
    state_->bidData = bidData;
    state_->bidSub = bidSub;
    state_->nesting = nesting;
}

std::shared_ptr<DataTree> Node::data() const
{
    if (!state_->data) {
        try {
            // If this throws, the pointer stays null and the next call tries again.
            state_->data = std::make_shared<DataTree>(state_->db, state_->bidData);
        } catch (const FormatError& e) {
            throw e.retold(describe() + ": " + e.what(), ErrorPlace::node(state_->nid));
        }
    }
    return state_->data;
}

const SubnodeTree& Node::subnodes() const
{
    if (!state_->subnodes) {
        try {
            state_->subnodes = std::make_shared<SubnodeTree>(*state_->db, state_->bidSub);
        } catch (const FormatError& e) {
            throw e.retold(describe() + ": " + e.what(), ErrorPlace::node(state_->nid));
        }
    }
    return *state_->subnodes;
}

std::optional<Node> Node::findSubnode(uint32_t nid) const
{
    auto e = subnodes().find(nid);
    if (!e) return std::nullopt;
    // Stops subnode trees that lead back to themselves, and bounds the recursion in describe().
    if (state_->nesting + 1 > kMaxNesting) fail(ErrorCode::Cycle, describe() + ": subnodes nested too deeply", ErrorPlace::node(nid));
    Node child(state_->db, nid, e->bidData, e->bidSub, state_->nesting + 1);
    // The parent holds no pointer back, so no ownership cycle arises.
    child.state_->parent = state_;
    return child;
}

Node Node::subnode(uint32_t nid) const
{
    auto n = findSubnode(nid);
    if (!n) fail(ErrorCode::Missing, describe() + ": subnode " + hex(nid) + " is missing", ErrorPlace::node(nid));
    return *n;
}

std::string Node::describe() const { return describe(*state_); }

std::string Node::describe(const State& s)
{
    if (!s.parent) return "node " + hex(s.nid);
    return "subnode " + hex(s.nid) + " of " + describe(*s.parent);
}

} // namespace pst
