#pragma once
// Which node ids a new file uses. A copy asks for the ids its source gave its
// folders and messages, so that entry ids stored inside the copied items keep
// naming the same objects; an id the new file already uses (its fixed nodes,
// or an id taken earlier) is replaced by a fresh one, and those are counted.
//
// A folder takes its id's index for all of its nodes: a normal folder i uses
// i<<5 with types 0x02, 0x0D, 0x0E, 0x0F; a search folder types 0x03, 0x06,
// 0x07, 0x10. An id counts as free only when every one of them is.
#include <array>
#include <cstdint>
#include <vector>

#include "pst/ndb/format.h"
#include "pst/ndb/ndb_writer.h"

namespace pst {

class NodeIdPlan {
public:
    explicit NodeIdPlan(NdbWriter& ndb) : ndb_(ndb) {}

    // Marks a node the file writes under a fixed id.
    void markUsed(uint32_t nid);
    // Keeps fresh ids above these (the source's ids), so that handing out a
    // fresh id never takes one a later node of the source asks for.
    void reserveAbove(uint32_t nid);
    // wanted when it is free and of the object's type, else a fresh id; 0 asks
    // for a fresh one. The id and its companion nodes are marked used.
    uint32_t take(uint32_t wanted, uint8_t type);
    bool isUsed(uint32_t nid) const;

    // Nodes that asked for an id they could not have.
    size_t renumbered() const { return renumbered_; }

private:
    static std::vector<uint8_t> companions(uint8_t type);
    bool allFree(uint32_t index, uint8_t type) const;
    void markAll(uint32_t index, uint8_t type);

    NdbWriter& ndb_;
    std::array<std::vector<bool>, 32> used_;  // by type, indexed by node index
    size_t renumbered_ = 0;
};

} // namespace pst
