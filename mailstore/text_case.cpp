#include "mailstore/text_case.h"

#include "pst/io/utf8.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace mailstore {
namespace {

// A UTF-8 character set locale for the wide-character tests; the C locale's
// tables cover ASCII only.
locale_t unicodeLocale()
{
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

std::u32string decode(const std::string& s)
{
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) cp = c;
        else if ((c >> 5) == 0x6) len = 2, cp = c & 0x1F;
        else if ((c >> 4) == 0xE) len = 3, cp = c & 0x0F;
        else if ((c >> 3) == 0x1E) len = 4, cp = c & 0x07;
        else { out.push_back(0xFFFD); ++i; continue; }
        if (i + len > s.size()) { out.push_back(0xFFFD); break; }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(ok ? cp : 0xFFFD);
        i += ok ? len : 1;
    }
    return out;
}

std::string encode(const std::u32string& s)
{
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) pst::appendUtf8(out, cp);
    return out;
}

bool isSpace(char32_t c) { return iswspace_l(static_cast<wint_t>(c), unicodeLocale()) != 0; }

} // namespace

std::string ToLower(const std::string& utf8)
{
    std::u32string s = decode(utf8);
    for (auto& c : s) c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicodeLocale()));
    return encode(s);
}

std::string ToUpper(const std::string& utf8)
{
    std::u32string s = decode(utf8);
    for (auto& c : s) c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicodeLocale()));
    return encode(s);
}

std::string TrimLeadingWhiteSpace(const std::string& utf8)
{
    std::u32string s = decode(utf8);
    size_t b = 0;
    while (b < s.size() && isSpace(s[b])) ++b;
    return encode(s.substr(b));
}

std::string TrimWhiteSpace(const std::string& utf8)
{
    std::u32string s = decode(utf8);
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return encode(s.substr(b, e - b));
}

} // namespace mailstore
