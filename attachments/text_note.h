#pragma once
// The small text attachment that tells where a removed attachment was saved.
#include <string>
#include <string_view>

namespace attachments {

inline constexpr std::string_view kNoteFirstLine = "Kelvane Software Pvt. Ltd.";
inline constexpr std::string_view kNoteSavedPathLabel = "Save Attachment Path is : ";

// The note's bytes: the two texts and the saved path, the lines ended by CR
// LF and nothing after the path. One byte per character (ISO 8859-1) when
// every character fits; otherwise UTF-8 after a byte-order mark, so that a
// path in a non-Latin script still reads right.
std::string TextNoteContent(const std::string& savedPathUtf8);

} // namespace attachments
