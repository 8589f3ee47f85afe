#include "engine/destination_plan.h"

#include <set>

#include "attachments/name_cleaning.h"
#include "attachments/unique_file_path.h"

namespace engine {
namespace {

std::string trimChars(const std::string& s, const char* chars)
{
    size_t b = s.find_first_not_of(chars);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

std::string fileNameOfPath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string SourceFileName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return path;
    return trimChars(trimChars(path.substr(slash + 1), "/"), " ");
}

std::string BaseNameOf(const std::string& fileName)
{
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return fileName;
    return fileName.substr(0, dot);
}

std::vector<PlannedDestination> PlanDestinations(const std::string& targetFolder,
                                                 const std::vector<std::string>& sources)
{
    std::vector<PlannedDestination> plan;
    std::set<std::string> takenFiles;
    std::set<std::string> takenBackups;
    for (const auto& source : sources) {
        PlannedDestination d;
        const std::string fileName = SourceFileName(source);
        std::string name = fileName;
        d.newFilePath = attachments::UniqueFilePath(targetFolder, name);
        const attachments::FileNameParts parts = attachments::SplitFileName(name);
        for (unsigned long n = 1; takenFiles.count(d.newFilePath) != 0; ++n) {
            std::string numbered = attachments::JoinFileName(parts.base + std::to_string(n), parts.ext);
            d.newFilePath = attachments::UniqueFilePath(targetFolder, numbered);
        }
        takenFiles.insert(d.newFilePath);

        d.backupBaseName = BaseNameOf(fileName);
        if (takenBackups.count(d.backupBaseName) != 0) {
            const std::string newBase = BaseNameOf(fileNameOfPath(d.newFilePath));
            d.backupBaseName = newBase;
            for (unsigned long n = 1; takenBackups.count(d.backupBaseName) != 0; ++n)
                d.backupBaseName = newBase + "_" + std::to_string(n);
        }
        takenBackups.insert(d.backupBaseName);
        plan.push_back(std::move(d));
    }
    return plan;
}

} // namespace engine
