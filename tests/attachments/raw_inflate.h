#pragma once
// zlib's inflate over raw deflate data, for tests that read back what the
// archive writer deflated.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace attachments_test {

// The `size` bytes of raw deflate data at `at`, inflated; nothing unless they
// hold one whole stream that ends exactly where they do and gives at most
// `expected` bytes.
inline std::optional<std::string> InflateRaw(const std::vector<uint8_t>& data, size_t at, size_t size, size_t expected)
{
    if (at > data.size() || size > data.size() - at) return std::nullopt;
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out(expected + 1, '\0');
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const bool whole = status == Z_STREAM_END && z.avail_in == 0 && z.total_out <= expected;
    out.resize(z.total_out);
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

} // namespace attachments_test
