#pragma once
// Text shown on a terminal. Names, subjects and error texts come from PST
// files that anyone may have made: a control character in them would act on
// the terminal (clear it, move the cursor, write a line of its own over the
// red ones), so every such character is shown escaped. Widths are counted in
// the columns a terminal gives the text, not in bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// s with each control character shown escaped: C0 controls and DEL as
// \x1b, C1 controls as \u009b, and each byte that is not valid UTF-8 as \xNN.
// Everything else is kept as it is.
std::string TerminalText(std::string_view s);

// Columns s takes on a terminal: East-Asian wide characters count 2,
// combining marks and other zero-width characters 0, each invalid byte 1.
// Meant for text that went through TerminalText.
size_t DisplayColumns(std::string_view s);

// s followed by spaces up to `columns` display columns; s itself when it is
// as wide already.
std::string PadToColumns(std::string_view s, size_t columns);

// The longest start of s that takes at most `columns` display columns and
// ends on a character boundary.
std::string_view CutToColumns(std::string_view s, size_t columns);

} // namespace cli
