#pragma once
// pellicor-cli run --report FILE: the run's JSON report, written at the end.
#include <string>

#include "engine/parallel_sources.h"
#include "engine/processing_options.h"

namespace cli {

struct ReportSettings {
    std::string path;            // where the report goes; empty: no report
    std::string attachmentMode;  // as given with --attachments
    unsigned jobs = 1;
    std::string startedAt;
};

// Writes the report of a finished run; false with error set when it cannot
// be written (the run's own files stay as they are).
bool WriteRunReport(const ReportSettings& settings, const engine::ProcessingOptions& options,
                    const std::vector<std::string>& sources, const engine::SourceJobsResult& result, int exitStatus,
                    std::string& error);

} // namespace cli
