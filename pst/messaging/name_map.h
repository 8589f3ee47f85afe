#pragma once
// The name-to-id map (node 0x61): named property ids (0x8000 and up) to their
// GUID and number or string, and back.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pst/ltp/property.h"
#include "pst/ndb/node.h"

namespace pst {

class NameMap {
public:
    NameMap() = default;
    explicit NameMap(Node node);
    std::optional<PropertyName> name(uint16_t id) const;
    std::optional<uint16_t> id(const PropertyName& name) const;
    size_t size() const { return byId_.size(); }
    // Every name with its id, and the GUID stream.
    NameTable table() const;

private:
    static std::string key(const PropertyName& name);
    std::unordered_map<uint16_t, PropertyName> byId_;
    std::map<std::string, uint16_t> byName_;
    std::vector<Guid> guids_;
};

} // namespace pst
