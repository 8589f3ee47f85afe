/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Decoding first measures and
 * validates a sequence, then assembles its bits, and nextCodePoint() joins the two steps and moves
 * the position on. The append functions encode a single code point and replace values that are not
 * valid characters, so both whole-string conversions inherit that rule. No state is kept between
 * calls.
 */
#include "pst/io/utf8.h"

namespace pst {

namespace {
bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
} // namespace

size_t utf8SequenceLength(std::string_view s, size_t pos)
{
    if (pos >= s.size()) return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t length;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;  // continuation byte, C0/C1 (always overlong) or F5 and up
    }
    // pos is below s.size() here, so the subtraction cannot wrap.
    if (s.size() - pos < length) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    const char32_t cp = decodeUtf8At(s, pos, length);
    // The lead byte alone does not exclude every bad form. E0 80 AF decodes to 0x2F, below the
    // minimum 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000. All three
    // are refused.
    if (cp < minimum || cp > 0x10FFFF || isSurrogate(cp)) return 0;
    return length;
}

// Does no checks of its own: a length other than 1 to 3 is read as 4 bytes. For C3 A9 the result
// is (0x03 << 6) | 0x29 = 0xE9.
char32_t decodeUtf8At(std::string_view s, size_t pos, size_t length)
{
    const auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
    switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

char32_t nextCodePoint(std::string_view s, size_t& pos)
{
    const size_t length = utf8SequenceLength(s, pos);
    if (length == 0) {
        // Moving by one byte guarantees progress. This also happens at the end of s, so callers
        // test pos against the size first, as utf8ToUtf16() does.
        ++pos;
        return kReplacementCharacter;
    }
    const char32_t cp = decodeUtf8At(s, pos, length);
    pos += length;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp > 0x10FFFF || isSurrogate(cp)) cp = kReplacementCharacter;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void appendUtf16(std::u16string& out, char32_t cp)
{
    if (cp > 0x10FFFF || isSurrogate(cp)) cp = kReplacementCharacter;
    if (cp >= 0x10000) {
        // The remaining 20 bits split into two halves of 10. U+1F600 leaves 0xF600, which gives
        // D83D and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

std::u16string utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    // An upper bound: a valid sequence yields no more units than it has bytes, and an invalid byte
    // yields one.
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) appendUtf16(out, nextCodePoint(utf8, pos));
    return out;
}

std::string utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    // Exact for ASCII only; other text can take up to three bytes per unit and makes the string
    // grow.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // The bound on i + 1 keeps a high surrogate at the very end from reading past s. D83D DE00
        // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);  // a lone surrogate becomes U+FFFD here
    }
    return out;
}

} // namespace pst
