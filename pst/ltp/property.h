#pragma once
// The property model shared by the reader and the writer.
//
// A property is a tag (id << 16 | type) and its value. Values are held the way a
// Unicode PST property context holds them, so they pass from reader to writer
// unchanged:
//   fixed-size types  natural width, little-endian: Int16 2; Int32, Float32,
//                     ErrorCode 4; Boolean 1 (0 or 1); Int64, Float64, Currency,
//                     FloatingTime, Time 8; Guid 16
//   PT_UNICODE        UTF-16LE code units, no terminator
//   PT_BINARY etc.    the raw bytes
//   multi-valued      the PC encoding: fixed-size elements packed; variable-size
//                     elements as ulCount, offsets, then the items
// Sources hand strings over as PT_UNICODE (0x001F / 0x101F): a source that holds
// PT_STRING8 converts them with its code page first.
// A large value may come as a stream instead of inline bytes, so that memory
// stays flat whatever its size.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pst/io/byte_source.h"
#include "pst/io/bytes.h"

namespace pst {

namespace PropType {
constexpr uint16_t Int16 = 0x0002;
constexpr uint16_t Int32 = 0x0003;
constexpr uint16_t Float32 = 0x0004;
constexpr uint16_t Float64 = 0x0005;
constexpr uint16_t Currency = 0x0006;
constexpr uint16_t FloatingTime = 0x0007;
constexpr uint16_t ErrorCode = 0x000A;
constexpr uint16_t Boolean = 0x000B;
constexpr uint16_t Object = 0x000D;
constexpr uint16_t Int64 = 0x0014;
constexpr uint16_t String8 = 0x001E;
constexpr uint16_t Unicode = 0x001F;
constexpr uint16_t Time = 0x0040;
constexpr uint16_t Guid = 0x0048;
constexpr uint16_t ServerId = 0x00FB;
constexpr uint16_t Restriction = 0x00FD;
constexpr uint16_t RuleAction = 0x00FE;
constexpr uint16_t Binary = 0x0102;
constexpr uint16_t MultiFlag = 0x1000;
} // namespace PropType

constexpr uint32_t makeTag(uint16_t id, uint16_t type) { return (static_cast<uint32_t>(id) << 16) | type; }
constexpr uint16_t tagId(uint32_t tag) { return static_cast<uint16_t>(tag >> 16); }
constexpr uint16_t tagType(uint32_t tag) { return static_cast<uint16_t>(tag & 0xFFFF); }

// Byte width of a fixed-size type, or 0 for a variable-size one.
constexpr size_t fixedTypeSize(uint16_t type)
{
    switch (type) {
    case PropType::Boolean: return 1;
    case PropType::Int16: return 2;
    case PropType::Int32: case PropType::Float32: case PropType::ErrorCode: return 4;
    case PropType::Float64: case PropType::Currency: case PropType::FloatingTime:
    case PropType::Int64: case PropType::Time: return 8;
    case PropType::Guid: return 16;
    default: return 0;
    }
}

using Guid = std::array<uint8_t, 16>;  // as stored: Data1..3 little-endian

// What a named property (id 0x8000 and up) stands for, so it can be re-mapped
// through another file's name-to-id map.
struct PropertyName {
    Guid guid{};
    bool isString = false;
    uint32_t lid = 0;          // numeric name, when !isString
    std::u16string name;       // string name, when isString
    bool operator==(const PropertyName&) const = default;
};

struct Property {
    uint32_t tag = 0;
    Bytes value;                            // inline value (empty when streamed)
    std::shared_ptr<ByteSource> stream;     // set for large values instead of `value`
    std::optional<PropertyName> name;       // set for ids 0x8000 and up

    uint16_t id() const { return tagId(tag); }
    uint16_t type() const { return tagType(tag); }
    uint64_t size() const { return stream ? stream->size() : value.size(); }
};

using PropertyList = std::vector<Property>;

// A file's whole name-to-id map, as a copy keeps it.
struct NameTable {
    std::vector<Guid> guids;                 // the GUID stream, in its order
    std::vector<std::pair<uint16_t, PropertyName>> names;  // by ascending id (0x8000 and up)
};

} // namespace pst
