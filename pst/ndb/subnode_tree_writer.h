#pragma once
// Writes a node's subnode tree: SLBLOCKs, and an SIBLOCK above them when the
// entries do not fit in one. The reading side is subnode_tree.h.
#include <cstdint>
#include <vector>

#include "pst/ndb/format.h"
#include "pst/ndb/ndb_writer.h"

namespace pst {

// Writes SLBLOCKs (and an SIBLOCK above them) for the entries; 0 when empty.
uint64_t writeSubnodeTree(NdbWriter& ndb, std::vector<SubnodeEntry> entries);

} // namespace pst
