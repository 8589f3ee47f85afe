/*
 * Serializes ZIP records field by field into new byte buffers and keeps no state between calls.
 * The extra field is built before the header around it, because the header states its length ahead
 * of the name. The entry's zip64 flag sets the width of the sizes in the local header, the data
 * descriptor and the central header alike, so it must not change between those calls. The entry's
 * offset and the directory's totals are instead tested against a limit when they are written.
 */
#include "attachments/zip_records.h"

#include <algorithm>
#include <limits>

namespace attachments {

namespace {

// A time in 2040 such as 2208988800 becomes 2147483647 instead of wrapping to a negative date.
uint32_t UnixSeconds32(int64_t seconds)
{
    // The field is a signed 32-bit count; times beyond it are held at its ends.
    const int64_t held = std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max());
    // Going through int32_t keeps the two's complement bits, so one second before 1970 is stored
    // as 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<int32_t>(held));
}

// Gives the marker 0xFFFFFFFF for a value that has to move to a ZIP64 field. Callers test the
// result for that marker, so a real value of exactly 0xFFFFFFFF must move too, which the default
// limit ensures. A limit above it would let the cast drop high bits.
uint32_t Field32(uint64_t value, uint64_t limit)
{
    return value >= limit ? 0xFFFFFFFF : static_cast<uint32_t>(value);
}

void AppendExtendedTimestamp(pst::Bytes& out, const ZipEntryRecord& entry, bool local)
{
    pst::appendU16(out, kExtendedTimestampExtraId);
    // The local form holds the flag byte and three 4-byte times, 1 + 12 = 13 bytes; the central
    // form has only the modification time, 1 + 4 = 5. The flag byte is 7 in both because the
    // central copy describes the times in the local one.
    pst::appendU16(out, local ? 13 : 5);
    pst::appendU8(out, 7);   // modification, access and creation times present
    pst::appendU32(out, UnixSeconds32(entry.modificationTime));
    if (local) {
        pst::appendU32(out, UnixSeconds32(entry.accessTime));
        pst::appendU32(out, UnixSeconds32(entry.creationTime));
    }
}

bool UsesDataDescriptor(const ZipEntryRecord& entry) { return (entry.flags & kFlagDataDescriptor) != 0; }

} // namespace

pst::Bytes LocalHeader(const ZipEntryRecord& entry)
{
    // Values already in the entry are ignored in descriptor mode, so the header is the same before
    // and after the data is written.
    const bool later = UsesDataDescriptor(entry);
    const uint32_t crc = later ? 0 : entry.crc;
    const uint64_t compressed = later ? 0 : entry.compressedSize;
    const uint64_t uncompressed = later ? 0 : entry.uncompressedSize;

    pst::Bytes extra;
    if (entry.zip64) {
        pst::appendU16(extra, kZip64ExtraId);
        // Two 8-byte sizes. A local header's ZIP64 field must hold both, uncompressed first, which
        // is the reverse of the order in the header itself.
        pst::appendU16(extra, 16);
        pst::appendU64(extra, uncompressed);
        pst::appendU64(extra, compressed);
    }
    AppendExtendedTimestamp(extra, entry, true);

    pst::Bytes out;
    pst::appendU32(out, kLocalHeaderSignature);
    pst::appendU16(out, entry.zip64 ? kZipVersionNeededZip64 : kZipVersionNeeded);
    pst::appendU16(out, entry.flags);
    pst::appendU16(out, entry.method);
    pst::appendU16(out, entry.dosTime);
    pst::appendU16(out, entry.dosDate);
    pst::appendU32(out, crc);
    // Without zip64 the cast keeps only the low 32 bits, so the caller must set the flag for any
    // entry whose sizes may not fit.
    pst::appendU32(out, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(compressed));
    pst::appendU32(out, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(uncompressed));
    // Both lengths are 16-bit fields, so a name may have at most 65535 bytes.
    pst::appendU16(out, static_cast<uint16_t>(entry.name.size()));
    pst::appendU16(out, static_cast<uint16_t>(extra.size()));
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    pst::appendBytes(out, extra);
    return out;
}

pst::Bytes DataDescriptor(const ZipEntryRecord& entry)
{
    pst::Bytes out;
    pst::appendU32(out, kDataDescriptorSignature);
    pst::appendU32(out, entry.crc);
    // A reader learns the width of these sizes from the ZIP64 field of the local header, so both
    // must follow the same flag.
    if (entry.zip64) {
        pst::appendU64(out, entry.compressedSize);
        pst::appendU64(out, entry.uncompressedSize);
    } else {
        pst::appendU32(out, static_cast<uint32_t>(entry.compressedSize));
        pst::appendU32(out, static_cast<uint32_t>(entry.uncompressedSize));
    }
    return out;
}

pst::Bytes CentralHeader(const ZipEntryRecord& entry, uint64_t limit)
{
    // A ZIP64 entry moves both sizes to the extra field; an offset is moved
    // whenever it does not fit.
    const uint32_t uncompressed = entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(entry.uncompressedSize);
    const uint32_t compressed = entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(entry.compressedSize);
    const uint32_t offset = Field32(entry.localHeaderOffset, limit);

    pst::Bytes extra;
    // The field holds only what was moved: 8 bytes for the offset alone, 16 for the sizes, 24 for
    // all three. Readers match the values to the marked header fields by position, so the order
    // must stay uncompressed, compressed, offset.
    if (entry.zip64 || offset == 0xFFFFFFFF) {
        pst::Bytes values;
        if (entry.zip64) {
            pst::appendU64(values, entry.uncompressedSize);
            pst::appendU64(values, entry.compressedSize);
        }
        if (offset == 0xFFFFFFFF) pst::appendU64(values, entry.localHeaderOffset);
        pst::appendU16(extra, kZip64ExtraId);
        pst::appendU16(extra, static_cast<uint16_t>(values.size()));
        pst::appendBytes(extra, values);
    }
    AppendExtendedTimestamp(extra, entry, false);
    // An offset past the limit raises the version here even when the entry's own local header asks
    // only for the lower one.
    const bool zip64 = entry.zip64 || offset == 0xFFFFFFFF;

    pst::Bytes out;
    pst::appendU32(out, kCentralHeaderSignature);
    pst::appendU16(out, kZipVersionMadeBy);
    pst::appendU16(out, zip64 ? kZipVersionNeededZip64 : kZipVersionNeeded);
    pst::appendU16(out, entry.flags);
    pst::appendU16(out, entry.method);
    pst::appendU16(out, entry.dosTime);
    pst::appendU16(out, entry.dosDate);
    // CRC and sizes are the real ones here, even when the data descriptor flag left them zero in
    // the local header.
    pst::appendU32(out, entry.crc);
    pst::appendU32(out, compressed);
    pst::appendU32(out, uncompressed);
    pst::appendU16(out, static_cast<uint16_t>(entry.name.size()));
    pst::appendU16(out, static_cast<uint16_t>(extra.size()));
    pst::appendU16(out, 0);   // comment length
    pst::appendU16(out, 0);   // disk number start
    pst::appendU16(out, 0);   // internal attributes
    pst::appendU32(out, entry.externalAttributes);
    pst::appendU32(out, offset);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    pst::appendBytes(out, extra);
    return out;
}

pst::Bytes EndRecords(uint64_t entryCount, uint64_t directoryOffset, uint64_t directorySize, uint64_t limit)
{
    const uint32_t offset = Field32(directoryOffset, limit);
    const uint32_t size = Field32(directorySize, limit);
    // 65535 is the marker for the count, so exactly 65535 entries already bring in the ZIP64
    // records, and 70000 entries are written as 65535 here and in full there.
    const uint16_t count = static_cast<uint16_t>(std::min<uint64_t>(entryCount, 0xFFFF));

    pst::Bytes out;
    if (offset == 0xFFFFFFFF || size == 0xFFFFFFFF || count == 0xFFFF) {
        // The ZIP64 end record starts where the directory ends, so the returned bytes must be
        // written directly after the directory.
        const uint64_t zip64EndOffset = directoryOffset + directorySize;
        pst::appendU32(out, kZip64EndSignature);
        // Counted after the signature and this field itself: 2 + 2 + 4 + 4 + 4 × 8 = 44.
        pst::appendU64(out, 44);   // size of the rest of this record
        pst::appendU16(out, kZipVersionMadeBy);
        pst::appendU16(out, kZipVersionNeededZip64);
        pst::appendU32(out, 0);   // this disk
        pst::appendU32(out, 0);   // disk of the central directory
        pst::appendU64(out, entryCount);
        pst::appendU64(out, entryCount);
        pst::appendU64(out, directorySize);
        pst::appendU64(out, directoryOffset);

        pst::appendU32(out, kZip64LocatorSignature);
        pst::appendU32(out, 0);   // disk of the ZIP64 end record
        pst::appendU64(out, zip64EndOffset);
        pst::appendU32(out, 1);   // disks in all
    }
    // This record comes last in either case, since readers search for it from the end of the file.
    // Values that fit are given here even when ZIP64 records precede it.
    pst::appendU32(out, kEndSignature);
    pst::appendU16(out, 0);   // this disk
    pst::appendU16(out, 0);   // disk of the central directory
    pst::appendU16(out, count);
    pst::appendU16(out, count);
    pst::appendU32(out, size);
    pst::appendU32(out, offset);
    pst::appendU16(out, 0);   // comment length
    return out;
}

} // namespace attachments
