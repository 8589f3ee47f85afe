#pragma once
// The new file's named-property map: starts with the names Outlook's own new
// files carry and gives each further name the next free id (0x8000 + index).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pst/ltp/property.h"

namespace pst {

class PropertyContextWriter;

class NameToIdMap {
public:
    NameToIdMap();
    // The property id for a name, adding the name when it is new; nullopt
    // once all 0x7FFF ids are taken, and for the empty string name (which
    // only damage makes, and which libpff refuses to open a file with).
    std::optional<uint16_t> propertyId(const PropertyName& name);
    size_t size() const { return entries_.size(); }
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

    std::vector<Guid> guids_;
    std::vector<Entry> entries_;
    std::map<std::string, uint16_t> index_;
};

} // namespace pst
