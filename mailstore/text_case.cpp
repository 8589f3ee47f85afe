#include "mailstore/text_case.h"

#include "pst/io/utf8.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace mailstore {

locale_t UnicodeLocale()
{
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

namespace {

std::u32string decode(const std::string& s)
{
    std::u32string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) out.push_back(pst::nextCodePoint(s, pos));
    return out;
}

std::string encode(const std::u32string& s)
{
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) pst::appendUtf8(out, cp);
    return out;
}

} // namespace

std::string ToLower(const std::string& utf8)
{
    std::u32string s = decode(utf8);
    for (auto& c : s) c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), UnicodeLocale()));
    return encode(s);
}

std::string ToUpper(const std::string& utf8)
{
    std::u32string s = decode(utf8);
    for (auto& c : s) c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), UnicodeLocale()));
    return encode(s);
}

} // namespace mailstore
