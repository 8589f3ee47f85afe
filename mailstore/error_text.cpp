#include "mailstore/error_text.h"

namespace mailstore {

std::string CutErrorText(const std::string& text)
{
    if (text.size() <= kMaxErrorTextLength) return text;
    size_t end = kMaxErrorTextLength;
    // Step back over continuation bytes so a multi-byte character is not split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string ErrorText(const std::exception& error)
{
    return CutErrorText(error.what());
}

} // namespace mailstore
