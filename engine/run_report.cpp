#include "engine/run_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "pst/io/exclusive_file.h"
#include "engine/summary_text.h"

namespace engine {
namespace {

using json = nlohmann::ordered_json;

json textOrNull(const std::string& s)
{
    return s.empty() ? json(nullptr) : json(s);
}

json failureJson(const std::string& source, const Failure& f)
{
    json item = nullptr;
    if (f.itemIndex > 0) item = {{"subject", f.itemSubject}, {"index", f.itemIndex}};
    return {{"source", source},
            {"folder", f.folderPath},
            {"item", item},
            {"attachment", textOrNull(f.attachmentName)},
            {"what", f.what},
            {"why", f.why}};
}

uint64_t sizeOnDisk(const std::string& path, bool& exists)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    exists = !ec;
    return ec ? 0 : static_cast<uint64_t>(size);
}

// What became of the source, in the words of its summary block.
const char* sourceOutcome(const ReportedSource& r, bool newFileExists)
{
    const SourceSummary& s = r.summary;
    if (!r.started) return "not started";
    if (text::NotTreated(s)) return "not treated";
    if (!newFileExists) return "no new file";
    if (s.incomplete) return "stopped";
    return "completed";
}

json sourceJson(const ReportedSource& r)
{
    const SourceSummary& s = r.summary;
    bool sourceExists = false;
    const uint64_t sizeNow = sizeOnDisk(r.path, sourceExists);
    json out = {{"path", r.path},
                {"started", r.started},
                {"size", r.started ? s.sizeBefore : sizeNow},
                {"sha256", textOrNull(r.sha256)}};
    if (!r.hashError.empty()) out["sha256Error"] = r.hashError;
    bool newFileExists = false;
    const uint64_t newSize =
        !r.started || s.destinationPath.empty() ? 0 : sizeOnDisk(s.destinationPath, newFileExists);
    out["outcome"] = sourceOutcome(r, newFileExists);
    if (!r.started) return out;
    out["opened"] = s.opened;
    out["newFile"] = newFileExists
                         ? json{{"path", s.destinationPath}, {"size", newSize}, {"complete", !s.incomplete}}
                         : json(nullptr);
    // A stop cut it short: after how many of its items.
    out["stoppedAfter"] = s.incomplete && newFileExists
                              ? json{{"items", s.itemsCopied + s.duplicatesSkipped + s.itemsFailed},
                                     {"of", s.itemsInSource}}
                              : json(nullptr);
    out["backupFolder"] = textOrNull(s.backupFolder);
    out["items"] = {{"copied", s.itemsCopied}, {"duplicatesLeftOut", s.duplicatesSkipped}, {"failed", s.itemsFailed}};
    out["attachments"] = {{"removed", s.attachmentsRemoved},
                          {"archived", s.attachmentsArchived},
                          {"backedUp", s.attachmentsBackedUp},
                          {"keptBecauseFailed", s.attachmentsKept},
                          {"problems", s.attachmentsFailed}};
    out["foldersNotRead"] = s.foldersFailed;
    // A split new file: every part, in the order they were made (newFile is the first).
    json parts = json::array();
    for (const PartSummary& p : s.parts) {
        bool exists = false;
        const uint64_t size = sizeOnDisk(p.path, exists);
        parts.push_back({{"path", p.path},
                         {"size", exists ? size : p.size},
                         {"items", p.items},
                         {"complete", p.complete},
                         {"largerThanPartSize", p.oversized}});
    }
    out["parts"] = std::move(parts);
    out["partsLost"] = s.partsLost;
    json failures = json::array();
    for (const auto& f : s.failures) failures.push_back(failureJson(r.path, f));
    out["failures"] = std::move(failures);
    return out;
}

std::string outcomeText(const RunReportInput& in)
{
    if (in.stopped) return "stopped";
    bool problems = in.setupFailed;
    for (const auto& r : in.sources)
        if (r.started && (!r.summary.opened || !r.summary.failures.empty() || r.summary.itemsFailed ||
                          r.summary.attachmentsFailed || r.summary.foldersFailed))
            problems = true;
    return problems ? "completed with problems" : "completed";
}

} // namespace

std::string RunReportJson(const RunReportInput& in)
{
    const ProcessingOptions& o = in.options;
    json options = {{"target", o.targetFolder},
                    {"attachments", in.attachmentMode},
                    {"archiveEncrypted", !o.archivePassword.empty()},
                    {"excludeDuplicates", o.excludeDuplicates != 0},
                    {"excludeDeletedItems", o.excludeDeletedItems == 1},
                    {"excludeJunk", o.excludeJunk == 1},
                    {"excludeFolders", o.excludeFolders},
                    {"linkIdentical", o.linkIdentical == 1},
                    {"splitSize", o.split.maxPartBytes ? json(o.split.maxPartBytes) : json(nullptr)},
                    {"splitByYear", o.split.byYear},
                    {"jobs", in.jobs}};
    const mailstore::AttachmentFilter& f = o.attachmentFilter;
    options["filter"] = {{"minSize", f.minSize ? json(*f.minSize) : json(nullptr)},
                         {"olderThan", f.olderThan ? json(*f.olderThan) : json(nullptr)},
                         {"onlyTypes", f.onlyTypes},
                         {"skipTypes", f.skipTypes}};
    json sources = json::array();
    for (const auto& r : in.sources) sources.push_back(sourceJson(r));
    json doc = {{"report", "pellicor-run"},
                {"version", 1},
                {"started", in.startedAt},
                {"finished", in.finishedAt},
                {"outcome", outcomeText(in)},
                {"exitStatus", in.exitStatus},
                {"setupFailed", in.setupFailed},
                {"options", std::move(options)},
                {"sources", std::move(sources)}};
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool WriteFileInPlace(const std::string& path, const std::string& content, std::string& error)
{
    const std::filesystem::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    std::string temp;
    const int fd =
        pst::CreateExclusiveFile((std::filesystem::path(folder) / ("." + target.filename().string() + ".")).string(), temp);
    if (fd < 0) {
        error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        error = what + " " + temp + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot write");
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("cannot flush");
    if (::close(fd) != 0) {
        error = "cannot close " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);  // the rename itself reaches the disk; a failure here loses nothing already written
        ::close(dir);
    }
    return true;
}

std::string UtcTimestampNow()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace engine
