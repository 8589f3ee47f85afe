#pragma once
// Letter case of UTF-8 texts, by Unicode rules (independent of
// the process locale), for folder names and message ids.
#include <string>

#include "pst/io/white_space.h"

namespace mailstore {

std::string ToLower(const std::string& utf8);
std::string ToUpper(const std::string& utf8);
// White space and its trimming: the project's one definition.
using pst::TrimLeadingWhiteSpace;
using pst::TrimWhiteSpace;

} // namespace mailstore
