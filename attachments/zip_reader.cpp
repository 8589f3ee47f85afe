#include "attachments/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "attachments/zip_records.h"
#include "pst/io/bytes.h"
#include "pst/io/error.h"

namespace attachments {
namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kEncryptionHeaderBytes = 12;
// A directory larger than this is not one of an attachment's archive.
constexpr uint64_t kMaxDirectorySize = 64ull << 20;
constexpr size_t kInputPiece = 64 << 10;

[[noreturn]] void Damaged(const std::string& what) { throw ZipReadError("the archive is damaged: " + what); }

// Exactly n bytes at offset, or the archive is too short.
pst::Bytes ReadExactly(pst::ByteSource& source, uint64_t offset, size_t n, const char* what)
{
    if (offset > source.size() || n > source.size() - offset) Damaged(std::string(what) + " lies beyond its end");
    pst::Bytes out(n);
    size_t got = 0;
    while (got < n) {
        const size_t r = source.read(offset + got, std::span(out).subspan(got));
        if (r == 0) Damaged(std::string(what) + " cannot be read whole");
        got += r;
    }
    return out;
}

uint16_t U16(pst::ByteView d, size_t at) { return pst::readU16(d, at, "zip record"); }
uint32_t U32(pst::ByteView d, size_t at) { return pst::readU32(d, at, "zip record"); }
uint64_t U64(pst::ByteView d, size_t at) { return pst::readU64(d, at, "zip record"); }

struct Directory {
    uint64_t entries = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The end records, found from the archive's end (a comment may follow them).
Directory FindDirectory(pst::ByteSource& archive)
{
    const uint64_t total = archive.size();
    if (total < kEndRecordSize) Damaged("it is too short to be an archive");
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(total, kEndRecordSize + kMaxCommentSize));
    const uint64_t tailAt = total - tailSize;
    const pst::Bytes tail = ReadExactly(archive, tailAt, tailSize, "its end");
    for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
        if (U32(tail, at) != kEndSignature) continue;
        // The comment must reach the end exactly, or these bytes are no end record.
        if (at + kEndRecordSize + U16(tail, at + 20) != tailSize) continue;
        Directory d{U16(tail, at + 10), U32(tail, at + 16), U32(tail, at + 12)};
        const uint64_t endAt = tailAt + at;
        if ((d.entries == 0xFFFF || d.offset == 0xFFFFFFFF || d.size == 0xFFFFFFFF) && endAt >= kZip64LocatorSize) {
            const pst::Bytes locator = ReadExactly(archive, endAt - kZip64LocatorSize, kZip64LocatorSize, "the ZIP64 locator");
            if (U32(locator, 0) == kZip64LocatorSignature) {
                const pst::Bytes end = ReadExactly(archive, U64(locator, 8), kZip64EndSize, "the ZIP64 end record");
                if (U32(end, 0) != kZip64EndSignature) Damaged("its ZIP64 end record is not where its locator says");
                d = {U64(end, 32), U64(end, 48), U64(end, 40)};
            }
        }
        if (d.offset > total || d.size > total - d.offset) Damaged("its directory lies beyond its end");
        if (d.size > kMaxDirectorySize) Damaged("its directory is too large for an attachment's archive");
        return d;
    }
    Damaged("it has no end record");
}

// The ZIP64 extra field's values stand in for the header fields that hold 0xFFFFFFFF, in order.
void ApplyZip64Extra(pst::ByteView extra, ZipEntryInfo& e, bool usize, bool csize, bool offset)
{
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint16_t id = U16(extra, at);
        const uint16_t length = U16(extra, at + 2);
        const pst::ByteView value = pst::subView(extra, at + 4, length, "zip extra field");
        at += 4 + length;
        if (id != kZip64ExtraId) continue;
        size_t v = 0;
        auto next = [&](uint64_t& field) {
            if (v + 8 > value.size()) Damaged("a ZIP64 field is cut short");
            field = U64(value, v);
            v += 8;
        };
        if (usize) next(e.uncompressedSize);
        if (csize) next(e.compressedSize);
        if (offset) next(e.localHeaderOffset);
        return;
    }
    if (usize || csize || offset) Damaged("an entry lacks the ZIP64 sizes its header calls for");
}

std::vector<ZipEntryInfo> ReadDirectoryEntries(pst::ByteSource& archive);

} // namespace

std::vector<ZipEntryInfo> ReadZipDirectory(pst::ByteSource& archive)
{
    try {
        return ReadDirectoryEntries(archive);
    } catch (const pst::FormatError& e) {
        // A length that points past its record, found by the bounded reads.
        Damaged(e.what());
    }
}

namespace {
std::vector<ZipEntryInfo> ReadDirectoryEntries(pst::ByteSource& archive)
{
    const Directory d = FindDirectory(archive);
    const pst::Bytes bytes = ReadExactly(archive, d.offset, static_cast<size_t>(d.size), "its directory");
    std::vector<ZipEntryInfo> entries;
    size_t at = 0;
    for (uint64_t i = 0; i < d.entries; ++i) {
        if (at + kCentralHeaderSize > bytes.size() || U32(bytes, at) != kCentralHeaderSignature)
            Damaged("its directory holds fewer entries than it says");
        ZipEntryInfo e;
        e.flags = U16(bytes, at + 8);
        e.method = U16(bytes, at + 10);
        e.dosTime = U16(bytes, at + 12);
        e.crc = U32(bytes, at + 16);
        e.compressedSize = U32(bytes, at + 20);
        e.uncompressedSize = U32(bytes, at + 24);
        const uint16_t nameLength = U16(bytes, at + 28);
        const uint16_t extraLength = U16(bytes, at + 30);
        const uint16_t commentLength = U16(bytes, at + 32);
        e.localHeaderOffset = U32(bytes, at + 42);
        const pst::ByteView name = pst::subView(bytes, at + kCentralHeaderSize, nameLength, "zip entry name");
        e.name.assign(name.begin(), name.end());
        const pst::ByteView extra =
            pst::subView(bytes, at + kCentralHeaderSize + nameLength, extraLength, "zip extra field");
        ApplyZip64Extra(extra, e, e.uncompressedSize == 0xFFFFFFFF, e.compressedSize == 0xFFFFFFFF,
                        e.localHeaderOffset == 0xFFFFFFFF);
        at += kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (at > bytes.size()) Damaged("an entry of its directory is cut short");
        entries.push_back(std::move(e));
    }
    return entries;
}
} // namespace

struct ZipEntryReader::Inflater {
    z_stream stream{};
    bool open = false;
    ~Inflater()
    {
        if (open) inflateEnd(&stream);
    }
};

ZipEntryReader::ZipEntryReader(std::shared_ptr<pst::ByteSource> archive, const ZipEntryInfo& entry,
                               const ArchivePassword& password)
    : archive_(std::move(archive)), entry_(entry), input_(kInputPiece)
{
    if (entry_.method != kMethodStored && entry_.method != kMethodDeflated)
        throw ZipReadError("the archive's entry is packed in a way this version does not unpack (method " +
                           std::to_string(entry_.method) + ")");
    if (entry_.flags & (1 << 6)) throw ZipReadError("the archive's entry uses strong encryption, which this version does not read");
    const pst::Bytes local = ReadExactly(*archive_, entry_.localHeaderOffset, kLocalHeaderSize, "an entry's header");
    if (U32(local, 0) != kLocalHeaderSignature) Damaged("an entry's header is not where its directory says");
    const uint64_t dataAt = entry_.localHeaderOffset + kLocalHeaderSize + U16(local, 26) + U16(local, 28);
    const uint64_t total = archive_->size();
    if (dataAt > total || entry_.compressedSize > total - dataAt) Damaged("an entry's data lies beyond its end");
    dataAt_ = dataAt;
    dataLeft_ = entry_.compressedSize;
    if (entry_.encrypted()) {
        if (password.empty()) throw ZipPasswordError("the archive is encrypted and no password was given");
        if (dataLeft_ < kEncryptionHeaderBytes) Damaged("an encrypted entry is shorter than its encryption header");
        pst::Bytes header = ReadExactly(*archive_, dataAt_, kEncryptionHeaderBytes, "an entry's encryption header");
        cipher_ = std::make_unique<TraditionalCipher>(password.bytes());
        cipher_->decrypt(header);
        // The check byte: the high byte of the time with a data descriptor, of the CRC without.
        const uint8_t check = (entry_.flags & kFlagDataDescriptor) ? static_cast<uint8_t>(entry_.dosTime >> 8)
                                                                    : static_cast<uint8_t>(entry_.crc >> 24);
        if (header.back() != check) throw ZipPasswordError("the archive password is wrong");
        dataAt_ += kEncryptionHeaderBytes;
        dataLeft_ -= kEncryptionHeaderBytes;
    }
    if (entry_.method == kMethodDeflated) {
        inflater_ = std::make_unique<Inflater>();
        if (inflateInit2(&inflater_->stream, -MAX_WBITS) != Z_OK) throw ZipReadError("the unpacker could not be started");
        inflater_->open = true;
    } else if (dataLeft_ != entry_.uncompressedSize) {
        Damaged("a stored entry's sizes differ");
    }
}

ZipEntryReader::~ZipEntryReader() { std::fill(input_.begin(), input_.end(), uint8_t{0}); }

// Reads the next piece of the entry's data into the input buffer, decrypted.
size_t ZipEntryReader::fillInput()
{
    const size_t n = static_cast<size_t>(std::min<uint64_t>(input_.size(), dataLeft_));
    if (n == 0) return 0;
    const pst::Bytes piece = ReadExactly(*archive_, dataAt_, n, "an entry's data");
    std::memcpy(input_.data(), piece.data(), n);
    if (cipher_) cipher_->decrypt({input_.data(), n});
    dataAt_ += n;
    dataLeft_ -= n;
    inputAt_ = 0;
    inputEnd_ = n;
    return n;
}

void ZipEntryReader::finish()
{
    ended_ = true;
    if (given_ != entry_.uncompressedSize) Damaged("an entry holds fewer bytes than its header says");
    if (crc_ != entry_.crc)
        throw entry_.encrypted() ? ZipPasswordError("the archive password is wrong (the content's CRC-32 does not match)")
                                 : ZipReadError("the archive is damaged: an entry's CRC-32 does not match its content");
}

size_t ZipEntryReader::read(std::span<uint8_t> out)
{
    size_t filled = 0;
    while (filled < out.size() && !ended_) {
        const uint64_t wanted = std::min<uint64_t>(out.size() - filled, entry_.uncompressedSize - given_);
        if (wanted == 0 && !inflater_) {
            finish();
            break;
        }
        if (inputAt_ == inputEnd_ && fillInput() == 0 && !inflater_) Damaged("an entry's data ends early");
        size_t made = 0;
        if (!inflater_) {
            made = static_cast<size_t>(std::min<uint64_t>(wanted, inputEnd_ - inputAt_));
            std::memcpy(out.data() + filled, input_.data() + inputAt_, made);
            inputAt_ += made;
        } else {
            z_stream& z = inflater_->stream;
            z.next_in = input_.data() + inputAt_;
            z.avail_in = static_cast<uInt>(inputEnd_ - inputAt_);
            // One byte of room more than the header allows, so that content
            // beyond the declared size is found rather than cut off.
            uint8_t spare = 0;
            const bool atLimit = wanted == 0;
            z.next_out = atLimit ? &spare : out.data() + filled;
            z.avail_out = atLimit ? 1u : static_cast<uInt>(std::min<uint64_t>(wanted, 1u << 30));
            const uInt before = z.avail_out;
            const int status = inflate(&z, Z_NO_FLUSH);
            inputAt_ = inputEnd_ - z.avail_in;
            made = before - z.avail_out;
            if (atLimit && made) Damaged("an entry holds more bytes than its header says");
            if (status == Z_STREAM_END) {
                crc_ = static_cast<uint32_t>(crc32(crc_, out.data() + filled, static_cast<uInt>(made)));
                given_ += made;
                filled += made;
                finish();
                break;
            }
            if (status != Z_OK && status != Z_BUF_ERROR) Damaged("an entry's packed data is not valid");
            if (made == 0 && z.avail_in == 0 && dataLeft_ == 0) Damaged("an entry's packed data ends early");
        }
        crc_ = static_cast<uint32_t>(crc32(crc_, out.data() + filled, static_cast<uInt>(made)));
        given_ += made;
        filled += made;
        if (!inflater_ && given_ == entry_.uncompressedSize) finish();
    }
    return filled;
}

ZipEntrySource::ZipEntrySource(std::shared_ptr<pst::ByteSource> archive, ZipEntryInfo entry, ArchivePassword password)
    : archive_(std::move(archive)), entry_(std::move(entry)), password_(std::move(password))
{
}

size_t ZipEntrySource::read(uint64_t offset, std::span<uint8_t> out)
{
    if (offset >= entry_.uncompressedSize) return 0;
    if (!reader_ || offset < at_) {
        reader_ = std::make_unique<ZipEntryReader>(archive_, entry_, password_);
        at_ = 0;
    }
    // Skipped bytes are unpacked and dropped.
    uint8_t skipped[4096];
    while (at_ < offset) {
        const size_t n = reader_->read({skipped, static_cast<size_t>(std::min<uint64_t>(sizeof skipped, offset - at_))});
        if (n == 0) Damaged("an entry ends before the place asked for");
        at_ += n;
    }
    const size_t n = reader_->read(out.first(static_cast<size_t>(std::min<uint64_t>(out.size(), entry_.uncompressedSize - at_))));
    at_ += n;
    return n;
}

} // namespace attachments
