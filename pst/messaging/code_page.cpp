/*
 * Converts 8-bit strings to UTF-16LE with iconv and picks a code page for a locale.
 * convertString8Properties() rewrites a property list in place, sending each single string or list
 * item through decodeCodePage(). That function borrows a converter from a per-thread cache and
 * replaces bytes it cannot decode, so bad text does not stop a conversion. Damaged offsets in a
 * multi-valued string do stop it.
 */
#include "pst/messaging/code_page.h"

#include <cerrno>
#include <iconv.h>
#include <map>
#include <string>

#include "pst/messaging/property_access.h"

namespace pst {

namespace {

std::string iconvName(int codePage)
{
    switch (codePage) {
    case 65001: return "UTF-8";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 20932: return "EUC-JP";
    case 50220: case 50221: case 50222: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 10000: return "MACINTOSH";
    default: break;
    }
    // The part number is the code page less 28590: 28597 gives ISO-8859-7.
    if (codePage >= 28592 && codePage <= 28605) return "ISO-8859-" + std::to_string(codePage - 28590);
    return "CP" + std::to_string(codePage);
}

void appendUnit(Bytes& out, uint16_t u)
{
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
}

// Converters are costly to open; keep one per code page and thread.
struct ConverterCache {
    // Failed opens are stored as well, so a code page iconv does not know is not tried again for
    // every string.
    std::map<int, iconv_t> open;
    ~ConverterCache()
    {
        for (auto& [cp, cd] : open)
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    iconv_t get(int codePage)
    {
        auto it = open.find(codePage);
        if (it != open.end()) return it->second;
        iconv_t cd = iconv_open("UTF-16LE", iconvName(codePage).c_str());
        // An unknown code page is read as Windows-1252, and that converter is kept under the
        // requested number.
        if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-16LE", "CP1252");
        open[codePage] = cd;
        return cd;
    }
};

// Last resort when no converter opens: each byte becomes the code point of the same value, so 0xE9
// becomes E9 00.
Bytes latin1(ByteView text)
{
    Bytes out;
    for (uint8_t c : text) appendUnit(out, c);
    return out;
}

} // namespace

Bytes decodeCodePage(ByteView text, int codePage)
{
    size_t n = text.size();
    while (n > 0 && text[n - 1] == 0) --n;  // a stored terminator is not part of the text
    text = text.subspan(0, n);
    if (text.empty()) return {};
    // A converter carries shift state between calls, so threads must not share one.
    thread_local ConverterCache converters;
    iconv_t cd = converters.get(codePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) return latin1(text);
    // Returns the converter to its initial state; an earlier text may have left it in the middle
    // of a shift sequence, as ISO-2022-JP allows.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    Bytes out(text.size() * 4 + 16);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    size_t inLeft = text.size();
    char* dst = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // iconv moves the pointers and counts past whatever it converted, even when it fails, so
        // the loop resumes exactly at the bad byte.
        size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) break;  // cannot happen: 4 output bytes per input byte suffice
        // An invalid or incomplete sequence: one replacement character, skip a byte.
        if (outLeft < 2) break;
        *dst++ = static_cast<char>(0xFD);
        *dst++ = static_cast<char>(0xFF);
        // The replacement U+FFFD was written by hand as FD FF, so the count iconv relies on must
        // be lowered by hand too.
        outLeft -= 2;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(out.size() - outLeft);
    return out;
}

// The low ten bits of a locale id are its primary language: 0x0419 gives 0x19 and so 1251.
// Languages not listed get 1252. Chinese and Cyrillic Serbian are settled first because there the
// language alone does not decide.
int codePageOfLocale(uint32_t lcid)
{
    const uint32_t lang = lcid & 0x3FF;
    if (lang == 0x04) return (lcid == 0x0804 || lcid == 0x1004) ? 936 : 950;  // Chinese
    if (lcid == 0x0C1A) return 1251;  // Serbian, Cyrillic
    static const std::map<uint32_t, int> byLanguage = {
        {0x11, 932},  {0x12, 949},  {0x19, 1251}, {0x22, 1251}, {0x23, 1251}, {0x02, 1251}, {0x2F, 1251},
        {0x08, 1253}, {0x1F, 1254}, {0x0D, 1255}, {0x01, 1256}, {0x29, 1256}, {0x20, 1256}, {0x25, 1257},
        {0x26, 1257}, {0x27, 1257}, {0x2A, 1258}, {0x1E, 874},  {0x15, 1250}, {0x05, 1250}, {0x0E, 1250},
        {0x1B, 1250}, {0x24, 1250}, {0x18, 1250}, {0x1C, 1250}, {0x1A, 1250}};
    auto it = byLanguage.find(lang);
    return it == byLanguage.end() ? 1252 : it->second;
}

// Each property keeps its id and only its type changes. If a damaged value raises an error, the
// properties before it in the list are already converted.
void convertString8Properties(PropertyList& props, int codePage)
{
    for (auto& p : props) {
        if (p.type() == PropType::String8) {
            p.value = decodeCodePage(propertyBytes(p), codePage);
            p.stream.reset();
            p.tag = makeTag(p.id(), PropType::Unicode);
        } else if (p.type() == (PropType::String8 | PropType::MultiFlag)) {
            Bytes v = propertyBytes(p);
            uint32_t count = readU32(v, 0, "multi-valued string count");
            requireRange(v, 4, size_t{count} * 4, "multi-valued string offsets");
            std::vector<Bytes> items;
            for (uint32_t i = 0; i < count; ++i) {
                size_t start = readU32(v, 4 + i * 4);
                // An item ends where the next one starts, and the last ends with the value.
                size_t end = i + 1 < count ? readU32(v, 4 + (i + 1) * 4) : v.size();
                if (start > end || end > v.size()) fail(ErrorCode::OutOfRange, "multi-valued string item " + std::to_string(i) + " lies outside its value");
                items.push_back(decodeCodePage(ByteView(v).subspan(start, end - start), codePage));
            }
            Bytes out;
            appendU32(out, count);
            // Offsets are computed anew because decoding changes the lengths. Items "a" and "bc"
            // start at 12 and 13 in the old value, but at 12 and 14 in the new one, which is 18
            // bytes long.
            size_t off = 4 + size_t{count} * 4;
            for (const auto& it : items) {
                appendU32(out, static_cast<uint32_t>(off));
                off += it.size();
            }
            for (const auto& it : items) appendBytes(out, it);
            p.value = std::move(out);
            p.stream.reset();
            p.tag = makeTag(p.id(), PropType::Unicode | PropType::MultiFlag);
        }
    }
}

} // namespace pst
