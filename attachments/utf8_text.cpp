#include "attachments/utf8_text.h"

#include "pst/io/utf8.h"

namespace attachments {

size_t Utf8SequenceLength(std::string_view s, size_t pos)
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
        return 0;
    }
    if (s.size() - pos < length) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    const char32_t cp = DecodeUtf8At(s, pos, length);
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

char32_t DecodeUtf8At(std::string_view s, size_t pos, size_t length)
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

void AppendUtf8(std::string& out, char32_t cp) { pst::appendUtf8(out, cp); }

namespace {

// Bytes of the character at pos: its valid sequence, or the one invalid byte.
size_t CharacterBytes(std::string_view s, size_t pos)
{
    const size_t length = Utf8SequenceLength(s, pos);
    return length == 0 ? 1 : length;
}

} // namespace

size_t CharacterCount(std::string_view s)
{
    size_t count = 0;
    for (size_t pos = 0; pos < s.size(); pos += CharacterBytes(s, pos)) ++count;
    return count;
}

std::string_view FirstCharacters(std::string_view s, size_t count)
{
    size_t pos = 0;
    for (size_t n = 0; n < count && pos < s.size(); ++n) pos += CharacterBytes(s, pos);
    return s.substr(0, pos);
}

std::string_view CutToBytes(std::string_view s, size_t maxBytes)
{
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t next = pos + CharacterBytes(s, pos);
        if (next > maxBytes) break;
        pos = next;
    }
    return s.substr(0, pos);
}

} // namespace attachments
