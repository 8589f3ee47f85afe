#pragma once
// Little-endian access to bounded byte ranges. Reads past the end throw
// FormatError instead of touching memory outside the range.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "pst/io/error.h"

namespace pst {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Kept out of line so that the check itself inlines into every read.
[[noreturn, gnu::cold, gnu::noinline]] inline void rangeFailure(ByteView data, size_t offset, size_t length,
                                                                const char* what, ErrorPlace where = {})
{
    fail(ErrorCode::OutOfRange, std::string(what) + ": " + std::to_string(length) + " bytes at " + std::to_string(offset) +
         " exceed the " + std::to_string(data.size()) + " available", where);
}

inline void requireRange(ByteView data, size_t offset, size_t length, const char* what)
{
    if (offset > data.size() || length > data.size() - offset) [[unlikely]]
        rangeFailure(data, offset, length, what);
}
// The same, for data whose place (block, node) the caller knows.
inline void requireRange(ByteView data, size_t offset, size_t length, const char* what, const ErrorPlace& where)
{
    if (offset > data.size() || length > data.size() - offset) [[unlikely]]
        rangeFailure(data, offset, length, what, where);
}

inline uint8_t readU8(ByteView d, size_t off, const char* what = "read")
{
    requireRange(d, off, 1, what);
    return d[off];
}
inline uint16_t readU16(ByteView d, size_t off, const char* what = "read")
{
    requireRange(d, off, 2, what);
    return static_cast<uint16_t>(d[off] | (d[off + 1] << 8));
}
inline uint32_t readU32(ByteView d, size_t off, const char* what = "read")
{
    requireRange(d, off, 4, what);
    return static_cast<uint32_t>(d[off]) | (static_cast<uint32_t>(d[off + 1]) << 8) |
           (static_cast<uint32_t>(d[off + 2]) << 16) | (static_cast<uint32_t>(d[off + 3]) << 24);
}
inline uint64_t readU64(ByteView d, size_t off, const char* what = "read")
{
    requireRange(d, off, 8, what);
    // Spelled out (not a loop) so the compiler makes it one load.
    const uint8_t* p = d.data() + off;
    return static_cast<uint64_t>(p[0]) | (static_cast<uint64_t>(p[1]) << 8) | (static_cast<uint64_t>(p[2]) << 16) |
           (static_cast<uint64_t>(p[3]) << 24) | (static_cast<uint64_t>(p[4]) << 32) |
           (static_cast<uint64_t>(p[5]) << 40) | (static_cast<uint64_t>(p[6]) << 48) |
           (static_cast<uint64_t>(p[7]) << 56);
}
inline ByteView subView(ByteView d, size_t off, size_t len, const char* what = "range")
{
    requireRange(d, off, len, what);
    return d.subspan(off, len);
}

// Writers into a buffer that grows as needed (append) or is already sized (put).
inline void appendU8(Bytes& b, uint8_t v) { b.push_back(v); }
inline void appendU16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void appendU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void appendU64(Bytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void appendBytes(Bytes& b, ByteView v) { b.insert(b.end(), v.begin(), v.end()); }

inline void putU16(std::span<uint8_t> b, size_t off, uint16_t v)
{
    requireRange(b, off, 2, "write");
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(std::span<uint8_t> b, size_t off, uint32_t v)
{
    requireRange(b, off, 4, "write");
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putU64(std::span<uint8_t> b, size_t off, uint64_t v)
{
    requireRange(b, off, 8, "write");
    for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace pst
