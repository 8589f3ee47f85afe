#pragma once
// Random read access to a PST's bytes: a file opened read-only (pread, 64-bit
// offsets) or a buffer in memory. Reads past the end throw FormatError.
// Reads may come from several threads at once: a file's second reader
// (StoreContext::secondReader) reads it beside the first.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "pst/io/bytes.h"

namespace pst {

// Which file an open file is and the state of its content: a file changed
// in place has another size or time of change.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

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
    // The open file's identity as it is now; none for bytes in memory, or
    // when the system cannot tell it.
    virtual std::optional<FileIdentity> identity() const { return std::nullopt; }
};

// Opens path with O_RDONLY: the source is never changed.
std::shared_ptr<RandomAccessFile> openReadOnlyFile(const std::string& path);
std::shared_ptr<RandomAccessFile> memoryFile(Bytes data);

} // namespace pst
