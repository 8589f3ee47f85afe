#pragma once
// Where a run's report may go. The report is renamed over whatever is at its
// path, so that path is checked before the run starts and again just before
// the report is written: a report replaces only an earlier report of a run,
// never a source (under any name for it), a new file or backup folder the run
// makes, a folder, a link, or any other file.
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Whether the regular file at path begins as a run's report does (its first
// key "report" holding "pellicor-run"). Reads a few bytes at most, never
// through a link, and never waits on a FIFO or device.
bool IsRunReport(const std::string& path);
// The same for a report of another kind ("pellicor-restore").
bool IsReportOf(const std::string& path, std::string_view kind);

// Why a report may not be written at reportPath (absolute); "" when it may.
// Besides what ReportReplaceProblem refuses: the same file as a source (also
// under another name), and, in the target folder, a name the run is to give a
// source's new file or backup folder.
std::string ReportPathProblem(const std::string& reportPath, const std::vector<std::string>& sources,
                              const std::string& targetFolder);

// Why the report may not be renamed over what is at reportPath now (a
// folder, a link, anything but an earlier report); "" when nothing is there or
// an earlier report is.
std::string ReportReplaceProblem(const std::string& reportPath);

} // namespace engine
