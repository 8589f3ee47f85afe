#include "cli/run_report_file.h"

#include "engine/report_place.h"
#include "engine/run_report.h"

namespace cli {

bool WriteRunReport(const ReportSettings& settings, const engine::ProcessingOptions& options,
                    const std::vector<std::string>& sources, const engine::SourceJobsResult& result, int exitStatus,
                    std::string& error)
{
    engine::RunReportInput input;
    input.options = options;
    // Only whether there was a password goes on; its text stays here.
    if (!input.options.archivePassword.empty()) input.options.archivePassword.assign(1, '*');
    input.attachmentMode = settings.attachmentMode;
    input.jobs = settings.jobs;
    input.startedAt = settings.startedAt;
    input.finishedAt = engine::UtcTimestampNow();
    input.stopped = result.summary.stopped;
    input.setupFailed = result.summary.setupFailed;
    input.exitStatus = exitStatus;
    for (size_t i = 0; i < sources.size() && i < result.outcomes.size(); ++i) {
        const engine::SourceOutcome& o = result.outcomes[i];
        engine::ReportedSource r;
        r.path = sources[i];
        r.started = o.started;
        r.summary = o.summary;
        r.sha256 = o.sha256;
        r.hashError = o.hashError;
        input.sources.push_back(std::move(r));
    }
    // Checked before the run too; something put there meanwhile is not replaced either.
    error = engine::ReportReplaceProblem(settings.path);
    if (!error.empty()) return false;
    return engine::WriteFileInPlace(settings.path, engine::RunReportJson(input), error);
}

} // namespace cli
