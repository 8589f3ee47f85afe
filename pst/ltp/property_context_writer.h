#pragma once
// Gathers the properties of one object (store, folder, message, attachment)
// and writes them as a property context. Values too large for the heap are
// streamed into subnodes as soon as they are set.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "pst/io/utf8.h"
#include "pst/ltp/heap_builder.h"
#include "pst/ltp/property.h"
#include "pst/ndb/data_tree_writer.h"
#include "pst/ndb/ndb_writer.h"

namespace pst {

class PropertyContextWriter {
public:
    explicit PropertyContextWriter(NdbWriter& ndb) : ndb_(ndb) {}

    // Sets (or replaces) a property. Throws std::invalid_argument when a
    // fixed-size value has the wrong width, FormatError when a streamed
    // value's source ends before its size.
    void set(const Property& p);
    void set(Property&& p);  // takes the value over instead of copying it
    void setBytes(uint32_t tag, Bytes value);
    void setInt32(uint32_t tag, uint32_t value);
    void setBool(uint32_t tag, bool value);
    void setString(uint32_t tag, const std::u16string& value);
    void remove(uint16_t id);
    bool has(uint16_t id) const { return props_.count(id) != 0; }
    std::optional<uint32_t> int32(uint16_t id) const;

    // A PtypObject value pointing at subnode nid with the given size.
    void setObject(uint32_t tag, uint32_t nid, uint32_t size);
    // A subnode that is part of this object (recipient table, attachment...).
    void addSubnode(const SubnodeEntry& entry, uint64_t externalBytes);

    // Sum of every property's value size, as the attachment size counts it.
    uint64_t valueSizeSum() const;
    // Data bytes the property context's own heap will take.
    uint64_t heapBytes() const;
    uint64_t subnodeBytes() const { return subnodeBytes_; }

    // The value bytes of a property held in the heap or inline (not streamed
    // ones); empty optional when absent or in a subnode.
    std::optional<Bytes> smallValue(uint32_t tag) const;
    // Properties whose value is small enough for a table cell, for rows.
    PropertyList rowValues(const std::vector<uint32_t>& tags) const;

    WrittenNode finish();

private:
    struct Stored {
        uint16_t type = 0;
        Bytes value;           // inline or heap value
        uint32_t subnode = 0;  // set when the value lives in a subnode
        uint64_t size = 0;     // value size (object: the object's size)
    };
    void fillHeap(HeapBuilder& heap) const;
    std::vector<Bytes> buildHeap() const;

    NdbWriter& ndb_;
    std::map<uint16_t, Stored> props_;
    std::vector<SubnodeEntry> subnodes_;
    uint64_t subnodeBytes_ = 0;
};

} // namespace pst
