#pragma once
// Gathers the properties of one object (store, folder, message, attachment)
// and writes them as a property context. Values too large for the heap are
// streamed into subnodes as soon as they are set.
#include <cstdint>
#include <optional>
#include <vector>

#include "pst/io/utf8.h"
#include "pst/ltp/heap_builder.h"
#include "pst/ltp/property.h"
#include "pst/ltp/table_context_writer.h"
#include "pst/ndb/data_tree_writer.h"
#include "pst/ndb/ndb_writer.h"

namespace pst {

class PropertyContextWriter {
public:
    explicit PropertyContextWriter(NdbWriter& ndb);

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
    bool has(uint16_t id) const { return find(id) != nullptr; }
    // Whether the property of tag's id is there with tag's type as well: a
    // value of another type (damage in a source) does not count.
    bool hasTag(uint32_t tag) const
    {
        const Stored* s = find(tagId(tag));
        return s && s->type == tagType(tag);
    }
    // The value of an Int32 property; nullopt when it is missing or of another type.
    std::optional<uint32_t> int32(uint16_t id) const;

    // A PtypObject value pointing at subnode nid with the given size.
    void setObject(uint32_t tag, uint32_t nid, uint32_t size);
    // A subnode that is part of this object (recipient table, attachment...).
    void addSubnode(const SubnodeEntry& entry, uint64_t externalBytes);

    // Sum of every property's value size, as the attachment size counts it.
    uint64_t valueSizeSum() const;
    // Data bytes the property context's own heap will take. Builds the heap
    // and keeps it for finish(), which builds it again only if a property
    // changes meanwhile in a way that moves its bytes (a new value for an
    // existing Int32 or Boolean does not).
    uint64_t heapBytes();
    uint64_t subnodeBytes() const { return subnodeBytes_; }

    // Adds to row a cell for each of tags that the object has a value for
    // held in the heap or inline (not in a subnode).
    void appendRowCells(const std::vector<uint32_t>& tags, TableRow& row) const;

    // Writes the property context and its subnode tree; the writer is used up.
    WrittenNode finish();

private:
    struct Stored {
        uint16_t id = 0;
        uint16_t type = 0;
        Bytes value;           // inline or heap value
        uint32_t subnode = 0;  // set when the value lives in a subnode
        uint64_t size = 0;     // value size (object: the object's size)
        uint32_t hnid = 0;     // its record's HNID in the heap last built
    };
    const Stored* find(uint16_t id) const;
    // The property with this tag when its value is in the heap or inline.
    const Stored* smallValue(uint32_t tag) const;
    std::vector<Stored>::iterator lowerBound(uint16_t id);
    void store(Stored&& s);
    // A fixed-size value, written over the old one in place when there is one.
    void setFixed(uint32_t tag, ByteView value);
    void buildHeap();

    NdbWriter& ndb_;
    std::vector<Stored> props_;  // by id
    std::vector<SubnodeEntry> subnodes_;
    uint64_t subnodeBytes_ = 0;
    std::optional<HeapBuilder> heap_;  // built by heapBytes(), for finish()
    std::vector<uint32_t> leafHids_;   // of heap_'s B-tree leaves
};

} // namespace pst
