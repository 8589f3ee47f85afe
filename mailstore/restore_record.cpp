#include "mailstore/restore_record.h"

#include <fcntl.h>

#include "mailstore/output_folder.h"
#include "mailstore/sha256_digest.h"
#include "pst/io/error.h"
#include "pst/messaging/property_access.h"

namespace mailstore {
namespace {

// {5E1A7C42-93B0-4D6E-A1F8-2C64B7D0E915}, stored as a PST stores a GUID.
constexpr pst::Guid kPropertySet = {0x42, 0x7C, 0x1A, 0x5E, 0xB0, 0x93, 0x6E, 0x4D,
                                    0xA1, 0xF8, 0x2C, 0x64, 0xB7, 0xD0, 0xE9, 0x15};

void appendText(pst::Bytes& out, const std::string& text)
{
    if (text.size() > 0xFFFF) throw std::length_error("a path in the restore record is too long");
    pst::appendU16(out, static_cast<uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// How a value is kept: its bytes; a Unicode text as UTF-8 (half the bytes
// for most names); or the value of an earlier property of the same entry
// (a name is often the display name, the long and the short file name).
enum ValueForm : uint8_t { kRawValue = 0, kUtf8Text = 1, kSameAsEarlier = 2 };

void appendProperty(pst::Bytes& out, const pst::Property& p, const pst::PropertyList& earlier, size_t index)
{
    pst::appendU32(out, p.tag);
    if (!p.name) {
        pst::appendU8(out, 0);
    } else {
        pst::appendU8(out, p.name->isString ? 2 : 1);
        pst::appendBytes(out, p.name->guid);
        if (p.name->isString) {
            if (p.name->name.size() > 0x7FFF) throw std::length_error("a property name is too long");
            pst::appendU16(out, static_cast<uint16_t>(p.name->name.size() * 2));
            for (char16_t c : p.name->name) pst::appendU16(out, static_cast<uint16_t>(c));
        } else {
            pst::appendU32(out, p.name->lid);
        }
    }
    for (size_t i = 0; i < index; ++i) {
        if (earlier[i].value == p.value && earlier[i].type() == p.type()) {
            pst::appendU8(out, kSameAsEarlier);
            pst::appendU16(out, static_cast<uint16_t>(i));
            return;
        }
    }
    if (p.type() == pst::PropType::Unicode && p.value.size() % 2 == 0) {
        const std::string text = pst::utf16ToUtf8(p.value);
        // Only where the text comes back as the very same units.
        if (text.size() <= 0xFFFF && pst::utf8ToUtf16Bytes(text) == p.value) {
            pst::appendU8(out, kUtf8Text);
            appendText(out, text);
            return;
        }
    }
    pst::appendU8(out, kRawValue);
    pst::appendU32(out, static_cast<uint32_t>(p.value.size()));
    pst::appendBytes(out, p.value);
}

// Reads forward through a record, every length checked.
struct Reader {
    pst::ByteView data;
    size_t at = 0;
    uint8_t u8() { return pst::readU8(data, at++, "restore record"); }
    uint16_t u16()
    {
        const uint16_t v = pst::readU16(data, at, "restore record");
        at += 2;
        return v;
    }
    uint32_t u32()
    {
        const uint32_t v = pst::readU32(data, at, "restore record");
        at += 4;
        return v;
    }
    uint64_t u64()
    {
        const uint64_t v = pst::readU64(data, at, "restore record");
        at += 8;
        return v;
    }
    pst::ByteView bytes(size_t n)
    {
        const pst::ByteView v = pst::subView(data, at, n, "restore record");
        at += n;
        return v;
    }
    std::string text()
    {
        const pst::ByteView v = bytes(u16());
        return std::string(v.begin(), v.end());
    }
};

pst::Property readProperty(Reader& in, const pst::PropertyList& earlier)
{
    pst::Property p;
    p.tag = in.u32();
    const uint8_t kind = in.u8();
    if (kind > 2) throw pst::FormatError("restore record: a property name of unknown kind " + std::to_string(kind));
    if (kind != 0) {
        pst::PropertyName name;
        const pst::ByteView guid = in.bytes(16);
        std::copy(guid.begin(), guid.end(), name.guid.begin());
        name.isString = kind == 2;
        if (name.isString) {
            const uint16_t length = in.u16();
            if (length % 2) throw pst::FormatError("restore record: a property name of odd length");
            const pst::ByteView units = in.bytes(length);
            for (size_t i = 0; i < units.size(); i += 2) name.name.push_back(static_cast<char16_t>(pst::readU16(units, i)));
        } else {
            name.lid = in.u32();
        }
        p.name = std::move(name);
    }
    switch (in.u8()) {
    case kRawValue: {
        const pst::ByteView value = in.bytes(in.u32());
        p.value.assign(value.begin(), value.end());
        break;
    }
    case kUtf8Text:
        if (p.type() != pst::PropType::Unicode) throw pst::FormatError("restore record: text kept for a value of another type");
        p.value = pst::utf8ToUtf16Bytes(in.text());
        break;
    case kSameAsEarlier: {
        const uint16_t at = in.u16();
        if (at >= earlier.size()) throw pst::FormatError("restore record: a value refers to a property after it");
        p.value = earlier[at].value;
        break;
    }
    default:
        throw pst::FormatError("restore record: a value of unknown form");
    }
    return p;
}

} // namespace

bool RestoreEntry::operator==(const RestoreEntry& other) const
{
    auto sameProperties = [](const pst::PropertyList& a, const pst::PropertyList& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].tag != b[i].tag || a[i].value != b[i].value || a[i].name != b[i].name) return false;
        return true;
    };
    return sourcePosition == other.sourcePosition && place == other.place &&
           savedAsMessageFile == other.savedAsMessageFile && replacement == other.replacement && size == other.size &&
           sha256 == other.sha256 && backupPath == other.backupPath && entryName == other.entryName &&
           sameProperties(properties, other.properties);
}

const pst::PropertyName& RestoreRecordName()
{
    static const pst::PropertyName name{kPropertySet, true, 0, u"PellicorRestoreRecord"};
    return name;
}

pst::Bytes EncodeRestoreRecord(const std::vector<RestoreEntry>& entries)
{
    if (entries.size() > 0xFFFF) throw std::length_error("too many attachments for a restore record");
    pst::Bytes out;
    pst::appendU16(out, kRestoreRecordVersion);
    pst::appendU16(out, static_cast<uint16_t>(entries.size()));
    for (const RestoreEntry& e : entries) {
        pst::appendU32(out, e.sourcePosition);
        pst::appendU8(out, static_cast<uint8_t>(e.place));
        pst::appendU8(out, e.savedAsMessageFile ? 1 : 0);
        pst::appendU32(out, static_cast<uint32_t>(e.replacement));
        pst::appendU64(out, e.size);
        pst::appendBytes(out, e.sha256);
        appendText(out, e.backupPath);
        appendText(out, e.entryName);
        if (e.properties.size() > 0xFFFF) throw std::length_error("too many attachment properties");
        pst::appendU16(out, static_cast<uint16_t>(e.properties.size()));
        for (size_t i = 0; i < e.properties.size(); ++i) appendProperty(out, e.properties[i], e.properties, i);
    }
    return out;
}

std::vector<RestoreEntry> DecodeRestoreRecord(pst::ByteView record)
{
    Reader in{record};
    const uint16_t version = in.u16();
    if (version != kRestoreRecordVersion)
        throw pst::FormatError("restore record of version " + std::to_string(version) + ", which this version cannot read");
    std::vector<RestoreEntry> entries(in.u16());
    for (RestoreEntry& e : entries) {
        e.sourcePosition = in.u32();
        const uint8_t place = in.u8();
        if (place != 1 && place != 2) throw pst::FormatError("restore record: unknown place " + std::to_string(place));
        e.place = static_cast<RestoreEntry::Place>(place);
        e.savedAsMessageFile = (in.u8() & 1) != 0;
        e.replacement = static_cast<int32_t>(in.u32());
        e.size = in.u64();
        const pst::ByteView digest = in.bytes(32);
        std::copy(digest.begin(), digest.end(), e.sha256.begin());
        e.backupPath = in.text();
        e.entryName = in.text();
        const uint16_t count = in.u16();
        for (uint16_t i = 0; i < count; ++i) e.properties.push_back(readProperty(in, e.properties));
    }
    if (in.at != record.size()) throw pst::FormatError("restore record: bytes after its last entry");
    return entries;
}

bool IsRestoreRecord(const pst::Property& p)
{
    return p.id() >= 0x8000 && p.name && *p.name == RestoreRecordName();
}

std::optional<std::vector<RestoreEntry>> FindRestoreRecord(const pst::PropertyList& messageProperties)
{
    for (const pst::Property& p : messageProperties)
        if (IsRestoreRecord(p) && p.type() == pst::PropType::Binary) return DecodeRestoreRecord(pst::propertyBytes(p));
    return std::nullopt;
}

namespace {
// A path below storeFolder as relative to it; another kept whole.
std::string PathFromStore(const std::string& storeFolder, const std::string& path)
{
    const std::string prefix = storeFolder == "/" ? storeFolder : storeFolder + "/";
    return !storeFolder.empty() && path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}
} // namespace

RestoreEntry BackupRestoreEntry(const std::string& storeFolder, const std::shared_ptr<const OutputFolder>& folder,
                                const std::string& path, bool savedAsMessageFile)
{
    RestoreEntry entry;
    entry.place = RestoreEntry::Place::BackupFile;
    entry.savedAsMessageFile = savedAsMessageFile;
    const size_t slash = path.find_last_of('/');
    const FileDigest digest = folder && folder->usable() && slash != std::string::npos
                                  ? DigestOfFileAt(folder->fd(), path.substr(slash + 1), path)
                                  : DigestOfFileAt(AT_FDCWD, path, path);
    entry.size = digest.size;
    entry.sha256 = digest.sha256;
    entry.backupPath = PathFromStore(storeFolder, path);
    return entry;
}

RestoreEntry ArchiveRestoreEntry(const std::string& storeFolder, const std::string& entryName,
                                 const std::array<uint8_t, 32>& sha256, uint64_t size, const std::string& backupPath,
                                 bool savedAsMessageFile)
{
    RestoreEntry entry;
    entry.place = RestoreEntry::Place::ArchiveEntry;
    entry.savedAsMessageFile = savedAsMessageFile;
    entry.entryName = entryName;
    entry.sha256 = sha256;
    entry.size = size;
    if (!backupPath.empty()) entry.backupPath = PathFromStore(storeFolder, backupPath);
    return entry;
}

size_t RestoreEntryBytes(const pst::PropertyList& attachmentProperties, size_t backupPathBytes, size_t entryNameBytes)
{
    RestoreEntry entry;
    entry.properties = KeptAttachmentProperties(attachmentProperties);
    entry.backupPath.assign(std::min<size_t>(backupPathBytes, 0xFFFF), 'x');
    entry.entryName.assign(std::min<size_t>(entryNameBytes, 0xFFFF), 'x');
    return EncodeRestoreRecord({entry}).size() - 4;  // less the record's own header
}

pst::PropertyList KeptAttachmentProperties(const pst::PropertyList& attachmentProperties)
{
    pst::PropertyList kept;
    for (const pst::Property& p : attachmentProperties) {
        if (p.id() == pst::tagId(0x37010102)) continue;  // the content, in whatever form
        if (p.tag == 0x0E200003) continue;                // its size, which the writer works out
        if (p.size() > kKeptValueLimit) continue;
        pst::Property copy;
        copy.tag = p.tag;
        copy.value = pst::propertyBytes(p);
        copy.name = p.name;
        kept.push_back(std::move(copy));
    }
    return kept;
}

} // namespace mailstore
