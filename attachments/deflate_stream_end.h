#pragma once
// Where a complete raw deflate stream ends, found by walking its blocks and
// codes without writing out what they hold. A stream made by a compressor
// that only makes whole streams can then be continued: its last block is
// marked as not the last, and later blocks follow it (see
// ContinueDeflateStream).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace attachments {

struct DeflateStreamEnd {
    uint64_t finalHeaderBit = 0;   // bit offset of the last block's BFINAL bit
    uint64_t endBit = 0;           // bit offset just past the last block
};

// Nothing when the bytes are not one complete, valid raw deflate stream.
std::optional<DeflateStreamEnd> FindDeflateStreamEnd(std::span<const uint8_t> stream);

// Room a continued stream needs beyond the stream itself.
inline constexpr size_t kContinuationRoom = 5;

// Turns the complete raw deflate stream in the first `size` bytes of
// `buffer` into the first part of a longer one: its last block is marked as
// not the last and an empty stored block brings it to a byte boundary, so
// that any blocks may follow. Returns the new size (the buffer must hold
// kContinuationRoom bytes more than `size`), or nothing, with the buffer
// unchanged, when it is not a complete, valid stream.
std::optional<size_t> ContinueDeflateStream(std::span<uint8_t> buffer, size_t size);

} // namespace attachments
