#pragma once
// Access to node contents for the LTP and messaging passes, after the
// reference pass verified the trees. Damaged trees yield empty results
// (their problems were reported by the earlier passes).
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "pst/check/check_context.h"

namespace pst::check {

struct Subnode {
    uint32_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
};

// Nodes held in memory (about to be written) in the place of the file's:
// the leaf blocks of each data tree and the entries of each subnode tree,
// under block ids made up for them. When a context has them, the functions
// below read them and not the file.
struct HeldTrees {
    std::map<uint64_t, std::vector<ByteView>> data;
    std::map<uint64_t, std::vector<Subnode>> subnodes;  // in the order held
};

// The entries of one subnode tree (SIBLOCK level flattened), sorted by nid.
std::vector<Subnode> listSubnodes(const CheckContext& ctx, uint64_t bidSub);
const Subnode* findSubnode(const std::vector<Subnode>& list, uint32_t nid);

// The leaf data blocks of a data tree, decoded and in order; nullopt when the
// tree is damaged or holds more than maxBytes. bid 0 gives no blocks.
std::optional<std::vector<Bytes>> readDataBlocks(const CheckContext& ctx, uint64_t bid, uint64_t maxBytes);

// Logical size of the data stream that starts at bid (0 for bid 0).
uint64_t dataSize(const CheckContext& ctx, uint64_t bid);

// External (non-internal) block bytes below a node's data and subnode trees:
// the size Outlook stores as PidTagMessageSize.
uint64_t externalBytes(const CheckContext& ctx, uint64_t bidData, uint64_t bidSub);

} // namespace pst::check
