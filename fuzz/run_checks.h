#pragma once
// What the run targets hold a whole run to: the source as it was, a new file
// that passes as a copy's does, .msg backups that keep the compound-file
// rules, and no hidden file left in the target.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/run_driver.h"
#include "fuzz/written_file_check.h"
#include "tests/mailstore/compound_file_check.h"

namespace fuzzing {

class QuietObserver : public engine::RunObserver {
public:
    void logLine(const std::string&, engine::Rgb) override {}
    void setLabel(engine::StatusLabel, const std::string&) override {}
    void setProgress(engine::ProgressBar, int) override {}
    void runFinished(bool) override {}
};

inline std::string contentOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The run's options, in a mode `choice` picks: remove with backups, with
// backups and notes, archive, or archive with backups and a password.
inline engine::ProcessingOptions runOptions(size_t choice, const std::string& target)
{
    engine::ProcessingOptions o;
    o.targetFolder = target;
    using mailstore::AttachmentMode;
    const AttachmentMode modes[] = {AttachmentMode::Remove, AttachmentMode::RemoveNote, AttachmentMode::Archive,
                                    AttachmentMode::ArchiveBackup};
    engine::SetAttachmentMode(o, modes[choice % 4]);
    if (modes[choice % 4] == AttachmentMode::ArchiveBackup) o.archivePassword = "fuzz";
    o.excludeDuplicates = 1;
    return o;
}

// One whole run over the source, as `pellicor-cli run` makes it.
inline void runOver(const std::filesystem::path& source, const engine::ProcessingOptions& options)
{
    QuietObserver observer;
    engine::RunDriver driver(observer);
    if (!driver.start({source.string()}, options)) finding("the run did not start");
    driver.wait();
}

// Writes the input as the run's one source.
inline void writeSource(const std::filesystem::path& source, const std::string& input)
{
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out << input;
    if (!out.flush()) finding("cannot write the source");
}

inline void checkRunOutput(const std::filesystem::path& source, const std::string& input,
                           const std::filesystem::path& target)
{
    namespace fs = std::filesystem;
    if (contentOf(source) != input) finding("the run changed its source");
    for (const fs::directory_entry& e : fs::directory_iterator(target)) {
        // The new file's hidden file lives only while it is written (backups,
        // whatever their names, are below the backup folder).
        if (e.path().filename().string().front() == '.') finding("left behind: " + e.path().string());
        if (e.is_regular_file() && e.path().extension() == ".pst") checkWrittenFile(e.path().string());
    }
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(target)) {
        // An embedded message is backed up as a .msg file: a compound file
        // that keeps every rule a reader relies on.
        if (!e.is_regular_file() || e.path().extension() != ".msg") continue;
        const std::string bytes = contentOf(e.path());
        const test_support::CompoundFileReport report =
            test_support::CheckCompoundFile(pst::Bytes(bytes.begin(), bytes.end()));
        if (!report.problems.empty())
            finding("the backup " + e.path().filename().string() + " breaks a rule: " + report.problems.front());
    }
}

} // namespace fuzzing
