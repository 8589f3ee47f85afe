// Every file and folder a run makes has the mode the umask gives it, also
// with several sources at a time. The umask belongs to the process, so code
// that changes it, even only to read it, gives the files other threads make
// meanwhile the wrong mode. This program replaces umask() for the code linked
// into it: it counts every call that changes the mask and holds the change a
// moment, so that such a call also shows in the modes of what the run made.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/run_report_file.h"
#include "engine/parallel_sources.h"
#include "tests/engine/recording_observer.h"
#include "tests/engine/test_mailbox.h"
#include "tests/support/process_umask.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<int> changes{0};

mode_t systemUmask(mode_t mask)
{
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

} // namespace

extern "C" mode_t umask(mode_t mask)
{
    const mode_t before = systemUmask(mask);
    if (watching.load() && before != mask) {
        changes.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return before;
}

namespace {

using testmail::Attachment;
using testmail::Folder;
using testmail::Message;

// A mailbox whose backups make folders and files on every run's thread.
void writeBox(const std::string& path, int tag)
{
    std::vector<Folder> folders;
    for (int f = 0; f < 3; ++f) {
        std::vector<Message> messages;
        for (int m = 0; m < 8; ++m) {
            const std::string name = "f" + std::to_string(f) + "m" + std::to_string(m);
            messages.push_back(Message{name, "", {Attachment{name + ".txt", "box " + std::to_string(tag) + " " + name}}});
        }
        folders.push_back(Folder{"Folder " + std::to_string(f), "IPF.Note", messages, {{"Sub", "IPF.Note", messages, {}}}});
    }
    testmail::writeMailbox(path, {}, folders);
}

struct UmaskFor {
    explicit UmaskFor(mode_t mask) : before(systemUmask(mask)) {}
    ~UmaskFor() { systemUmask(before); }
    mode_t before;
};

TEST(ParallelRunsUmask, EveryFileAndFolderHasTheUmasksModeAndTheUmaskIsNeverChanged)
{
    testmail::ScratchDir dir;
    std::vector<std::string> sources;
    for (int i = 0; i < 6; ++i) {
        sources.push_back(dir / ("box" + std::to_string(i) + ".pst"));
        writeBox(sources.back(), i);
    }
    const std::string target = dir / "out";
    std::filesystem::create_directory(target);
    const std::string reportPath = dir / "out/report.json";

    UmaskFor private077(077);
    ASSERT_EQ(test_support::ProcessUmask(), 077u);
    engine::ProcessingOptions options;
    options.targetFolder = target;
    options.backupAttachments = 1;
    engine::SourceJobsSettings settings;
    settings.jobs = 6;
    settings.hashSources = true;
    testmail::RecordingObserver console;
    watching = true;
    const engine::SourceJobsResult result =
        engine::RunSourceJobs(sources, options, settings, console, [] { return false; }, {});
    cli::ReportSettings report;
    report.path = reportPath;
    std::string error;
    const bool written = cli::WriteRunReport(report, options, sources, result, 0, error);
    watching = false;
    ASSERT_TRUE(written) << error;
    ASSERT_FALSE(result.summary.hadFailures());

    EXPECT_EQ(changes.load(), 0) << "the umask was changed while the runs made files";
    EXPECT_EQ(test_support::ProcessUmask(), 077u);
    size_t files = 0, folders = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
        if (S_ISDIR(st.st_mode)) {
            ++folders;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << entry.path();
        } else {
            ++files;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << entry.path();
            EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
        }
    }
    // Six new files, the report, and 6 x 48 backups; a backup folder is made
    // only where a backup went, so none of them is empty.
    EXPECT_EQ(files, 6u + 1u + 6u * 48u);
    EXPECT_GT(folders, 6u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
        if (entry.is_directory()) {
            EXPECT_FALSE(std::filesystem::is_empty(entry.path())) << entry.path();
        }
    }
}

} // namespace
