// Header pass: magic, versions, CRCs, root fields and file size.
#include <algorithm>

#include "pst/check/check_context.h"
#include "pst/io/crc.h"
#include "pst/io/error.h"

namespace pst::check {

namespace {

void readRoot(CheckContext& ctx, ByteView h, size_t at)
{
    const Layout& l = ctx.layout;
    HeaderInfo& hi = ctx.header;
    const size_t w = l.idSize;
    size_t p = at + 4;  // dwReserved
    hi.ibFileEof = l.readId(h, p);
    p += w;
    hi.ibAMapLast = l.readId(h, p);
    p += w;
    hi.cbAMapFree = l.readId(h, p);
    p += w;
    hi.cbPMapFree = l.readId(h, p);
    p += w;
    hi.nbtRoot.bid = l.readId(h, p);
    hi.nbtRoot.ib = l.readId(h, p + w);
    p += 2 * w;
    hi.bbtRoot.bid = l.readId(h, p);
    hi.bbtRoot.ib = l.readId(h, p + w);
    p += 2 * w;
    hi.fAMapValid = readU8(h, p);
}

// Magic, client magic and version; sets the layout. False when the rest
// of the file cannot be read with any layout.
bool identifyFormat(CheckContext& ctx, ByteView h)
{
    Report& r = ctx.report;
    if (readU32(h, 0) != kHeaderMagic) {
        r.error("header: magic at offset 0 is " + hex(readU32(h, 0)) + ", not \"!BDN\" (not a PST file)");
        return false;
    }
    const uint16_t magicClient = readU16(h, 8);
    if (magicClient == kMagicClientOst)
        r.error("header: wMagicClient 0x4F53 marks an OST file, not a PST");
    else if (magicClient != kMagicClientPst)
        r.error("header: wMagicClient at offset 8 is " + hex(magicClient) + ", expected 0x4D53");

    ctx.header.wVer = readU16(h, 10);
    const uint16_t ver = ctx.header.wVer;
    bool unicode;
    if (ver == 14 || ver == 15)
        unicode = false;
    else if (ver == 23)
        unicode = true;
    else {
        r.error("header: wVer " + std::to_string(ver) +
                " is not a PST format this checker knows (14/15 ANSI, 23 Unicode)");
        return false;
    }
    ctx.layout = Layout::make(unicode);
    if (h.size() < ctx.layout.headerSize) {
        r.error("header: file is " + std::to_string(ctx.file.size()) + " bytes, too small for a 564-byte Unicode header");
        return false;
    }
    return true;
}

void checkCrcs(CheckContext& ctx, ByteView h)
{
    const Layout& l = ctx.layout;
    const uint32_t crcPartial = crc32Pst(subView(h, l.crcPartialFrom, l.crcPartialBytes));
    if (readU32(h, l.crcPartialAt) != crcPartial)
        ctx.report.error("header: dwCRCPartial at offset 4 is " + hex(readU32(h, l.crcPartialAt)) + ", computed " + hex(crcPartial));
    if (l.crcFullBytes != 0) {
        const uint32_t crcFull = crc32Pst(subView(h, l.crcPartialFrom, l.crcFullBytes));
        if (readU32(h, l.crcFullAt) != crcFull)
            ctx.report.error("header: dwCRCFull at offset 524 is " + hex(readU32(h, l.crcFullAt)) + ", computed " + hex(crcFull));
    }
}

// Sentinel, encryption and platform bytes; false for an unknown encryption.
bool checkMarkers(CheckContext& ctx, ByteView h)
{
    Report& r = ctx.report;
    const Layout& l = ctx.layout;
    const size_t sentinelAt = l.sentinelAt;
    if (readU8(h, sentinelAt) != kHeaderSentinel)
        r.error("header: bSentinel at offset " + std::to_string(sentinelAt) + " is " + hex(readU8(h, sentinelAt)) +
                ", expected 0x80");
    ctx.header.cryptMethod = readU8(h, l.cryptMethodAt);
    switch (ctx.header.cryptMethod) {
    case 0: ctx.crypt = CryptMethod::None; break;
    case 1: ctx.crypt = CryptMethod::Permute; break;
    case 2: ctx.crypt = CryptMethod::Cyclic; break;
    default:
        r.error("header: bCryptMethod " + hex(ctx.header.cryptMethod) + " is not none (0), permute (1) or cyclic (2)");
        return false;
    }
    if (readU8(h, l.platformCreateAt) != 1 || readU8(h, l.platformAccessAt) != 1)
        r.quirk("header: bPlatformCreate/bPlatformAccess are " + hex(readU8(h, l.platformCreateAt)) + "/" +
                hex(readU8(h, l.platformAccessAt)) +
                  ", expected 0x1/0x1");
    return true;
}

void readFields(CheckContext& ctx, ByteView h)
{
    const Layout& l = ctx.layout;
    HeaderInfo& hi = ctx.header;
    hi.bidNextP = l.readId(h, l.bidNextPAt);
    for (size_t i = 0; i < 32; ++i) hi.rgnid[i] = readU32(h, l.rgnidAt + 4 * i);
    readRoot(ctx, h, l.rootAt);
    hi.bidNextB = l.readId(h, l.bidNextBAt);
    const size_t fmAt = l.freeMapsAt;
    const bool fmAllFF = std::all_of(h.begin() + fmAt, h.begin() + fmAt + 256, [](uint8_t b) { return b == 0xFF; });
    if (!fmAllFF) ctx.report.quirk("header: rgbFM/rgbFP are not all 0xFF");
}

// Fields creators must zero; Outlook itself writes values into several.
void checkUnicodeReserved(CheckContext& ctx, ByteView h)
{
    Report& r = ctx.report;
    const HeaderInfo& hi = ctx.header;
    const struct {
        size_t at, size;
        const char* name;
    } zeroed[] = {{16, 4, "dwReserved1"}, {20, 4, "dwReserved2"}, {172, 8, "qwUnused"},   {252, 4, "dwAlign"},
                  {514, 2, "rgbReserved"}, {528, 3, "rgbReserved2"}, {531, 1, "bReserved"}, {532, 32, "rgbReserved3"}};
    for (const auto& z : zeroed)
        if (std::any_of(h.begin() + z.at, h.begin() + z.at + z.size, [](uint8_t b) { return b != 0; }))
            r.newFileRule("header: " + std::string(z.name) + " at offset " + std::to_string(z.at) + " is not zero");
    if (readU16(h, ctx.layout.versionClientAt) != kVersionClient) r.newFileRule("header: wVerClient is " + std::to_string(readU16(h, ctx.layout.versionClientAt)) + ", expected 19");
    if (hi.fAMapValid != 2) r.newFileRule("header: fAMapValid is " + hex(hi.fAMapValid) + ", expected 0x2");
    if (ctx.file.size() >= 0x4200) {
        Bytes rest = ctx.file.read(564, 0x4200 - 564);
        if (std::any_of(rest.begin(), rest.end(), [](uint8_t b) { return b != 0; }))
            r.newFileRule("header: bytes between the header and offset 0x4200 are not zero");
    }
}

// File size and interval arithmetic; false when the file ends before its
// first allocation map.
bool checkFileSize(CheckContext& ctx)
{
    Report& r = ctx.report;
    const HeaderInfo& hi = ctx.header;
    const uint64_t size = ctx.file.size();
    if (hi.ibFileEof != size)
        r.error("header: ibFileEof is " + hex(hi.ibFileEof) + " but the file is " + hex(size) + " bytes" +
                (hi.ibFileEof > size ? " (file truncated)" : ""));
    const uint64_t eof = std::min(hi.ibFileEof, size);
    if (eof <= kFirstAMapOffset) {
        r.error("header: file ends at " + hex(eof) + ", before the first allocation map at 0x4400");
        return false;
    }
    if ((hi.ibFileEof - kFirstAMapOffset) % kIntervalSize != 0) {
        // Old ANSI files need not end at an interval boundary.
        const std::string text = "header: ibFileEof " + hex(hi.ibFileEof) + " is not at an allocation interval boundary";
        if (ctx.layout.unicode)
            r.error(text);
        else
            r.quirk(text);
    }
    ctx.intervalCount = (eof - kFirstAMapOffset + kIntervalSize - 1) / kIntervalSize;
    const uint64_t lastStart = intervalStart(
        (std::max(hi.ibFileEof, kFirstAMapOffset + 1) - kFirstAMapOffset - 1) / kIntervalSize);
    if (hi.ibAMapLast != lastStart)
        r.error("header: ibAMapLast is " + hex(hi.ibAMapLast) + ", expected " + hex(lastStart) +
                " (start of the last interval)");
    return true;
}

void checkInitialNids(CheckContext& ctx)
{
    const HeaderInfo& hi = ctx.header;
    for (uint32_t t = 0; t < 32; ++t) {
        uint32_t initial = t == 2 ? 0x400 : t == 3 ? 0x4000 : t == 4 ? 0x10000 : t == 8 ? 0x8000 : 0x400;
        if (hi.rgnid[t] < initial)
            ctx.report.quirk("header: rgnid[" + hex(t) + "] is " + hex(hi.rgnid[t]) + ", below its initial value " +
                             hex(initial));
    }
}

} // namespace

bool checkHeader(CheckContext& ctx)
{
    const uint64_t size = ctx.file.size();
    if (size < 512) {
        ctx.report.error("header: file is " + std::to_string(size) + " bytes, too small to hold a PST header");
        return false;
    }
    Bytes h = ctx.file.read(0, static_cast<size_t>(std::min<uint64_t>(size, 564)));
    if (!identifyFormat(ctx, h)) return false;
    checkCrcs(ctx, h);
    if (!checkMarkers(ctx, h)) return false;
    readFields(ctx, h);
    if (ctx.layout.unicode) checkUnicodeReserved(ctx, h);
    if (ctx.header.fAMapValid > 2)
        ctx.report.error("header: fAMapValid is " + hex(ctx.header.fAMapValid) + ", expected 0, 1 or 2");
    if (!checkFileSize(ctx)) return false;
    checkInitialNids(ctx);
    return true;
}

// Counters that must lie beyond every id in use; run after the tree walks.
void checkHeaderCounters(CheckContext& ctx)
{
    const HeaderInfo& hi = ctx.header;
    if (ctx.blockCount != 0 && hi.bidNextB <= ctx.maxBlockId)
        ctx.report.error("header: bidNextB " + hex(hi.bidNextB) + " is not above the largest block id " +
                         hex(ctx.maxBlockId));
    if (ctx.pageCount != 0 && hi.bidNextP <= ctx.maxPageId)
        ctx.report.error("header: bidNextP " + hex(hi.bidNextP) + " is not above the largest page id " +
                         hex(ctx.maxPageId));
    for (uint32_t t = 0; t < 32; ++t) {
        if (ctx.maxNidIndex[t] > hi.rgnid[t])
            ctx.report.error("header: rgnid[" + hex(t) + "] is " + hex(hi.rgnid[t]) +
                             " but nid index " + hex(ctx.maxNidIndex[t]) + " of that type is in use");
    }
}

} // namespace pst::check
