#pragma once
// The new file's named-property map: starts with the names Outlook's own new
// files carry, or with the whole map of a source (every name keeping its id,
// as named properties are never renumbered or removed), and gives each
// further name the id after the highest one taken.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pst/ltp/property.h"

namespace pst {

class PropertyContextWriter;

class NameToIdMap {
public:
    NameToIdMap();
    // The source's map whole; its GUID stream keeps its order.
    explicit NameToIdMap(const NameTable& kept);
    // The property id for a name, adding the name when it is new; nullopt
    // once all 0x7FFF ids are taken, and for the empty string name (which
    // only damage makes, and which libpff refuses to open a file with).
    std::optional<uint16_t> propertyId(const PropertyName& name);
    size_t size() const { return entries_.size(); }
    std::optional<PropertyName> name(uint16_t id) const;
    std::set<uint16_t> ids() const;  // every id the map defines
    // Writes the map's streams and hash buckets as properties of node 0x61.
    void writeTo(PropertyContextWriter& pc) const;

private:
    struct Entry {
        uint16_t guidWord;  // 1 PS_MAPI, 2 PS_PUBLIC_STRINGS, 3+n GUID stream entry n
        bool isString;
        uint32_t lid;
        std::u16string name;
    };
    static std::string keyOf(const PropertyName& name);
    uint16_t guidWordFor(const Guid& guid);

    static PropertyName nameOf(const Entry& e, const std::vector<Guid>& guids);
    void add(uint16_t index, const PropertyName& name);

    std::vector<Guid> guids_;
    std::map<uint16_t, Entry> entries_;  // by index (id - 0x8000)
    std::map<std::string, uint16_t> index_;
    uint32_t nextIndex_ = 0;
};

} // namespace pst
