#include "pst/ndb/header.h"

#include <array>

#include "pst/io/bytes.h"
#include "pst/io/crc.h"

namespace pst {

namespace {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kCheckSums = false;  // let mutated headers through to the parsers
#else
constexpr bool kCheckSums = true;
#endif
} // namespace

Header readHeader(RandomAccessFile& file)
{
    if (file.size() < 512) {
        if (file.size() >= 4) {
            std::array<uint8_t, 4> magic{};
            file.readAt(0, magic, "header");
            if (readU32(magic, 0) != 0x4E444221) fail("not a PST file (bad magic)");
        }
        fail("truncated: the file has " + std::to_string(file.size()) + " bytes, too few for a PST header");
    }
    std::array<uint8_t, 564> buf{};
    size_t n = file.size() >= buf.size() ? buf.size() : 512;
    file.readAt(0, std::span<uint8_t>(buf.data(), n), "header");
    ByteView h(buf.data(), n);

    if (readU32(h, 0) != 0x4E444221) fail("not a PST file (bad magic)");
    uint16_t client = readU16(h, 8);
    if (client == 0x4F53) fail("not a PST file (an offline store, OST)");
    if (client != 0x4D53) fail("not a PST file (bad client magic " + hex(client) + ")");

    Header hd;
    hd.version = readU16(h, 10);
    if (hd.version == 14 || hd.version == 15) hd.format = Format::Ansi;
    else if (hd.version == 21 || hd.version == 23) hd.format = Format::Unicode;
    else if (hd.version == 36) fail("unsupported PST version 36 (4 KiB pages, as used by offline stores)");
    else if (hd.version == 37) fail("unsupported PST version 37 (protected store)");
    else fail("unsupported PST version " + std::to_string(hd.version));

    if (kCheckSums && crc32Pst(h.subspan(8, 471)) != readU32(h, 4)) fail("damaged header: partial CRC mismatch at offset 0x4");

    size_t sentinelAt, cryptAt;
    if (hd.unicode()) {
        if (n < 564) fail("truncated: the file has " + std::to_string(file.size()) + " bytes, too few for a Unicode header");
        if (kCheckSums && crc32Pst(h.subspan(8, 516)) != readU32(h, 524)) fail("damaged header: full CRC mismatch at offset 0x20C");
        hd.fileEof = readU64(h, 184);
        hd.nbtRoot = {readU64(h, 216), readU64(h, 224)};
        hd.bbtRoot = {readU64(h, 232), readU64(h, 240)};
        sentinelAt = 512;
        cryptAt = 513;
    } else {
        hd.fileEof = readU32(h, 168);
        hd.nbtRoot = {readU32(h, 184), readU32(h, 188)};
        hd.bbtRoot = {readU32(h, 192), readU32(h, 196)};
        sentinelAt = 460;
        cryptAt = 461;
    }
    if (h[sentinelAt] != 0x80) fail("damaged header: bad sentinel " + atOffset(sentinelAt));
    switch (h[cryptAt]) {
    case 0: hd.crypt = CryptMethod::None; break;
    case 1: hd.crypt = CryptMethod::Permute; break;
    case 2: hd.crypt = CryptMethod::Cyclic; break;
    case 0x10: fail("unsupported encryption (protected store)");
    default: fail("damaged header: unknown encryption " + hex(h[cryptAt]) + " " + atOffset(cryptAt));
    }
    if (hd.fileEof > file.size())
        fail("truncated: the header says the file ends at " + hex(hd.fileEof) + " but it has " + hex(file.size()) + " bytes");
    return hd;
}

} // namespace pst
