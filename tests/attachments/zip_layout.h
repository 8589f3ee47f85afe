/*
 * Parses a ZIP archive held in memory into plain structs, so that a test can compare single
 * fields. ReadLayout starts at the fixed-size end record in the last 22 bytes, takes the directory
 * offset from there or from the ZIP64 end record, and reads the central header at that offset and
 * the local header at offset 0. Extra fields are kept as raw bytes, which ExtraBlock searches by
 * id. A wrong signature ends the parse with std::runtime_error.
 */
#pragma once
// Reads the records of a one-entry archive field by field, for tests that
// check the bytes the writer produced.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pst/io/bytes.h"

namespace attachments_test {

struct ZipHeader {
    uint16_t versionMadeBy = 0;   // central header only
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    // Sizes and offsets hold what the 32-bit fields say. For a ZIP64 entry the 64-bit values have
    // to be taken from extra; nothing here merges them in.
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    std::string name;
    std::vector<uint8_t> extra;
    uint32_t externalAttributes = 0;   // central header only
    uint32_t localHeaderOffset = 0;    // central header only
    size_t end = 0;                    // offset just after the record
};

struct ZipLayout {
    ZipHeader local;
    ZipHeader central;
    uint16_t entryCount = 0;
    uint32_t directorySize = 0;
    uint32_t directoryOffset = 0;
    bool hasZip64End = false;
    uint64_t zip64DirectoryOffset = 0;
};

inline ZipHeader ReadLocalHeader(pst::ByteView d, size_t at)
{
    ZipHeader h;
    if (pst::readU32(d, at) != 0x04034B50) throw std::runtime_error("no local header signature");
    h.versionNeeded = pst::readU16(d, at + 4);
    h.flags = pst::readU16(d, at + 6);
    h.method = pst::readU16(d, at + 8);
    h.dosTime = pst::readU16(d, at + 10);
    h.dosDate = pst::readU16(d, at + 12);
    h.crc = pst::readU32(d, at + 14);
    h.compressedSize = pst::readU32(d, at + 18);
    h.uncompressedSize = pst::readU32(d, at + 22);
    const uint16_t nameLength = pst::readU16(d, at + 26);
    const uint16_t extraLength = pst::readU16(d, at + 28);
    // Name and extra field follow the 30 fixed bytes. With at = 0, a 10-byte name and 20 extra
    // bytes, the extra field starts at 40 and end is 60, where the entry's data begins.
    const auto name = pst::subView(d, at + 30, nameLength);
    h.name.assign(name.begin(), name.end());
    const auto extra = pst::subView(d, at + 30 + nameLength, extraLength);
    h.extra.assign(extra.begin(), extra.end());
    h.end = at + 30 + nameLength + extraLength;
    return h;
}

inline ZipHeader ReadCentralHeader(pst::ByteView d, size_t at)
{
    ZipHeader h;
    if (pst::readU32(d, at) != 0x02014B50) throw std::runtime_error("no central header signature");
    h.versionMadeBy = pst::readU16(d, at + 4);
    h.versionNeeded = pst::readU16(d, at + 6);
    h.flags = pst::readU16(d, at + 8);
    h.method = pst::readU16(d, at + 10);
    h.dosTime = pst::readU16(d, at + 12);
    h.dosDate = pst::readU16(d, at + 14);
    h.crc = pst::readU32(d, at + 16);
    h.compressedSize = pst::readU32(d, at + 20);
    h.uncompressedSize = pst::readU32(d, at + 24);
    const uint16_t nameLength = pst::readU16(d, at + 28);
    const uint16_t extraLength = pst::readU16(d, at + 30);
    const uint16_t commentLength = pst::readU16(d, at + 32);
    // The two fields at 34 and 36, disk number and internal attributes, are passed over, hence the
    // jump from 32 to 38.
    h.externalAttributes = pst::readU32(d, at + 38);
    h.localHeaderOffset = pst::readU32(d, at + 42);
    const auto name = pst::subView(d, at + 46, nameLength);
    h.name.assign(name.begin(), name.end());
    const auto extra = pst::subView(d, at + 46 + nameLength, extraLength);
    h.extra.assign(extra.begin(), extra.end());
    // The entry comment is not kept, but its length counts, so that end is where the next
    // directory record starts.
    h.end = at + 46 + nameLength + extraLength + commentLength;
    return h;
}

// An archive with exactly one entry, no comment, as the writer makes it.
inline ZipLayout ReadLayout(const std::vector<uint8_t>& bytes)
{
    const pst::ByteView d(bytes);
    ZipLayout z;
    // Keeps the unsigned subtraction below from wrapping round.
    if (bytes.size() < 22) throw std::runtime_error("archive too short");
    const size_t end = bytes.size() - 22;
    if (pst::readU32(d, end) != 0x06054B50) throw std::runtime_error("no end record at the end");
    z.entryCount = pst::readU16(d, end + 10);
    z.directorySize = pst::readU32(d, end + 12);
    z.directoryOffset = pst::readU32(d, end + 16);
    // A separate 64-bit copy, so that z.directoryOffset still shows the raw 32-bit field when the
    // ZIP64 value takes over.
    uint64_t directoryOffset = z.directoryOffset;
    // The ZIP64 locator is 20 bytes long and sits directly before the end record. Its field at 8
    // leads to the ZIP64 end record, which has the directory offset at 48.
    if (end >= 20 && pst::readU32(d, end - 20) == 0x07064B50) {
        const uint64_t zip64End = pst::readU64(d, end - 20 + 8);
        if (pst::readU32(d, zip64End) != 0x06064B50) throw std::runtime_error("bad ZIP64 end record");
        z.hasZip64End = true;
        z.zip64DirectoryOffset = pst::readU64(d, zip64End + 48);
        directoryOffset = z.zip64DirectoryOffset;
    }
    // Without entries there are no headers to read, so local and central keep their defaults.
    if (z.entryCount == 0) return z;
    z.local = ReadLocalHeader(d, 0);
    z.central = ReadCentralHeader(d, directoryOffset);
    return z;
}

// The data of the extra field block with this id, if present.
inline std::optional<std::vector<uint8_t>> ExtraBlock(const std::vector<uint8_t>& extra, uint16_t id)
{
    const pst::ByteView d(extra);
    // Each block is a 4-byte head (id, size) and then its data: a block with 7 data bytes moves on
    // by 11. Fewer than four bytes left over end the search, and the first block with the id wins.
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint16_t blockId = pst::readU16(d, at);
        const uint16_t size = pst::readU16(d, at + 2);
        const auto data = pst::subView(d, at + 4, size);
        if (blockId == id) return std::vector<uint8_t>(data.begin(), data.end());
        at += 4 + size;
    }
    return std::nullopt;
}

} // namespace attachments_test
