#include "attachments/zip_archive.h"

#include <fcntl.h>
#include <string.h>

#include <cstring>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "attachments/compressibility_probe.h"
#include "attachments/deflate_stream_end.h"
#include "attachments/memory_budget.h"
#include "attachments/utf8_text.h"
#include "attachments/wiped_buffer.h"
#include "attachments/zip_source_facts.h"
#include "mailstore/sha256_digest.h"

namespace attachments {

namespace {

// Stored entries are copied through a buffer of this size.
constexpr size_t kBufferSize = 128 * 1024;
constexpr size_t kEncryptionHeaderSize = 12;
// Content up to this size is read whole and deflated by libdeflate, which
// gives zlib's level-8 sizes in a fraction of its time (its compressible runs
// each in one call, the rest stored). Larger content is deflated the same
// way in chunks of kStreamedChunk, each stream continued into the next, so
// memory stays bounded; a match never reaches back past a chunk's start,
// which costs a few bytes a MiB.
constexpr uint64_t kWholeEntryLimit = 4 << 20;
constexpr uint64_t kStreamedChunk = 1 << 20;
constexpr size_t kStoredBlockLimit = 65535;
// Content read whole is judged in pieces of this size: fine enough to find
// the compressed files inside an embedded message.
constexpr size_t kProbedPiece = 32 * 1024;
constexpr size_t kDeflateWindow = 32 * 1024;
// libdeflate's level 7 keeps within 1% of zlib's level-8 sizes on text as
// well, about three times as fast as zlib. Its level 6 is twice as fast
// again but falls behind on text, the more so the more the text repeats
// (+1% on source code and logs, +8% on text of a small vocabulary).
constexpr int kWholeEntryLevel = 7;
// Content deflated by libdeflate (whole, or a chunk of it) is held twice, as
// read and deflated. Archives are built on several threads at once; together
// those buffers stay within this, so memory stays bounded however many
// there are.
constexpr uint64_t kWholeEntriesBudget = 24 << 20;

MemoryBudget& WholeEntries()
{
    static MemoryBudget budget(kWholeEntriesBudget);
    return budget;
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread: making one costs more than compressing a small file.
libdeflate_compressor* ThreadCompressor()
{
    thread_local const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kWholeEntryLevel));
    return compressor.get();
}

// A run of the content that is deflated, or stored as it is.
struct Segment {
    size_t offset = 0;
    size_t size = 0;
    bool compressible = false;
};

// The content cut where it turns from compressible to not: an embedded
// message holds text and already compressed files side by side, and only the
// text is worth the match finder's time. Pieces are judged on their own; a
// short tail goes with the piece before it. Empty content is one empty
// compressible run.
std::vector<Segment> SplitByCompressibility(std::span<const uint8_t> content)
{
    std::vector<Segment> segments;
    if (content.empty()) segments.push_back({0, 0, true});
    for (size_t at = 0; at < content.size();) {
        size_t n = std::min(kProbedPiece, content.size() - at);
        if (content.size() - at - n < kProbedPiece) n = content.size() - at;
        Segment piece{at, n, !LooksIncompressible(content.subspan(at, n))};
        at += n;
        // A compressible run that repeats what comes just before it takes
        // that window along, so that its matches reach back as far as they
        // would in one stream.
        if (piece.compressible && !segments.empty() && !segments.back().compressible) {
            Segment& stored = segments.back();
            const size_t window = std::min(kDeflateWindow, stored.size);
            const size_t lead = SharesLongRuns(content.subspan(piece.offset - window, window),
                                               content.subspan(piece.offset, std::min(kDeflateWindow, piece.size)))
                                    ? window
                                    : 0;
            stored.size -= lead;
            piece.offset -= lead;
            piece.size += lead;
            if (stored.size == 0) segments.pop_back();
        }
        if (!segments.empty() && segments.back().compressible == piece.compressible)
            segments.back().size += piece.size;
        else
            segments.push_back(piece);
    }
    return segments;
}

// The content as stored deflate blocks, the last of them marked as the
// stream's end when `final`; returns their size.
size_t WriteStoredBlocks(std::span<const uint8_t> content, bool final, uint8_t* out)
{
    size_t written = 0;
    size_t at = 0;
    do {
        const size_t n = std::min(kStoredBlockLimit, content.size() - at);
        const bool last = final && at + n == content.size();
        out[written++] = last ? 1 : 0;   // BFINAL, BTYPE 00, then padding to the byte
        out[written++] = static_cast<uint8_t>(n);
        out[written++] = static_cast<uint8_t>(n >> 8);
        out[written++] = static_cast<uint8_t>(~n);
        out[written++] = static_cast<uint8_t>(~n >> 8);
        std::memcpy(out + written, content.data() + at, n);
        written += n;
        at += n;
    } while (at < content.size());
    return written;
}

size_t StoredBlocksBound(size_t size) { return size + 5 * (size / kStoredBlockLimit + 1); }

size_t SegmentBound(libdeflate_compressor* compressor, const Segment& segment)
{
    return segment.compressible ? libdeflate_deflate_compress_bound(compressor, segment.size) + kContinuationRoom
                                : StoredBlocksBound(segment.size);
}

// Room for the content deflated run by run, or in one call should that fail.
size_t WholeContentBound(libdeflate_compressor* compressor, const std::vector<Segment>& segments, size_t size)
{
    size_t summed = 0;
    for (const Segment& segment : segments) summed += SegmentBound(compressor, segment);
    return std::max(summed, SegmentBound(compressor, {0, size, true}));
}

// The content as raw deflate blocks in `out` (WholeContentBound), the last
// of them ending the stream when endsStream (else any blocks may follow);
// returns their size, 0 on failure.
// Compressible segments are deflated one by one, each continued into the
// next; the others are stored.
size_t DeflateWholeContent(libdeflate_compressor* compressor, std::span<const uint8_t> content,
                           const std::vector<Segment>& segments, std::span<uint8_t> out, bool endsStream)
{
    size_t written = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        const bool final = endsStream && i + 1 == segments.size();
        const auto piece = content.subspan(segment.offset, segment.size);
        if (!segment.compressible) {
            written += WriteStoredBlocks(piece, final, out.data() + written);
            continue;
        }
        const size_t room = out.size() - written;
        const size_t packed =
            libdeflate_deflate_compress(compressor, piece.data(), piece.size(), out.data() + written, room - kContinuationRoom);
        if (packed == 0) return 0;
        if (final) {
            written += packed;
            continue;
        }
        const auto continued = ContinueDeflateStream(out.subspan(written, room), packed);
        if (!continued) return 0;
        written += *continued;
    }
    return written;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to size bytes; false on a read error (0 bytes read means the end).
bool ReadSome(int fd, uint8_t* data, size_t size, size_t& got)
{
    for (;;) {
        const ssize_t n = read(fd, data, size);
        if (n >= 0) {
            got = static_cast<size_t>(n);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

bool WriteAllAt(int fd, const uint8_t* data, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

} // namespace

bool IsStoredName(std::string_view entryName)
{
    const size_t dot = entryName.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = entryName.substr(dot);
    return std::ranges::any_of(StoredExtensions,
                               [&](std::string_view stored) { return AsciiEqualIgnoringCase(extension, stored); });
}

std::string ZipEntryName(std::string_view attachmentName)
{
    std::string name(CutToBytes(attachmentName, kMaxEntryNameBytes));
    std::ranges::replace(name, '\\', '/');
    if (name.empty()) name = "Unknown";
    return name;
}

bool EntryNeedsZip64(uint64_t size, bool stored, bool encrypted, uint64_t limit)
{
    // compressBound covers raw deflate's worst case (it even allows for a
    // zlib wrapper that raw deflate does not write).
    const uint64_t largest = (stored ? size : static_cast<uint64_t>(compressBound(size))) +
                             (encrypted ? kEncryptionHeaderSize : 0);
    return size >= limit || largest >= limit;
}

// Where an entry's content comes from.
class ZipArchiveWriter::EntryContent {
public:
    virtual ~EntryContent() = default;
    virtual std::optional<SourceFileFacts> facts() = 0;
    // Whether next() fills the buffer it is given (else it shows the bytes
    // where they are held, and needs none).
    virtual bool readsIntoBuffer() const = 0;
    // The next bytes, at most `wanted` (buffer, when readsIntoBuffer, has
    // room for them); fewer only at the end. Nothing when reading fails.
    virtual std::optional<std::span<const uint8_t>> next(size_t wanted, uint8_t* buffer) = 0;
};

// A file, read a piece at a time.
class ZipArchiveWriter::FileContent : public EntryContent {
public:
    FileContent(int fd, const ZipWriterSources& sources) : fd_(fd), sources_(sources) {}
    std::optional<SourceFileFacts> facts() override { return sources_.fileFacts(fd_); }
    bool readsIntoBuffer() const override { return true; }
    std::optional<std::span<const uint8_t>> next(size_t wanted, uint8_t* buffer) override
    {
        size_t got = 0;
        while (got < wanted) {
            size_t n = 0;
            if (!ReadSome(fd_, buffer + got, wanted - got, n)) return std::nullopt;
            if (n == 0) break;   // the file shrank meanwhile: what is there is the entry
            got += n;
        }
        return std::span<const uint8_t>(buffer, got);
    }

private:
    int fd_;
    const ZipWriterSources& sources_;
};

// Bytes held in memory.
class ZipArchiveWriter::HeldContent : public EntryContent {
public:
    HeldContent(std::span<const uint8_t> content, const SourceFileFacts& facts) : content_(content), facts_(facts)
    {
        facts_.size = content.size();
    }
    std::optional<SourceFileFacts> facts() override { return facts_; }
    bool readsIntoBuffer() const override { return false; }
    std::optional<std::span<const uint8_t>> next(size_t wanted, uint8_t*) override
    {
        const size_t n = std::min(wanted, content_.size() - at_);
        const auto piece = content_.subspan(at_, n);
        at_ += n;
        return piece;
    }

private:
    std::span<const uint8_t> content_;
    SourceFileFacts facts_;
    size_t at_ = 0;
};

ZipArchiveWriter::ZipArchiveWriter(ZipWriterSources sources)
    : sources_(std::move(sources)), inBuffer_(kBufferSize)
{
}

ZipArchiveWriter::~ZipArchiveWriter()
{
    if (isOpen()) abandon();
    explicit_bzero(inBuffer_.data(), inBuffer_.size());
}

bool ZipArchiveWriter::CreateZipArchive(const std::string& archiveFileName, const ArchivePassword& password)
{
    if (isOpen()) return false;
    // Only a new file: nothing at that name (a link above all) is replaced or followed.
    const int fd = open(archiveFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    error_ = fd < 0 ? errno : 0;
    if (fd < 0) return false;
    fd_ = fd;
    path_ = archiveFileName;
    password_ = password;
    failed_ = false;
    offset_ = 0;
    entries_.clear();
    return true;
}

void ZipArchiveWriter::CreateZipArchiveInMemory(const ArchivePassword& password, size_t expectedSize)
{
    if (isOpen()) abandon();
    memory_.emplace();
    memory_->reserve(expectedSize);
    finished_.clear();
    path_.clear();
    error_ = 0;
    password_ = password;
    failed_ = false;
    offset_ = 0;
    entries_.clear();
}

bool ZipArchiveWriter::AddFileToZip(std::string_view entryName, const std::string& sourceFile)
{
    if (!isOpen() || failed_) return false;
    const FileDescriptor source(open(sourceFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (source.get() < 0) {
        error_ = errno;
        return false;
    }

    const uint64_t entryStart = offset_;
    errno = 0;
    FileContent content(source.get(), sources_);
    switch (writeEntry(content, entryName)) {
    case SourceResult::Added:
        return true;
    case SourceResult::SourceFailed:
        error_ = errno;
        // Drop what was written of the entry: the archive goes on without it.
        if (offset_ != entryStart && !truncateTo(entryStart)) failed_ = true;
        return false;
    case SourceResult::ArchiveFailed:
        error_ = errno;
        failed_ = true;
        return false;
    }
    return false;
}

bool ZipArchiveWriter::AddContentToZip(std::string_view entryName, std::span<const uint8_t> content,
                                       const SourceFileFacts& facts)
{
    if (!isOpen() || failed_) return false;
    errno = 0;
    HeldContent held(content, facts);
    if (writeEntry(held, entryName) == SourceResult::Added) return true;
    error_ = errno;
    failed_ = true;
    return false;
}

// One entry while its data is written: its record, the cipher of an
// encrypted archive, and what the data read so far tells of it.
struct ZipArchiveWriter::EntryInProgress {
    ZipEntryRecord record;
    bool stored = false;
    std::optional<TraditionalCipher> cipher;
    // Only the size seen at the start is read, so the entry always fits the
    // ZIP64 decision made for it, even if the file grows meanwhile.
    uint64_t remaining = 0;
    uint32_t crc = 0;
    mailstore::Sha256Digest sha256;   // what a restore checks the content against
    std::array<uint8_t, 2> start{};   // its first bytes, which tell a Windows executable
    size_t startLength = 0;

    // The next bytes of the content were read.
    void took(std::span<const uint8_t> data)
    {
        for (size_t i = 0; i < data.size() && startLength < start.size(); ++i) start[startLength++] = data[i];
        // libdeflate's CRC-32 is zlib's, several times faster.
        crc = libdeflate_crc32(crc, data.data(), data.size());
        sha256.update(data.data(), data.size());
        record.uncompressedSize += data.size();
        remaining -= data.size();
    }
};

ZipArchiveWriter::SourceResult ZipArchiveWriter::writeEntry(EntryContent& source, std::string_view entryName)
{
    const std::optional<SourceFileFacts> facts = source.facts();
    if (!facts) return SourceResult::SourceFailed;
    EntryInProgress entry;
    beginEntry(entry, entryName, *facts);
    if (!writeOut(LocalHeader(entry.record)) || !writeEncryptionHeader(entry)) return SourceResult::ArchiveFailed;
    const SourceResult data = entry.stored ? writeStoredData(source, entry) : writeDeflatedData(source, entry);
    if (data != SourceResult::Added) return data;
    if (!finishEntry(entry, facts->readOnly)) return SourceResult::ArchiveFailed;
    entries_.push_back(std::move(entry.record));
    return SourceResult::Added;
}

void ZipArchiveWriter::beginEntry(EntryInProgress& entry, std::string_view entryName, const SourceFileFacts& facts)
{
    ZipEntryRecord& record = entry.record;
    record.name = ZipEntryName(entryName);
    entry.stored = IsStoredName(record.name);
    const bool encrypted = !password_.empty();
    record.method = entry.stored ? kMethodStored : kMethodDeflated;
    record.flags = static_cast<uint16_t>((entry.stored ? 0 : kFlagMaximumCompression) |
                                         (encrypted ? kFlagEncrypted | kFlagDataDescriptor : 0));
    const DosDateTime dos = ToDosDateTime(facts.modificationTime);
    record.dosTime = dos.time;
    record.dosDate = dos.date;
    record.modificationTime = facts.modificationTime;
    record.accessTime = facts.accessTime;
    record.creationTime = facts.creationTime;
    record.localHeaderOffset = offset_;
    record.zip64 = EntryNeedsZip64(facts.size, entry.stored, encrypted, zip64Limit_);
    entry.remaining = facts.size;
}

bool ZipArchiveWriter::writeEncryptionHeader(EntryInProgress& entry)
{
    if (password_.empty()) return true;
    entry.cipher.emplace(password_.bytes());
    std::array<uint8_t, kEncryptionHeaderSize> header{};
    if (!sources_.random(std::span(header).first(kEncryptionHeaderSize - 1))) return false;
    // The last byte lets a reader check the password; with a data
    // descriptor it is the high byte of the DOS time.
    header.back() = static_cast<uint8_t>(entry.record.dosTime >> 8);
    entry.cipher->encrypt(header);
    if (!writeOut(header.data(), header.size())) return false;
    entry.record.compressedSize = header.size();
    return true;
}

bool ZipArchiveWriter::writeData(EntryInProgress& entry, uint8_t* data, size_t size)
{
    if (entry.cipher) entry.cipher->encrypt({data, size});
    entry.record.compressedSize += size;
    return writeOut(data, size);
}

ZipArchiveWriter::SourceResult ZipArchiveWriter::writeDeflatedData(EntryContent& source, EntryInProgress& entry)
{
    libdeflate_compressor* compressor = ThreadCompressor();
    if (!compressor) return SourceResult::ArchiveFailed;
    const uint64_t size = entry.remaining;
    const uint64_t chunk = size <= kWholeEntryLimit ? size : kStreamedChunk;
    for (bool last = false; !last;) {
        const size_t wanted = static_cast<size_t>(std::min(chunk, entry.remaining));
        // The packed bound is a little over the content's size; content
        // held in memory already needs no buffer of its own.
        const uint64_t buffers = (source.readsIntoBuffer() ? 2 : 1) * static_cast<uint64_t>(wanted);
        const MemoryBudget::Share held(WholeEntries(), buffers + (64 << 10));
        std::optional<WipedBuffer> content;
        if (source.readsIntoBuffer()) content.emplace(wanted);
        const auto read = source.next(wanted, content ? content->data() : nullptr);
        if (!read) return SourceResult::SourceFailed;
        const std::span<const uint8_t> data = *read;
        entry.took(data);
        last = entry.remaining == 0 || data.size() < wanted;
        const std::vector<Segment> segments = SplitByCompressibility(data);
        const size_t bound = WholeContentBound(compressor, segments, data.size());
        WipedBuffer packed(bound);
        size_t packedSize = DeflateWholeContent(compressor, data, segments, {packed.data(), bound}, last);
        // A segment that could not be continued (not expected): the
        // chunk in one stream instead.
        if (packedSize == 0 && segments.size() > 1)
            packedSize = DeflateWholeContent(compressor, data, {{0, data.size(), true}}, {packed.data(), bound}, last);
        if (packedSize == 0 || !writeData(entry, packed.data(), packedSize)) return SourceResult::ArchiveFailed;
    }
    return SourceResult::Added;
}

ZipArchiveWriter::SourceResult ZipArchiveWriter::writeStoredData(EntryContent& source, EntryInProgress& entry)
{
    for (;;) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kBufferSize, entry.remaining));
        std::span<const uint8_t> data;
        if (wanted > 0) {
            const auto read = source.next(wanted, inBuffer_.data());
            if (!read) return SourceResult::SourceFailed;
            data = *read;
        }
        entry.took(data);
        if (!data.empty()) {
            // Bytes read into the buffer are encrypted there; held content
            // is copied there first when it is to be encrypted, and written
            // from where it lies when not.
            bool written = false;
            if (source.readsIntoBuffer()) {
                written = writeData(entry, inBuffer_.data(), data.size());
            } else if (entry.cipher) {
                std::memcpy(inBuffer_.data(), data.data(), data.size());
                written = writeData(entry, inBuffer_.data(), data.size());
            } else {
                entry.record.compressedSize += data.size();
                written = writeOut(data.data(), data.size());
            }
            if (!written) return SourceResult::ArchiveFailed;
        }
        if (data.empty() || entry.remaining == 0) return SourceResult::Added;
    }
}

bool ZipArchiveWriter::finishEntry(EntryInProgress& entry, bool readOnly)
{
    ZipEntryRecord& record = entry.record;
    record.crc = entry.crc;
    lastSha256_ = entry.sha256.digest();
    lastSize_ = record.uncompressedSize;
    const bool windowsExecutable = entry.startLength == 2 && entry.start[0] == 'M' && entry.start[1] == 'Z';
    record.externalAttributes = ExternalAttributes(readOnly, windowsExecutable);
    // Never describe sizes that the headers cannot hold.
    if (!record.zip64 && (record.compressedSize >= zip64Limit_ || record.uncompressedSize >= zip64Limit_)) return false;
    // An encrypted entry's sizes follow its data; the others' go back into its header.
    if (entry.cipher) return writeOut(DataDescriptor(record));
    return rewriteAt(LocalHeader(record), record.localHeaderOffset);
}

bool ZipArchiveWriter::CloseZipArchive()
{
    if (!isOpen()) return false;
    password_ = ArchivePassword();   // wipes the copy held for this archive
    if (failed_) {
        abandon();
        return false;
    }
    pst::Bytes directory;
    for (const ZipEntryRecord& entry : entries_) pst::appendBytes(directory, CentralHeader(entry, zip64Limit_));
    const uint64_t directoryOffset = offset_;
    const pst::Bytes end = EndRecords(entries_.size(), directoryOffset, directory.size(), zip64Limit_);
    if (!writeOut(directory.data(), directory.size()) || !writeOut(end.data(), end.size())) {
        error_ = errno;
        abandon();
        return false;
    }
    if (memory_) {
        finished_ = std::move(*memory_);
        memory_.reset();
        return true;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        error_ = errno;
        unlink(path_.c_str());
        return false;
    }
    return true;
}

bool ZipArchiveWriter::writeOut(const uint8_t* data, size_t size)
{
    if (memory_) {
        memory_->insert(memory_->end(), data, data + size);
    } else if (!WriteAllAt(fd_, data, size, static_cast<off_t>(offset_))) {
        return false;
    }
    offset_ += size;
    return true;
}

bool ZipArchiveWriter::writeOut(const pst::Bytes& data) { return writeOut(data.data(), data.size()); }

bool ZipArchiveWriter::rewriteAt(const pst::Bytes& data, uint64_t offset)
{
    if (!memory_) return WriteAllAt(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (offset > memory_->size() || data.size() > memory_->size() - offset) return false;
    std::ranges::copy(data, memory_->begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

bool ZipArchiveWriter::truncateTo(uint64_t offset)
{
    if (memory_) memory_->resize(static_cast<size_t>(offset));
    else if (ftruncate(fd_, static_cast<off_t>(offset)) != 0) return false;
    offset_ = offset;
    return true;
}

void ZipArchiveWriter::abandon()
{
    if (memory_) {
        memory_.reset();
    } else {
        close(fd_);
        fd_ = -1;
        unlink(path_.c_str());
    }
    password_ = ArchivePassword();
}

void ZipSingleFile(const std::string& archiveFileName, const std::string& sourceFile, std::string_view entryName,
                   std::string_view password)
{
    const ArchivePassword passwordBytes(password);
    ZipArchiveWriter writer;
    if (!writer.CreateZipArchive(archiveFileName, passwordBytes)) return;
    writer.AddFileToZip(entryName, sourceFile);
    writer.CloseZipArchive();
}

} // namespace attachments
