/*
 * Turns the outcome of a restore into one JSON text and decides whether a path may receive that
 * text. RestoreReportJson takes the files of the summary in their order, and fileJson makes one
 * object of each. The text opens with the same kind string that IsRestoreReport asks for, so a
 * later restore can recognise its own earlier report and replace it.
 */
#include "engine/restore_report.h"

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/report_place.h"

namespace engine {
namespace {

using json = nlohmann::ordered_json;

// An empty string stands for "none" in these structs, so the report shows null rather than "".
json textOrNull(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

// The order of the tests matters: a file cut short has started and stopped set but not written, so
// "stopped" must be asked before "no new file".
const char* outcomeOf(const RestoredFile& f)
{
    if (!f.started) return "not started";
    if (f.stopped) return "stopped";
    if (!f.written) return "no new file";
    return f.failures.empty() ? "restored" : "restored with problems";
}

json fileJson(const RestoredFile& f)
{
    json failures = json::array();
    for (const RestoreFailure& r : f.failures)
        failures.push_back({{"folder", r.folder},
                            {"item", textOrNull(r.item)},
                            {"attachment", textOrNull(r.attachment)},
                            {"why", r.why}});
    return {{"path", f.smallerPath},
            {"outcome", outcomeOf(f)},
            {"size", f.sizeBefore},
            {"newFile", f.written ? json{{"path", f.restoredPath}, {"size", f.sizeAfter}} : json(nullptr)},
            {"items", f.items},
            {"attachments",
             {{"restored", f.restored},
              {"restoredByNotes", f.byNotes},
              {"notRestored", f.notRestored},
              {"leftByFilter", f.leftByFilter}}},
            {"unrestorable", f.unrestorable},
            {"failures", failures}};
}

} // namespace

std::string RestoreReportJson(const RestoreReportInput& input)
{
    const RestoreOptions& o = input.options;
    auto optional = [](const auto& v) { return v ? json(*v) : json(nullptr); };
    json files = json::array();
    for (const RestoredFile& f : input.summary.files) files.push_back(fileJson(f));
    // ordered_json keeps the keys as listed. "report" has to stay first, since IsReportOf looks
    // only at the beginning of a file.
    const json doc = {
        {"report", "pellicor-restore"},
        {"version", 1},
        {"started", input.startedAt},
        {"finished", input.finishedAt},
        {"outcome", input.summary.stopped        ? "stopped"
                    : input.summary.hadFailures() ? "completed with problems"
                                                  : "completed"},
        {"exitStatus", input.exitStatus},
        {"options",
         {{"target", o.targetFolder},
          {"backups", textOrNull(o.backups)},
          {"archivePassword", !o.archivePassword.empty()},
          {"jobs", o.jobs},
          {"filter",
           {{"minSize", optional(o.filter.minSize)},
            {"olderThan", optional(o.filter.olderThan)},
            {"onlyTypes", o.filter.onlyTypes},
            {"skipTypes", o.filter.skipTypes}}}}},
        {"files", files}};
    // Paths and subjects may hold bytes that are not valid UTF-8; the replace handler puts a
    // substitute character there, where the default handler would throw and lose the whole report.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool IsRestoreReport(const std::string& path) { return IsReportOf(path, "pellicor-restore"); }

std::string RestoreReportPlaceProblem(const std::string& path, const std::vector<std::string>& smallerFiles)
{
    const std::string shown = "the report file " + path;
    struct stat at {};
    // lstat looks at a link itself, so even a link that leads nowhere counts as something being
    // there.
    if (::lstat(path.c_str(), &at) != 0) {
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::path(path).parent_path(), ec))
            return shown + ": its folder does not exist";
        return {};
    }
    for (const std::string& f : smallerFiles) {
        struct stat st {};
        // Device and inode identify the file, so a hard link or another spelling of the path is
        // still recognised.
        if (::stat(f.c_str(), &st) == 0 && st.st_dev == at.st_dev && st.st_ino == at.st_ino)
            return shown + " is one of the files to restore";
    }
    if (!IsRestoreReport(path)) return shown + " is there already: a report replaces only an earlier restore report";
    return {};
}

} // namespace engine
