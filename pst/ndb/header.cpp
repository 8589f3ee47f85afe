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
    if (file.size() < kAnsiLayout.headerSize) {
        if (file.size() >= 4) {
            std::array<uint8_t, 4> magic{};
            file.readAt(0, magic, "header");
            if (readU32(magic, 0) != kHeaderMagic) fail(ErrorCode::NotPst, "not a PST file (bad magic)", ErrorPlace::file(0));
        }
        fail(ErrorCode::Truncated, "truncated: the file has " + std::to_string(file.size()) + " bytes, too few for a PST header",
             ErrorPlace::file(file.size()));
    }
    std::array<uint8_t, kUnicodeLayout.headerSize> buf{};
    size_t n = file.size() >= buf.size() ? buf.size() : kAnsiLayout.headerSize;
    file.readAt(0, std::span<uint8_t>(buf.data(), n), "header");
    ByteView h(buf.data(), n);

    if (readU32(h, 0) != kHeaderMagic) fail(ErrorCode::NotPst, "not a PST file (bad magic)", ErrorPlace::file(0));
    uint16_t client = readU16(h, kUnicodeLayout.magicClientAt);
    if (client == kMagicClientOst) fail(ErrorCode::NotPst, "not a PST file (an offline store, OST)", ErrorPlace::file(kUnicodeLayout.magicClientAt));
    if (client != kMagicClientPst) fail(ErrorCode::NotPst, "not a PST file (bad client magic " + hex(client) + ")", ErrorPlace::file(kUnicodeLayout.magicClientAt));

    Header hd;
    hd.version = readU16(h, kUnicodeLayout.versionAt);
    if (hd.version == 14 || hd.version == 15) hd.format = Format::Ansi;
    else if (hd.version == 21 || hd.version == 23) hd.format = Format::Unicode;
    else if (hd.version == 36) fail(ErrorCode::Unsupported, "unsupported PST version 36 (4 KiB pages, as used by offline stores)", ErrorPlace::file(kUnicodeLayout.versionAt));
    else if (hd.version == 37) fail(ErrorCode::Unsupported, "unsupported PST version 37 (protected store)", ErrorPlace::file(kUnicodeLayout.versionAt));
    else fail(ErrorCode::Unsupported, "unsupported PST version " + std::to_string(hd.version), ErrorPlace::file(kUnicodeLayout.versionAt));
    const Layout& l = hd.layout();

    if (kCheckSums && crc32Pst(h.subspan(l.crcPartialFrom, l.crcPartialBytes)) != readU32(h, l.crcPartialAt))
        fail(ErrorCode::BadCrc, "damaged header: partial CRC mismatch at offset 0x4", ErrorPlace::file(l.crcPartialAt));
    if (n < l.headerSize) fail(ErrorCode::Truncated, "truncated: the file has " + std::to_string(file.size()) + " bytes, too few for a Unicode header",
                                 ErrorPlace::file(file.size()));
    if (kCheckSums && l.crcFullBytes != 0 && crc32Pst(h.subspan(l.crcPartialFrom, l.crcFullBytes)) != readU32(h, l.crcFullAt))
        fail(ErrorCode::BadCrc, "damaged header: full CRC mismatch at offset 0x20C", ErrorPlace::file(l.crcFullAt));
    hd.fileEof = l.readId(h, l.fileEofAt());
    hd.nbtRoot = {l.readId(h, l.nbtRootAt()), l.readId(h, l.nbtRootAt() + l.idSize)};
    hd.bbtRoot = {l.readId(h, l.bbtRootAt()), l.readId(h, l.bbtRootAt() + l.idSize)};
    const size_t sentinelAt = l.sentinelAt, cryptAt = l.cryptMethodAt;
    if (h[sentinelAt] != kHeaderSentinel) fail(ErrorCode::BadValue, "damaged header: bad sentinel " + atOffset(sentinelAt), ErrorPlace::file(sentinelAt));
    switch (h[cryptAt]) {
    case 0: hd.crypt = CryptMethod::None; break;
    case 1: hd.crypt = CryptMethod::Permute; break;
    case 2: hd.crypt = CryptMethod::Cyclic; break;
    case 0x10: fail(ErrorCode::Unsupported, "unsupported encryption (protected store)", ErrorPlace::file(cryptAt));
    default: fail(ErrorCode::BadValue, "damaged header: unknown encryption " + hex(h[cryptAt]) + " " + atOffset(cryptAt), ErrorPlace::file(cryptAt));
    }
    if (hd.fileEof > file.size())
        fail(ErrorCode::Truncated, "truncated: the header says the file ends at " + hex(hd.fileEof) + " but it has " + hex(file.size()) + " bytes",
             ErrorPlace::file(l.fileEofAt()));
    return hd;
}

} // namespace pst
