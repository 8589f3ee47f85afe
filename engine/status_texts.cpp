#include "engine/status_texts.h"

namespace engine::text {
namespace {

void replaceAll(std::string& s, std::string_view placeholder, const std::string& value)
{
    for (size_t pos = s.find(placeholder); pos != std::string::npos; pos = s.find(placeholder, pos + value.size()))
        s.replace(pos, placeholder.size(), value);
}

} // namespace

std::string FormatItemProgress(int done, int total)
{
    std::string s(kItemProgressTemplate);
    replaceAll(s, "<<P_COUNT>>", std::to_string(done));
    replaceAll(s, "<<T_COUNT>>", std::to_string(total));
    return s;
}

} // namespace engine::text
