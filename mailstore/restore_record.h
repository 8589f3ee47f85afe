#pragma once
// What a run writes into a smaller message so that its treated attachments
// can be put back: one entry per attachment taken out, saying where its
// content went, the content's SHA-256 and size, and the attachment object's
// properties as they were. It is a named property of the message in our own
// property set, so every reader that does not know it reads the message as
// before, and it travels with the file whatever the file is called.
//
// The record (all numbers little-endian):
//   u16 version (1), u16 entry count, then per entry:
//   u32 source position, u8 place, u8 flags (1: saved as a .msg file),
//   i32 index of the replacing attachment in the smaller message (-1: none),
//   u64 content size, 32 bytes SHA-256,
//   u16 + UTF-8 backup path (relative to the PST's folder, "/" between levels),
//   u16 + UTF-8 archive entry name,
//   u16 property count, then per property: u32 tag, u8 name kind (0 none,
//   1 numeric, 2 string), [16 bytes GUID, u32 lid | u16 + UTF-16LE name],
//   u8 value form, then: 0 u32 + the value's bytes; 1 u16 + a Unicode value
//   as UTF-8; 2 u16 index of an earlier property of the entry with this value.
#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pst/io/bytes.h"
#include "pst/ltp/property.h"

namespace mailstore {

class OutputFolder;

// The name of the message property that holds the record (PT_BINARY).
const pst::PropertyName& RestoreRecordName();

struct RestoreEntry {
    enum class Place : uint8_t {
        BackupFile = 1,    // a file of the backup tree
        ArchiveEntry = 2,  // the entry of the archive that replaced it
    };
    uint32_t sourcePosition = 0;  // its place among the source item's attachments, from 0
    Place place = Place::BackupFile;
    bool savedAsMessageFile = false;  // an embedded message, saved as a .msg file
    int32_t replacement = -1;         // the note or archive in its place, by index in the smaller message
    uint64_t size = 0;
    std::array<uint8_t, 32> sha256{};
    std::string backupPath;  // Place::BackupFile (or a backup kept beside an archive)
    std::string entryName;   // Place::ArchiveEntry
    pst::PropertyList properties;  // inline values only, the content left out

    bool operator==(const RestoreEntry&) const;
};

inline constexpr uint16_t kRestoreRecordVersion = 1;

pst::Bytes EncodeRestoreRecord(const std::vector<RestoreEntry>& entries);
// Throws pst::FormatError when the record is damaged or of a later version.
std::vector<RestoreEntry> DecodeRestoreRecord(pst::ByteView record);

// The record property of a message's properties; nullopt when it has none.
std::optional<std::vector<RestoreEntry>> FindRestoreRecord(const pst::PropertyList& messageProperties);
// Whether p is the record property.
bool IsRestoreRecord(const pst::Property& p);

// The entry for an attachment saved as the backup file at path (absolute),
// its digest and size taken of that file in folder (held open, so that a
// folder renamed meanwhile is still read), its path kept relative to
// storeFolder (the new PST's folder; kept whole when outside it). Throws
// pst::IoError when the file cannot be read.
RestoreEntry BackupRestoreEntry(const std::string& storeFolder, const std::shared_ptr<const OutputFolder>& folder,
                                const std::string& path, bool savedAsMessageFile);

// The entry for an attachment whose content is the one entry entryName of
// the archive that takes its place, of that SHA-256 and size; backupPath
// (absolute, or empty) is the backup a run kept beside the archive.
RestoreEntry ArchiveRestoreEntry(const std::string& storeFolder, const std::string& entryName,
                                 const std::array<uint8_t, 32>& sha256, uint64_t size, const std::string& backupPath,
                                 bool savedAsMessageFile);

// Bytes an entry adds to its message's record, for an attachment of these
// properties whose backup path and archive entry name take these bytes (for
// a size estimate).
size_t RestoreEntryBytes(const pst::PropertyList& attachmentProperties, size_t backupPathBytes,
                         size_t entryNameBytes = 0);

// The attachment properties an entry keeps: all but the content, the size
// the writer works out, and values too large to be worth a record (beyond
// kKeptValueLimit).
inline constexpr size_t kKeptValueLimit = 1 << 20;
pst::PropertyList KeptAttachmentProperties(const pst::PropertyList& attachmentProperties);

} // namespace mailstore
