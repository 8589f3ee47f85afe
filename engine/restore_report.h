#pragma once
// The report file of a restore (--report): one JSON document with the
// options used (never the password) and per smaller PST its restored file,
// counts and every attachment not restored. README.md ("Putting attachments
// back") gives its schema.
#include <string>
#include <vector>

#include "engine/restore_run.h"

namespace engine {

struct RestoreReportInput {
    RestoreOptions options;  // the password is never written, only whether there was one
    std::string startedAt, finishedAt;  // UTC, ISO 8601
    int exitStatus = 0;
    RestoreSummary summary;
};

std::string RestoreReportJson(const RestoreReportInput& input);

// Whether the regular file at path begins as a restore's report does.
bool IsRestoreReport(const std::string& path);

// Why a restore's report may not be written at path (absolute): anything but
// nothing or an earlier restore report is there, or it is one of the files
// to restore or a name a restored file is to get; "" when it may.
std::string RestoreReportPlaceProblem(const std::string& path, const std::vector<std::string>& smallerFiles);

} // namespace engine
