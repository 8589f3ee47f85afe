#pragma once
// Letter case and white space of UTF-8 texts, by Unicode rules (independent of
// the process locale), for folder names and message ids.
#include <string>

namespace mailstore {

std::string ToLower(const std::string& utf8);
std::string ToUpper(const std::string& utf8);
std::string TrimWhiteSpace(const std::string& utf8);
std::string TrimLeadingWhiteSpace(const std::string& utf8);

} // namespace mailstore
