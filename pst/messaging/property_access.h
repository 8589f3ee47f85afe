#pragma once
// Small helpers over PropertyList: make a property from a plain value, find
// a property by tag or id, read its value as a number or as UTF-8 text, and
// read a ByteSource to the end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pst/ltp/property.h"

namespace pst {

// A property with its value encoded as property.h describes; the one way
// properties are made from plain values.
Property makeProperty(uint32_t tag, Bytes value, std::optional<PropertyName> name = std::nullopt);
Property stringProperty(uint32_t tag, std::u16string_view text);
Property stringProperty(uint32_t tag, const std::string& utf8);
Property int32Property(uint32_t tag, uint32_t value);
Property boolProperty(uint32_t tag, bool value);
Property timeProperty(uint32_t tag, uint64_t filetime);  // 100 ns since 1601

// The property with exactly this tag, or null.
const Property* findProperty(const PropertyList& props, uint32_t tag);
// The first property with this id, whatever its type, or null.
const Property* findPropertyById(const PropertyList& props, uint16_t id);

// UTF-16LE code units (no terminator needed; a trailing NUL is dropped) to
// UTF-8. Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(ByteView utf16le);
std::string utf16ToUtf8(const std::u16string& text);
std::u16string utf16FromBytes(ByteView utf16le);
Bytes utf8ToUtf16Bytes(const std::string& utf8);

// The value of a PT_UNICODE (or PT_STRING8, taken as Latin-1) property as
// UTF-8; nullopt when absent. Streamed values are read in full.
std::optional<std::string> stringValue(const PropertyList& props, uint16_t id);
// Int32 / Boolean / Int16 values; nullopt when absent or of another type.
std::optional<uint32_t> int32Value(const PropertyList& props, uint16_t id);
std::optional<bool> boolValue(const PropertyList& props, uint16_t id);

// Every byte of a property value, inline or streamed.
Bytes propertyBytes(const Property& prop);
// Reads a whole source into memory; refuses sources larger than limit.
Bytes readAll(ByteSource& source, uint64_t limit = 64ull << 20);

} // namespace pst
