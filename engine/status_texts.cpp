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

std::string FinalMessage(bool stopped, uint64_t problems)
{
    if (stopped) return std::string(kStoppedByUser);
    if (problems == 0) return std::string(kCompleted);
    if (problems == 1) return std::string(kCompletedWithOneProblem);
    std::string s(kCompletedWithProblemsTemplate);
    replaceAll(s, "<<N>>", std::to_string(problems));
    return s;
}

} // namespace engine::text
