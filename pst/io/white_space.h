#pragma once
// White space at the ends of a UTF-8 text, for every layer that trims names,
// ids and paths. White space is Unicode's White_Space property: a fixed set
// (ASCII blanks and line ends, NEL, the no-break spaces, the typographic and
// ideographic spaces, the line and paragraph separators), independent of the
// process locale. Trimming removes those characters only: every other byte,
// an invalid one included, is kept unchanged.
#include <string>
#include <string_view>

namespace pst {

bool IsWhiteSpace(char32_t c);

// s without white space at its end and its start.
std::string TrimWhiteSpace(std::string_view s);

// s without white space at its start.
std::string TrimLeadingWhiteSpace(std::string_view s);

} // namespace pst
