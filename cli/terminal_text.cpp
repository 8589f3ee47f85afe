#include "cli/terminal_text.h"

#include <cwchar>

#include "mailstore/text_case.h"
#include "pst/io/utf8.h"

namespace cli {
namespace {

void appendHex(std::string& out, const char* prefix, unsigned value, int digits)
{
    static const char kDigits[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

// glibc's tables of character widths, read through a UTF-8 locale of their
// own so that the program's locale (often "C") does not matter. Without one
// every character counts one column.
size_t CodePointColumns(char32_t c)
{
    const locale_t unicode = mailstore::UnicodeLocale();
    if (!unicode) return 1;
    const locale_t before = uselocale(unicode);
    const int width = wcwidth(static_cast<wchar_t>(c));
    uselocale(before);
    return width < 0 ? 1 : static_cast<size_t>(width);
}

// The columns of the character at pos and, in `bytes`, the bytes it takes.
size_t ColumnsAt(std::string_view s, size_t pos, size_t& bytes)
{
    bytes = pst::utf8SequenceLength(s, pos);
    if (bytes == 0) {
        bytes = 1;
        return 1;
    }
    if (bytes == 1) return 1;  // ASCII; controls are escaped before
    return CodePointColumns(pst::decodeUtf8At(s, pos, bytes));
}

} // namespace

std::string TerminalText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        const size_t length = pst::utf8SequenceLength(s, pos);
        const auto byte = static_cast<unsigned char>(s[pos]);
        if (length == 0) {
            appendHex(out, "\\x", byte, 2);
            ++pos;
            continue;
        }
        const char32_t c = pst::decodeUtf8At(s, pos, length);
        if (c < 0x20 || c == 0x7F) appendHex(out, "\\x", static_cast<unsigned>(c), 2);
        else if (c >= 0x80 && c < 0xA0) appendHex(out, "\\u", static_cast<unsigned>(c), 4);
        else out.append(s.substr(pos, length));
        pos += length;
    }
    return out;
}

size_t DisplayColumns(std::string_view s)
{
    size_t columns = 0;
    for (size_t pos = 0, bytes = 0; pos < s.size(); pos += bytes) columns += ColumnsAt(s, pos, bytes);
    return columns;
}

std::string PadToColumns(std::string_view s, size_t columns)
{
    std::string out(s);
    const size_t taken = DisplayColumns(s);
    if (taken < columns) out.append(columns - taken, ' ');
    return out;
}

std::string_view CutToColumns(std::string_view s, size_t columns)
{
    size_t taken = 0;
    size_t pos = 0;
    for (size_t bytes = 0; pos < s.size(); pos += bytes) {
        const size_t width = ColumnsAt(s, pos, bytes);
        if (taken + width > columns) break;
        taken += width;
    }
    return s.substr(0, pos);
}

} // namespace cli
