#pragma once
// Text for man(7) pages: escapes what roff would read as its own.
#include <string>

namespace docs {

// Plain text as roff reads it literally: backslashes and dashes escaped
// (so options read and copy as "--name"), a line never starting with a
// control character, and "\n" in text as a line break.
std::string RoffText(const std::string& text);

// A quoted macro argument ("run" in .SS "run").
std::string RoffArgument(const std::string& text);

} // namespace docs
