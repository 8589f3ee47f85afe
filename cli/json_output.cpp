#include "cli/json_output.h"

namespace cli {

std::string JsonText(const Json& value)
{
    if (value.is_object()) {
        std::string out = "{";
        for (const auto& item : value.items()) {
            if (out.size() > 1) out += ", ";
            out += JsonText(item.key()) + ": " + JsonText(item.value());
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (const auto& element : value) {
            if (out.size() > 1) out += ", ";
            out += JsonText(element);
        }
        return out + "]";
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace cli
