#pragma once
// Byte layouts of the ZIP records this system writes (PKWARE APPNOTE):
// local file header, data descriptor, central directory header, and the end
// records. All fields are little-endian.
#include <cstdint>
#include <string>

#include "pst/io/bytes.h"

namespace attachments {

inline constexpr uint16_t kZipVersionMadeBy = 0x0B17;
inline constexpr uint16_t kZipVersionNeeded = 20;
inline constexpr uint16_t kZipVersionNeededZip64 = 45;   // ZIP64 records require it

inline constexpr uint16_t kFlagEncrypted = 1 << 0;
inline constexpr uint16_t kFlagMaximumCompression = 1 << 1;   // deflate options bits 2:1 = 01
inline constexpr uint16_t kFlagDataDescriptor = 1 << 3;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

inline constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kEndSignature = 0x06054B50;
inline constexpr uint32_t kZip64EndSignature = 0x06064B50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kExtendedTimestampExtraId = 0x5455;

// Sizes and offsets at or above this need ZIP64 records.
inline constexpr uint64_t kZip64Limit = 0xFFFFFFFF;

// One entry as the headers describe it.
struct ZipEntryRecord {
    std::string name;               // bytes as written
    uint16_t flags = 0;
    uint16_t method = kMethodDeflated;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;    // with the 12-byte encryption header
    uint64_t uncompressedSize = 0;
    int64_t modificationTime = 0;
    int64_t accessTime = 0;
    int64_t creationTime = 0;
    uint32_t externalAttributes = 0;
    uint64_t localHeaderOffset = 0;
    bool zip64 = false;             // decided before the local header is written
};

// The local header. With the data descriptor flag, CRC and sizes are zero
// (they follow the data); a ZIP64 entry keeps its sizes in the ZIP64 extra
// field and 0xFFFFFFFF in the header fields. The length never depends on the
// CRC or sizes, so the header can be rewritten in place.
pst::Bytes LocalHeader(const ZipEntryRecord& entry);

// The data descriptor: signature, CRC and sizes (16 bytes; 24 with ZIP64 sizes).
pst::Bytes DataDescriptor(const ZipEntryRecord& entry);

// The central directory header. `limit` is the size or offset from which a
// value is moved into the ZIP64 extra field (kZip64Limit but in tests).
pst::Bytes CentralHeader(const ZipEntryRecord& entry, uint64_t limit = kZip64Limit);

// The end of central directory record, preceded by the ZIP64 end record and
// its locator when the directory's size or offset reach `limit`.
pst::Bytes EndRecords(uint64_t entryCount, uint64_t directoryOffset, uint64_t directorySize,
                      uint64_t limit = kZip64Limit);

} // namespace attachments
