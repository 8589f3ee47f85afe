#pragma once
// The ZIP archive that replaces an attachment: one entry, deflated with
// zlib's level-8 sizes (or stored when the name says the content is
// compressed already; content that would not shrink goes into stored deflate
// blocks of the same stream), optionally protected by traditional PKWARE
// encryption. Files up to a few MiB are deflated whole in one fast call;
// larger ones the same way a chunk at a time, so memory stays bounded
// whatever the size.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/zip_crypto.h"
#include "attachments/zip_records.h"
#include "attachments/zip_source_facts.h"

namespace attachments {

// Extensions of content that is compressed already: such entries are stored.
inline constexpr std::array<std::string_view, 8> StoredExtensions = {".Z",   ".zip", ".zoo", ".arc",
                                                                     ".lzh", ".arj", ".gz",  ".tgz"};

// Whether the text of entryName from its last "." to its end is one of
// StoredExtensions, regardless of ASCII letter case.
bool IsStoredName(std::string_view entryName);

// Longest entry name, in bytes.
inline constexpr size_t kMaxEntryNameBytes = 259;

// The entry name written for an attachment name: every "\" turned into "/",
// cut to kMaxEntryNameBytes at a character boundary; "Unknown" when empty.
std::string ZipEntryName(std::string_view attachmentName);

// Whether an entry of `size` bytes could reach `limit` in either of its size
// fields (deflate may grow incompressible data a little; the encryption
// header adds 12 bytes), so that it needs ZIP64 records.
bool EntryNeedsZip64(uint64_t size, bool stored, bool encrypted, uint64_t limit = kZip64Limit);

// Where the writer takes what changes from one run to the next: the random
// bytes of each encryption header and the facts (size, times, attributes) of
// each source file. By default the operating system's random source and the
// file's own facts; tests put fixed ones in to compare archives byte for byte.
struct ZipWriterSources {
    std::function<bool(std::span<uint8_t>)> random = FillRandom;
    std::function<std::optional<SourceFileFacts>(int fd)> fileFacts = ReadSourceFileFacts;
};

// Writes one archive. Use in order: CreateZipArchive (or
// CreateZipArchiveInMemory), AddFileToZip (or AddContentToZip),
// CloseZipArchive (then TakeArchive for one made in memory). An archive that
// is not closed successfully is removed: no file is left where writing
// failed or the writer was destroyed early.
class ZipArchiveWriter {
public:
    explicit ZipArchiveWriter(ZipWriterSources sources = {});
    ~ZipArchiveWriter();
    ZipArchiveWriter(const ZipArchiveWriter&) = delete;
    ZipArchiveWriter& operator=(const ZipArchiveWriter&) = delete;

    // Creates the archive as a new file: anything of that name (a link above
    // all) is neither replaced nor followed. An empty password means no
    // encryption. False, with no file made and errno set, when the file
    // cannot be created (EEXIST: the name is taken).
    bool CreateZipArchive(const std::string& archiveFileName, const ArchivePassword& password);
    // Begins an archive made in memory instead (TakeArchive gives it once
    // closed); room for expectedSize bytes is made at once. An archive still
    // open is abandoned.
    void CreateZipArchiveInMemory(const ArchivePassword& password, size_t expectedSize = 0);

    // Adds sourceFile under entryName (given as the attachment name; see
    // ZipEntryName). False with no entry added when the source cannot be
    // opened or read; false, failing the archive, when writing fails.
    bool AddFileToZip(std::string_view entryName, const std::string& sourceFile);
    // Adds content held in memory, with the facts a saved file of it would
    // have (facts.size is not used: the entry is content.size() bytes).
    // False, failing the archive, when writing fails.
    bool AddContentToZip(std::string_view entryName, std::span<const uint8_t> content, const SourceFileFacts& facts);

    // Writes the central directory and the end records and closes the file.
    // False, with the file removed, when the archive failed.
    bool CloseZipArchive();
    // The system's error number of the last failure (0 when it had none).
    int lastError() const { return error_; }
    // The SHA-256 and size of the content of the entry added last, taken of
    // the bytes as they went in (what a restore checks the entry against).
    const std::array<uint8_t, 32>& lastEntrySha256() const { return lastSha256_; }
    uint64_t lastEntrySize() const { return lastSize_; }
    // The archive made in memory, once closed successfully; empty before.
    pst::Bytes TakeArchive() { return std::move(finished_); }

    // Moves the ZIP64 threshold down from 4 GiB so that tests can produce
    // ZIP64 records with small files.
    void SetZip64LimitForTesting(uint64_t limit) { zip64Limit_ = limit; }

private:
    enum class SourceResult { Added, SourceFailed, ArchiveFailed };
    class EntryContent;
    class FileContent;
    class HeldContent;
    struct EntryInProgress;
    // An entry in stages: its record and local header, the encryption
    // header, its data deflated or stored, then its sizes and CRC.
    SourceResult writeEntry(EntryContent& source, std::string_view entryName);
    void beginEntry(EntryInProgress& entry, std::string_view entryName, const SourceFileFacts& facts);
    bool writeEncryptionHeader(EntryInProgress& entry);
    SourceResult writeDeflatedData(EntryContent& source, EntryInProgress& entry);
    SourceResult writeStoredData(EntryContent& source, EntryInProgress& entry);
    // Entry data, encrypted in place when the archive is.
    bool writeData(EntryInProgress& entry, uint8_t* data, size_t size);
    bool finishEntry(EntryInProgress& entry, bool readOnly);
    bool isOpen() const { return fd_ >= 0 || memory_.has_value(); }
    bool writeOut(const uint8_t* data, size_t size);
    bool writeOut(const pst::Bytes& data);
    bool rewriteAt(const pst::Bytes& data, uint64_t offset);
    bool truncateTo(uint64_t offset);
    void abandon();

    ZipWriterSources sources_;
    int fd_ = -1;
    std::optional<pst::Bytes> memory_;  // the archive being made in memory
    pst::Bytes finished_;               // the archive made in memory, closed
    std::string path_;
    ArchivePassword password_;
    bool failed_ = false;
    int error_ = 0;
    uint64_t offset_ = 0;
    uint64_t zip64Limit_ = kZip64Limit;
    std::vector<ZipEntryRecord> entries_;
    std::vector<uint8_t> inBuffer_;
    std::array<uint8_t, 32> lastSha256_{};
    uint64_t lastSize_ = 0;
};

// Writes archiveFileName holding sourceFile under entryName; the password
// text (empty for none) becomes ArchivePassword bytes. Its caller does not
// learn whether it succeeded: a failed archive is simply not there, and a
// source that cannot be opened gives an archive with no entry.
void ZipSingleFile(const std::string& archiveFileName, const std::string& sourceFile, std::string_view entryName,
                   std::string_view password);

} // namespace attachments
