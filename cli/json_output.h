#pragma once
// JSON values for the commands' --json output, written through nlohmann-json.
// Keys keep the order they are added in. Text that is not valid UTF-8 (an
// 8-bit name read with the wrong code page) is written with U+FFFD in place
// of the bad bytes, so the document always parses.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace cli {

using Json = nlohmann::ordered_json;

// One value on one line.
inline std::string JsonText(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace cli
