#pragma once
// The checker's rules for one node held in memory, before a writer takes it
// over as it is (e.g. a source's internal node a copy carries over): what the
// strict check of the written file would find in its heap, its property or
// table context, and its subnode tree. The one home of these rules stays the
// checker; a writer asks here instead of knowing them.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pst/io/bytes.h"

namespace pst::check {

// A node's data, block by block and decoded, and its subnodes.
struct HeldNode {
    uint32_t nid = 0;
    std::vector<ByteView> blocks;
    std::vector<HeldNode> subnodes;
};

// The problems the strict check of a Unicode file holding this node would
// report for it (none: it may be written as it is). namedIds: the named
// property ids the file's name-to-id map defines.
std::vector<std::string> checkHeldNode(const HeldNode& node, const std::set<uint16_t>& namedIds);

} // namespace pst::check
