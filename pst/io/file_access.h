#pragma once
// Random read access to a PST's bytes: a file opened read-only (pread, 64-bit
// offsets) or a buffer in memory. Reads past the end throw FormatError.
// Reads may come from several threads at once: a file's second reader
// (StoreContext::secondReader) reads it beside the first.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pst/io/bytes.h"

namespace pst {

class RandomAccessFile {
public:
    virtual ~RandomAccessFile() = default;
    virtual uint64_t size() const = 0;
    // Fills out completely from offset, or throws ("truncated: ...").
    virtual void readAt(uint64_t offset, std::span<uint8_t> out, const char* what) = 0;
    // Fills the pieces in order from the bytes that follow each other from
    // offset, or throws as readAt does: several blocks land where their
    // readers want them with one read.
    virtual void readScattered(uint64_t offset, std::span<const std::span<uint8_t>> pieces, const char* what);
};

// Opens path with O_RDONLY: the source is never changed.
std::shared_ptr<RandomAccessFile> openReadOnlyFile(const std::string& path);
std::shared_ptr<RandomAccessFile> memoryFile(Bytes data);

} // namespace pst
