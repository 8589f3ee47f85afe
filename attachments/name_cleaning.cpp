/*
 * Turns arbitrary text into names that can serve as one path component. CleanFileName shows the
 * full course: split at the last dot, clean both parts, cut the base to fit, join again. Callers
 * that number their files run the same steps with a suffix. Cleaning has to come before fitting,
 * because fitting counts the bytes of the final extension.
 */
#include "attachments/name_cleaning.h"

#include <algorithm>
#include <string>

#include "attachments/utf8_text.h"

namespace attachments {

namespace {

std::u32string DecodeValidCharacters(std::string_view s)
{
    std::u32string out;
    for (size_t pos = 0; pos < s.size();) {
        const size_t length = Utf8SequenceLength(s, pos);
        if (length == 0) {
            ++pos;   // not a character: dropped
            continue;
        }
        out += DecodeUtf8At(s, pos, length);
        pos += length;
    }
    return out;
}

std::string Encode(std::u32string_view s)
{
    std::string out;
    for (char32_t c : s) AppendUtf8(out, c);
    return out;
}

} // namespace

std::string CleanNamePart(std::string_view name)
{
    static constexpr std::u32string_view kRemoved = U"\n\t\r*/?<>\"|:\\";
    std::u32string text = DecodeValidCharacters(name);
    for (char32_t removed : kRemoved) std::erase(text, removed);
    std::string out = TrimWhiteSpace(Encode(text));
    // Characters 0 to 31 are single bytes: invalid bytes are gone already.
    std::erase_if(out, [](char c) { return static_cast<unsigned char>(c) <= 31; });
    // Tested last because the removals can produce such a name: "*.." has become ".." by now.
    if (out == "." || out == "..") out.clear();
    return out;
}

FileNameParts SplitFileName(std::string_view name)
{
    const size_t dot = name.rfind('.');
    // "a.tar.gz" gives "a.tar" and "gz"; ".profile" stays whole as the base.
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string JoinFileName(std::string_view base, std::string_view ext)
{
    std::string name(base);
    if (!ext.empty()) {
        name += '.';
        name += ext;
    }
    return name;
}

void CleanFileNameParts(std::string& base, std::string& ext)
{
    base = CleanNamePart(base);
    if (base.empty()) base = kUnknownName;
    ext = CleanNamePart(ext);
    // Dots and white space may uncover each other (". txt"): strip both until
    // neither is left at an end, so the name tested is the name used.
    std::string previous;
    // previous starts empty, so an empty extension skips the loop. ". txt" becomes "txt" in the
    // first pass, and the second pass finds no change and ends it.
    while (previous != ext) {
        previous = ext;
        const size_t first = ext.find_first_not_of('.');
        ext = first == std::string::npos ? std::string() : ext.substr(first);
        while (!ext.empty() && ext.back() == '.') ext.pop_back();
        ext = TrimWhiteSpace(ext);
    }
    ext = TrimWhiteSpace(CutToBytes(ext, kMaxExtensionBytes));
}

std::string FitBaseName(std::string_view base, std::string_view suffix, std::string_view ext)
{
    const size_t extBytes = ext.empty() ? 0 : ext.size() + 1;
    // The min keeps the unsigned subtraction from wrapping below zero. With suffix "12" and
    // extension "pdf" the base may take 255 - (4 + 2) = 249 bytes.
    const size_t budget = kMaxComponentBytes - std::min(kMaxComponentBytes, extBytes + suffix.size());
    std::string fitted(base);
    if (fitted.size() > budget) fitted = TrimWhiteSpace(CutToBytes(base, budget));
    fitted += suffix;
    return fitted;
}

std::string CleanFileName(std::string_view name)
{
    FileNameParts parts = SplitFileName(name);
    CleanFileNameParts(parts.base, parts.ext);
    return JoinFileName(FitBaseName(parts.base, {}, parts.ext), parts.ext);
}

} // namespace attachments
