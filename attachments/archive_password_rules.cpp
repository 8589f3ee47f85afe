#include "attachments/archive_password_rules.h"

#include "attachments/utf8_text.h"
#include "attachments/zip_crypto.h"

namespace attachments {

std::string ArchivePasswordProblem(std::string_view text)
{
    if (text.empty()) return "The archive password is empty.";
    size_t characters = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = Utf8SequenceLength(text, pos);
        if (length == 0) return "The archive password is not valid UTF-8 text.";
        const char32_t cp = DecodeUtf8At(text, pos, length);
        if (cp == 0) return "The archive password holds a zero character, which would end it there.";
        if (cp > 0xFF)
            return "The archive password holds the character \"" + std::string(text.substr(pos, length)) +
                   "\", which archive passwords cannot carry: only Latin-1 characters (up to U+00FF) can be used.";
        pos += length;
        ++characters;
    }
    if (characters > ArchivePassword::kMaxLength)
        return "The archive password has " + std::to_string(characters) + " characters; archive passwords keep at most " +
               std::to_string(ArchivePassword::kMaxLength) + ".";
    return {};
}

std::string ArchivePasswordWarning(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return "The archive password holds characters beyond ASCII. Many unzip programs read such passwords in "
                   "their own encoding and then cannot open the archives; letters, digits and signs of ASCII work "
                   "everywhere.";
    return {};
}

} // namespace attachments
