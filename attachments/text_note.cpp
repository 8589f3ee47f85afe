/*
 * Builds the note as UTF-8 and re-encodes it character by character to Latin-1, falling back to
 * the whole UTF-8 text at the first character that does not fit.
 */
#include "attachments/text_note.h"

#include "attachments/utf8_text.h"

namespace attachments {

std::string TextNoteContent(const std::string& savedPathUtf8)
{
    const std::string text = std::string(kNoteFirstLine) + "\r\n" + std::string(kNoteSavedPathLabel) + savedPathUtf8;
    std::string latin1;
    latin1.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t len = Utf8SequenceLength(text, pos);
        if (len == 0) return "\xEF\xBB\xBF" + text;  // not valid UTF-8: keep the bytes as they are
        const char32_t cp = DecodeUtf8At(text, pos, len);
        // "é" (U+00E9) fits as the byte E9; "€" (U+20AC) does not.
        if (cp > 0xFF) return "\xEF\xBB\xBF" + text;
        latin1.push_back(static_cast<char>(cp));
        pos += len;
    }
    return latin1;
}

} // namespace attachments
