#pragma once
// JSON values for the commands' --json output, built with nlohmann-json.
// Keys keep the order they are added in. Text that is not valid UTF-8 (an
// 8-bit name read with the wrong code page) is written with U+FFFD in place
// of the bad bytes, so the document always parses.
#include <string>

#include <nlohmann/json.hpp>

namespace cli {

using Json = nlohmann::ordered_json;

// One value on one line, with ", " and ": " between the parts as the
// output has always had (scripts may look for "key": value); strings and
// numbers are written by the library.
std::string JsonText(const Json& value);

} // namespace cli
