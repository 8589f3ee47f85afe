#include "pst/messaging/name_map.h"

#include <algorithm>

#include "pst/messaging/property_access.h"
#include "pst/messaging/tags.h"
#include "pst/ltp/property_context.h"

namespace pst {

namespace {

Bytes stream(const PropertyContext& pc, uint16_t id)
{
    auto p = pc.get(id);
    return p ? propertyBytes(*p) : Bytes{};
}
} // namespace

NameMap::NameMap(Node node)
{
    PropertyContext pc(std::move(node));
    Bytes guids = stream(pc, propertyIdOf(Tag::NameidStreamGuid)), entries = stream(pc, propertyIdOf(Tag::NameidStreamEntry)),
          strings = stream(pc, propertyIdOf(Tag::NameidStreamString));
    for (size_t off = 0; off + 16 <= guids.size(); off += 16) {
        Guid g{};
        std::copy_n(guids.begin() + static_cast<std::ptrdiff_t>(off), 16, g.begin());
        guids_.push_back(g);
    }
    for (size_t off = 0; off + 8 <= entries.size(); off += 8) {
        uint32_t dw = readU32(entries, off);
        uint16_t g = readU16(entries, off + 4);
        uint16_t idx = readU16(entries, off + 6);
        if (idx >= 0x8000) continue;
        PropertyName name;
        const uint16_t guidIndex = g >> 1;
        if (guidIndex == 1) name.guid = kPsMapi;
        else if (guidIndex == 2) name.guid = kPsPublicStrings;
        else if (guidIndex >= 3) {
            size_t at = size_t{guidIndex - 3u} * 16;
            if (at + 16 > guids.size()) continue;  // names a GUID the map does not hold
            std::copy_n(guids.begin() + static_cast<std::ptrdiff_t>(at), 16, name.guid.begin());
        }
        if (g & 1) {
            if (size_t{dw} + 4 > strings.size()) continue;
            uint32_t len = readU32(strings, dw);
            if (len > strings.size() - dw - 4) continue;
            name.isString = true;
            name.name = utf16FromBytes(ByteView(strings).subspan(dw + 4, len));
        } else {
            name.lid = dw;
        }
        uint16_t id = static_cast<uint16_t>(0x8000 + idx);
        byName_.emplace(key(name), id);
        byId_[id] = std::move(name);
    }
}

std::string NameMap::key(const PropertyName& name)
{
    std::string k(name.guid.begin(), name.guid.end());
    if (name.isString) {
        k.push_back('s');
        for (char16_t c : name.name) {
            k.push_back(static_cast<char>(c & 0xFF));
            k.push_back(static_cast<char>(c >> 8));
        }
    } else {
        k.push_back('n');
        for (int i = 0; i < 4; ++i) k.push_back(static_cast<char>(name.lid >> (8 * i)));
    }
    return k;
}

NameTable NameMap::table() const
{
    NameTable t;
    t.guids = guids_;
    t.names.reserve(byId_.size());
    for (const auto& [id, name] : byId_) t.names.emplace_back(id, name);
    std::sort(t.names.begin(), t.names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return t;
}

std::optional<PropertyName> NameMap::name(uint16_t id) const
{
    auto it = byId_.find(id);
    if (it == byId_.end()) return std::nullopt;
    return it->second;
}

std::optional<uint16_t> NameMap::id(const PropertyName& name) const
{
    auto it = byName_.find(key(name));
    if (it == byName_.end()) return std::nullopt;
    return it->second;
}

} // namespace pst
