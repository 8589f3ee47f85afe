#include "attachments/utf8_text.h"

#include "pst/io/utf8.h"

namespace attachments {

// The project's one strict decoder lives in the PST library.
size_t Utf8SequenceLength(std::string_view s, size_t pos) { return pst::utf8SequenceLength(s, pos); }

char32_t DecodeUtf8At(std::string_view s, size_t pos, size_t length) { return pst::decodeUtf8At(s, pos, length); }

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
