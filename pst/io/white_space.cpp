#include "pst/io/white_space.h"

#include "pst/io/utf8.h"

namespace pst {

bool IsWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

// The bytes s keeps from `begin` once white space is cut at the start, and
// where the last character that is not white space ends.
struct Kept {
    size_t begin = 0;
    size_t end = 0;
};

Kept Scan(std::string_view s)
{
    Kept kept;
    bool seen = false;
    for (size_t pos = 0; pos < s.size();) {
        const size_t length = utf8SequenceLength(s, pos);
        const size_t step = length == 0 ? 1 : length;
        // An invalid byte is not white space.
        if (length == 0 || !IsWhiteSpace(decodeUtf8At(s, pos, length))) {
            if (!seen) kept.begin = pos;
            seen = true;
            kept.end = pos + step;
        }
        pos += step;
    }
    if (!seen) kept.begin = kept.end = s.size();
    return kept;
}

} // namespace

std::string TrimWhiteSpace(std::string_view s)
{
    const Kept kept = Scan(s);
    return std::string(s.substr(kept.begin, kept.end - kept.begin));
}

std::string TrimLeadingWhiteSpace(std::string_view s)
{
    return std::string(s.substr(Scan(s).begin));
}

} // namespace pst
