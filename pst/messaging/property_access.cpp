#include "pst/messaging/property_access.h"

#include "pst/io/utf8.h"

#include <algorithm>

namespace pst {

const Property* findProperty(const PropertyList& props, uint32_t tag)
{
    for (const auto& p : props)
        if (p.tag == tag) return &p;
    return nullptr;
}

const Property* findPropertyById(const PropertyList& props, uint16_t id)
{
    for (const auto& p : props)
        if (p.id() == id) return &p;
    return nullptr;
}


std::u16string utf16FromBytes(ByteView b)
{
    std::u16string s;
    s.reserve(b.size() / 2);
    for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(static_cast<char16_t>(b[i] | (b[i + 1] << 8)));
    return s;
}

std::string utf16ToUtf8(const std::u16string& s)
{
    size_t n = s.size();
    while (n > 0 && s[n - 1] == 0) --n;  // stored strings sometimes carry their terminator
    return utf16ToUtf8(std::u16string_view(s.data(), n));
}

std::string utf16ToUtf8(ByteView utf16le) { return utf16ToUtf8(utf16FromBytes(utf16le)); }

Property makeProperty(uint32_t tag, Bytes value, std::optional<PropertyName> name)
{
    Property p;
    p.tag = tag;
    p.value = std::move(value);
    p.name = std::move(name);
    return p;
}

Property stringProperty(uint32_t tag, std::u16string_view text)
{
    Bytes b;
    b.reserve(2 * text.size());
    for (char16_t c : text) appendU16(b, static_cast<uint16_t>(c));
    return makeProperty(tag, std::move(b));
}

Property stringProperty(uint32_t tag, const std::string& utf8) { return makeProperty(tag, utf8ToUtf16Bytes(utf8)); }

Property int32Property(uint32_t tag, uint32_t value)
{
    Bytes b;
    appendU32(b, value);
    return makeProperty(tag, std::move(b));
}

Property boolProperty(uint32_t tag, bool value) { return makeProperty(tag, Bytes{static_cast<uint8_t>(value ? 1 : 0)}); }

Property timeProperty(uint32_t tag, uint64_t filetime)
{
    Bytes b;
    appendU64(b, filetime);
    return makeProperty(tag, std::move(b));
}

Bytes utf8ToUtf16Bytes(const std::string& s)
{
    Bytes out;
    for (char16_t c : utf8ToUtf16(std::string_view(s))) appendU16(out, static_cast<uint16_t>(c));
    return out;
}

Bytes readAll(ByteSource& source, uint64_t limit)
{
    if (source.size() > limit) throw FormatError(ErrorCode::TooLarge, "value of " + std::to_string(source.size()) + " bytes is too large to read into memory");
    Bytes out(static_cast<size_t>(source.size()));
    size_t done = 0;
    while (done < out.size()) {
        size_t n = source.read(done, std::span<uint8_t>(out.data() + done, out.size() - done));
        if (n == 0) throw FormatError(ErrorCode::Inconsistent, "value ended after " + std::to_string(done) + " of " + std::to_string(out.size()) + " bytes");
        done += n;
    }
    return out;
}

Bytes propertyBytes(const Property& prop)
{
    if (prop.stream) return readAll(*prop.stream);
    return prop.value;
}

std::optional<std::string> stringValue(const PropertyList& props, uint16_t id)
{
    if (const Property* p = findProperty(props, makeTag(id, PropType::Unicode))) return utf16ToUtf8(propertyBytes(*p));
    if (const Property* p = findProperty(props, makeTag(id, PropType::String8))) {
        Bytes b = propertyBytes(*p);
        std::string out;
        for (uint8_t c : b) {
            if (c == 0) break;
            appendUtf8(out, c);
        }
        return out;
    }
    return std::nullopt;
}

std::optional<uint32_t> int32Value(const PropertyList& props, uint16_t id)
{
    for (const auto& p : props) {
        if (p.id() != id || p.stream) continue;
        if (p.type() == PropType::Int32 && p.value.size() >= 4) return readU32(p.value, 0);
        if (p.type() == PropType::Int16 && p.value.size() >= 2) return readU16(p.value, 0);
        if (p.type() == PropType::Boolean && !p.value.empty()) return p.value[0];
    }
    return std::nullopt;
}

std::optional<bool> boolValue(const PropertyList& props, uint16_t id)
{
    if (auto v = int32Value(props, id)) return *v != 0;
    return std::nullopt;
}

} // namespace pst
