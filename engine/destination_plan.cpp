#include "engine/destination_plan.h"

#include "mailstore/output_folder.h"

namespace engine {
namespace {

std::string trimChars(const std::string& s, const char* chars)
{
    size_t b = s.find_first_not_of(chars);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

} // namespace

std::string SourceFileName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return path;
    return trimChars(trimChars(path.substr(slash + 1), "/"), " ");
}

std::vector<PlannedDestination> PlanDestinations(const std::string& targetFolder,
                                                 const std::vector<std::string>& sources)
{
    return PlanDestinations(mailstore::OutputFolder::Open(targetFolder), sources);
}

std::vector<PlannedDestination> PlanDestinations(const std::shared_ptr<const mailstore::OutputFolder>& target,
                                                 const std::vector<std::string>& sources)
{
    std::vector<PlannedDestination> plan;
    for (const auto& source : sources) {
        plan.push_back({attachments::ChooseNewPstPlace(target, SourceFileName(source))});
    }
    return plan;
}

} // namespace engine
