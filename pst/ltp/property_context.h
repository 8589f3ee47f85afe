#pragma once
// Property context: the properties of one object (store, folder, message,
// attachment), as a B-tree on the node's heap. Values are read on request.
#include <cstdint>
#include <optional>
#include <vector>

#include "pst/ltp/property.h"
#include "pst/ltp/bth.h"
#include "pst/ltp/heap.h"

namespace pst {

// Values larger than this come as a stream rather than inline bytes.
constexpr uint64_t kStreamThreshold = 64 * 1024;

struct PcEntry {
    uint16_t id = 0;
    uint16_t type = 0;
    uint32_t hnid = 0;
    uint32_t tag() const { return makeTag(id, type); }
};

// Whether a type's value lives behind an HNID (heap allocation or subnode);
// false for a type this reader does not know.
bool isVariableType(uint16_t type);
// Whether this reader knows the type: a fixed size or a variable-size value.
inline bool isKnownType(uint16_t type) { return fixedTypeSize(type) != 0 || isVariableType(type); }
// The value behind an HNID: a heap allocation, or the data of a subnode of
// owner (as a stream when larger than kStreamThreshold).
void resolveHnid(const Heap& heap, uint32_t hnid, Property& out);
// Whether a value read so has the shape of its type: false for a
// multi-valued value that could not be split into its items (damage), which
// is then not read at all.
bool wellFormed(const Property& p);

class PropertyContext {
public:
    explicit PropertyContext(Node node);
    const std::vector<PcEntry>& entries() const { return entries_; }
    const PcEntry* entry(uint16_t id) const;
    // The value of one entry. Types this reader does not know, and damaged
    // multi-valued values, give nullopt.
    std::optional<Property> value(const PcEntry& e) const;
    std::optional<Property> get(uint16_t id) const;
    // Every property whose type is known and whose value is whole, in id order.
    PropertyList all() const;
    const Heap& heap() const { return heap_; }
    const Node& node() const { return heap_.node(); }

private:
    Heap heap_;
    std::vector<PcEntry> entries_;
};

} // namespace pst
