#pragma once
// The report file of a run: one JSON document that a script can read, with
// the options used (never the password), and per source its sizes, digest,
// counts and every failure. README.md ("Report file") gives its schema.
#include <string>
#include <vector>

#include "engine/processing_options.h"
#include "engine/source_summary.h"

namespace engine {

struct ReportedSource {
    std::string path;
    bool started = false;    // false: a stop came before its turn
    SourceSummary summary;   // complete when started
    std::string sha256;      // of the source before the run; empty when not taken
    std::string hashError;   // why it could not be taken
};

struct RunReportInput {
    ProcessingOptions options;     // the password is never written, only whether there was one
    std::string attachmentMode;    // as given on the command line
    unsigned jobs = 1;
    std::string startedAt;         // UTC, ISO 8601
    std::string finishedAt;
    bool stopped = false;
    bool setupFailed = false;
    int exitStatus = 0;
    std::vector<ReportedSource> sources;  // every source given, in list order
};

// The document, indented by two spaces. Text that is not valid UTF-8 is
// written with U+FFFD in place of the bad bytes.
std::string RunReportJson(const RunReportInput& input);

// Writes content to a temporary file in path's folder, flushes it to disk
// and renames it into place, so that a reader sees the old file or the whole
// new one, never a part. False with error set on failure (no temporary file is
// left behind).
bool WriteFileInPlace(const std::string& path, const std::string& content, std::string& error);

// The current time as "2026-12-16T19:30:00Z".
std::string UtcTimestampNow();

} // namespace engine
