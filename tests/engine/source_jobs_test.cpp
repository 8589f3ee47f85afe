// The command line's loop over its sources, each on a run of its own: the
// target folder is resolved and opened once for all of them, so a link put
// in place of a folder above it while they run sends nothing elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/parallel_sources.h"
#include "tests/engine/recording_observer.h"
#include "tests/engine/test_mailbox.h"

namespace {

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

TEST(SourceJobs, ALinkPutAboveTheTargetWhileTheSourcesRunIsNotFollowed)
{
    testmail::ScratchDir dir;
    for (const char* name : {"a", "b"})
        testmail::writeMailbox(dir / (std::string(name) + ".pst"), {},
                               {testmail::Folder{"Inbox", "IPF.Note",
                                                 {testmail::Message{name, "", {testmail::Attachment{"f.txt", name}}}},
                                                 {}}});
    std::filesystem::create_directories(dir / "parent/out");
    std::filesystem::create_directories(dir / "decoy/out");
    engine::ProcessingOptions options;
    options.targetFolder = dir / "parent/out";
    options.backupAttachments = 1;
    testmail::RecordingObserver console;
    bool swapped = false;
    // Once the first source has started, its parent becomes a link elsewhere.
    console.onLine = [&](const std::string& line) {
        if (swapped || line != "Start Process : " + (dir / "a.pst")) return;
        swapped = true;
        std::filesystem::rename(dir / "parent", dir / "held");
        std::filesystem::create_directory_symlink(dir / "decoy", dir / "parent");
    };
    const engine::SourceJobsResult result = engine::RunSourceJobs(
        {dir / "a.pst", dir / "b.pst"}, options, {}, console, [] { return false; }, [] {});
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(result.summary.hadFailures());
    EXPECT_TRUE(namesIn(dir / "decoy/out").empty());
    EXPECT_EQ(namesIn(dir / "held/out"), (std::set<std::string>{"a", "a.pst", "b", "b.pst"}));
    EXPECT_TRUE(std::filesystem::exists(dir / "held/out/b/Inbox/f.txt"));
}

} // namespace
