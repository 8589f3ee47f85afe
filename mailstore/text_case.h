#pragma once
// Letter case of UTF-8 texts, by Unicode rules (independent of
// the process locale), for folder names and message ids.
#include <locale.h>
#include <string>

#include "pst/io/white_space.h"

namespace mailstore {

// A UTF-8 character set locale for the wide-character functions (case,
// width), whatever the process locale; the C locale's tables cover ASCII
// only, and are what is given when no UTF-8 locale can be made.
locale_t UnicodeLocale();

std::string ToLower(const std::string& utf8);
std::string ToUpper(const std::string& utf8);
// White space and its trimming: the project's one definition.
using pst::TrimLeadingWhiteSpace;
using pst::TrimWhiteSpace;

} // namespace mailstore
