#include "attachments/text_note.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "attachments/utf8_text.h"
#include "pst/io/error.h"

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
        if (cp > 0xFF) return "\xEF\xBB\xBF" + text;
        latin1.push_back(static_cast<char>(cp));
        pos += len;
    }
    return latin1;
}

void WriteTextNote(mailstore::NewFile& file, const std::string& savedPathUtf8)
{
    const std::string content = TextNoteContent(savedPathUtf8);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(file.fd(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw pst::IoError("cannot write " + file.shownPath() + ": " + std::strerror(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
}

} // namespace attachments
