#pragma once
// Reads ZIP archives back, for a restore: the central directory, then one
// entry's content a piece at a time (stored or deflated, with or without
// traditional PKWARE encryption, ZIP64 sizes), so memory stays flat
// whatever the entry's size. Every length and offset is checked against the
// archive; an entry that gives more bytes than its header says, or whose
// CRC-32 does not match, is refused.
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "attachments/zip_crypto.h"
#include "pst/io/byte_source.h"

namespace attachments {

// The archive is damaged, or uses what this reader does not read.
class ZipReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The entry is encrypted and no password, or another one, was given.
class ZipPasswordError : public ZipReadError {
public:
    using ZipReadError::ZipReadError;
};

struct ZipEntryInfo {
    std::string name;  // bytes as stored
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;  // with the 12-byte encryption header
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    bool encrypted() const { return (flags & 1) != 0; }
};

// Every entry of the central directory, in its order. Throws ZipReadError.
std::vector<ZipEntryInfo> ReadZipDirectory(pst::ByteSource& archive);

// The content of one entry, read from its start to its end in turn. The
// constructor finds the entry's data and, for an encrypted entry, checks the
// password against the encryption header (a wrong one is found there 255
// times in 256; the CRC-32 finds the rest at the end). Throws ZipReadError
// or ZipPasswordError.
class ZipEntryReader {
public:
    ZipEntryReader(std::shared_ptr<pst::ByteSource> archive, const ZipEntryInfo& entry,
                   const ArchivePassword& password);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    // Fills out with the next bytes; fewer only at the end (0 once done).
    // At the end, the bytes given are checked against the size and CRC-32
    // the directory gives. Throws ZipReadError.
    size_t read(std::span<uint8_t> out);
    uint64_t size() const { return entry_.uncompressedSize; }

private:
    struct Inflater;
    size_t fillInput();
    void finish();

    std::shared_ptr<pst::ByteSource> archive_;
    ZipEntryInfo entry_;
    std::unique_ptr<TraditionalCipher> cipher_;
    std::unique_ptr<Inflater> inflater_;
    uint64_t dataAt_ = 0;      // next byte of the entry's data in the archive
    uint64_t dataLeft_ = 0;    // bytes of the entry's data not read yet
    uint64_t given_ = 0;       // content bytes given out
    uint32_t crc_ = 0;
    bool ended_ = false;
    std::vector<uint8_t> input_;
    size_t inputAt_ = 0, inputEnd_ = 0;
};

// One entry's content as a ByteSource: read in order, as the PST writer
// does, it is unpacked once; reading from an earlier offset starts again
// from the entry's beginning.
class ZipEntrySource : public pst::ByteSource {
public:
    ZipEntrySource(std::shared_ptr<pst::ByteSource> archive, ZipEntryInfo entry, ArchivePassword password);
    uint64_t size() const override { return entry_.uncompressedSize; }
    size_t read(uint64_t offset, std::span<uint8_t> out) override;

private:
    std::shared_ptr<pst::ByteSource> archive_;
    ZipEntryInfo entry_;
    ArchivePassword password_;
    std::unique_ptr<ZipEntryReader> reader_;
    uint64_t at_ = 0;
};

} // namespace attachments
