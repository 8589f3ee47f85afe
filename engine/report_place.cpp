#include "engine/report_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "attachments/backup_tree.h"
#include "engine/destination_plan.h"
#include "mailstore/output_folder.h"

namespace engine {
namespace {

constexpr const char* kOnlyReports = ": a report replaces only an earlier report";

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes `word` after any white space at text[at]; false when it is not there.
bool take(std::string_view text, size_t& at, std::string_view word)
{
    while (at < text.size() && std::strchr(" \t\r\n", text[at])) ++at;
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool IsRunReport(const std::string& path) { return IsReportOf(path, "pellicor-run"); }

bool IsReportOf(const std::string& path, std::string_view kind)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    char start[64];
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::read(fd, start, sizeof start);
    ::close(fd);
    if (got <= 0) return false;
    const std::string_view text(start, static_cast<size_t>(got));
    size_t at = 0;
    return take(text, at, "{") && take(text, at, "\"report\"") && take(text, at, ":") &&
           take(text, at, "\"") && take(text, at, kind) && text.substr(at, 1) == "\"";
}

std::string ReportReplaceProblem(const std::string& reportPath)
{
    const std::string shown = "the report file " + reportPath;
    struct stat st {};
    if (::lstat(reportPath.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return shown + " is a folder";
    if (S_ISLNK(st.st_mode)) return shown + " is a link" + kOnlyReports;
    if (!S_ISREG(st.st_mode)) return shown + " is not a regular file" + kOnlyReports;
    if (!IsRunReport(reportPath)) return shown + " exists and is not a report of a run" + kOnlyReports;
    return {};
}

std::string ReportPathProblem(const std::string& reportPath, const std::vector<std::string>& sources,
                              const std::string& targetFolder)
{
    const std::string shown = "the report file " + reportPath;
    const std::string folder = folderOf(reportPath);
    struct stat folderStat {};
    if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))
        return shown + " cannot be written there: its folder " + folder + " does not exist";
    // The same file under any name: a hard link, or a link to it.
    struct stat reportStat {};
    if (::stat(reportPath.c_str(), &reportStat) == 0) {
        for (const auto& source : sources) {
            struct stat sourceStat {};
            if (::stat(source.c_str(), &sourceStat) == 0 && sameFile(sourceStat, reportStat))
                return shown + " is the source " + source + kOnlyReports;
        }
    }
    if (std::string problem = ReportReplaceProblem(reportPath); !problem.empty()) return problem;

    // Nothing there yet (or an earlier report, which the run's names go
    // around): the name must not be one the run is about to take.
    struct stat targetStat {};
    if (::stat(targetFolder.c_str(), &targetStat) != 0 || !sameFile(targetStat, folderStat)) return {};
    const std::string name = reportPath.substr(reportPath.find_last_of('/') + 1);
    std::vector<std::string> fileNames;
    for (const auto& source : sources) fileNames.push_back(SourceFileName(source));
    std::vector<attachments::NewPstNames> names;
    try {
        names = attachments::PreviewNewPstNames(*mailstore::OutputFolder::Open(targetFolder), fileNames);
    } catch (const std::exception&) {
        return {};  // a target that refuses is told by the run itself
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (name == names[i].fileName) return shown + " is where the new file of " + sources[i] + " goes";
        if (name == names[i].folderName) return shown + " is where the backup folder of " + sources[i] + " goes";
    }
    return {};
}

} // namespace engine
