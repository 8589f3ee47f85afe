#pragma once
// A file on disk offered as a ByteSource, so that a new attachment can take
// its content. The file is opened when it is read (and closed once read to
// its end), so an item with many added files does not hold a descriptor for
// each; it must stay in place until the item is saved.
#include <memory>
#include <string>

#include "pst/ltp/property.h"

namespace mailstore {

class AttachmentFile : public pst::ByteSource {
public:
    // Throws pst::IoError naming the path when the file cannot be opened for reading.
    static std::shared_ptr<AttachmentFile> open(const std::string& path);
    ~AttachmentFile() override;
    AttachmentFile(const AttachmentFile&) = delete;
    AttachmentFile& operator=(const AttachmentFile&) = delete;

    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, std::span<uint8_t> out) override;
    const std::string& path() const { return path_; }
    // Last-write time of the file as a FILETIME (100 ns since 1601).
    uint64_t modificationTime() const { return mtime_; }

private:
    AttachmentFile(uint64_t size, uint64_t mtime, std::string path);
    void closeFile();
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t mtime_ = 0;
    std::string path_;
};

// The MIME type that goes with a file name extension (".zip", "txt", ...).
std::string MimeTypeForExtension(const std::string& extension);

} // namespace mailstore
