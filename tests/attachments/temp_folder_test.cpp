// The run's private temporary folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>

#include "attachments/archive_attachment.h"
#include "attachments/temp_folder.h"
#include "tests/attachments/file_helpers.h"

namespace attachments {
namespace {

using attachments_test::Exists;
using attachments_test::IsFolder;
using attachments_test::ScratchFolder;
using attachments_test::WriteFile;

// Sets TMPDIR for one test and puts the old value back.
class TmpDir {
public:
    explicit TmpDir(const char* value)
    {
        // The pointer from getenv may go stale once setenv runs, so the value is copied first.
        // hadOne_ keeps a variable set to the empty string apart from one that was not set.
        if (const char* old = getenv("TMPDIR")) previous_ = old, hadOne_ = true;
        if (value) setenv("TMPDIR", value, 1);
        else unsetenv("TMPDIR");
    }
    ~TmpDir()
    {
        if (hadOne_) setenv("TMPDIR", previous_.c_str(), 1);
        else unsetenv("TMPDIR");
    }

private:
    std::string previous_;
    bool hadOne_ = false;
};

TEST(RunTempFolder, IsPrivateAndRemovedWithItsContentWhenTheRunEnds)
{
    ScratchFolder scratch;
    // Two slashes end the value, while the prefix check below expects a single one before the
    // folder's name, so surplus trailing slashes must be dropped.
    TmpDir tmpdir((scratch.path() + "//").c_str());
    std::string folder;
    {
        RunTempFolder run;
        folder = run.path();
        EXPECT_EQ(TempFolder(), folder);
        EXPECT_EQ(folder.rfind(scratch.path() + "/pellicor-", 0), 0u) << folder;
        struct stat info;
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask 07777 takes in the set-id and sticky bits too, so 0700 means the owner's
        // permissions and nothing else.
        EXPECT_EQ(info.st_mode & 07777, 0700u);

        WriteFile(TempFilePath("report.pdf.zip"), "archive");
        std::filesystem::create_directories(folder + "/nested/deeper");
        WriteFile(folder + "/nested/deeper/file", "x");
    }
    EXPECT_FALSE(Exists(folder));
    EXPECT_TRUE(IsFolder(scratch.path()));
    EXPECT_THROW(TempFolder(), std::logic_error);
}

TEST(RunTempFolder, EachRunGetsItsOwnFolderAndTheNewestIsAnswered)
{
    RunTempFolder outer;
    {
        RunTempFolder inner;
        EXPECT_NE(inner.path(), outer.path());
        EXPECT_EQ(TempFolder(), inner.path());
    }
    // Ending the inner run must bring the outer one back, as on a stack.
    EXPECT_EQ(TempFolder(), outer.path());
}

TEST(RunTempFolder, RunsOnTwoThreadsEachSeeTheirOwnWhicheverEndsFirst)
{
    // The first run ends while the second goes on: the second keeps its
    // folder, and a thread without a run of its own is given none.
    std::string first, second, secondAfter, seenByIdle = "unset";
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;
    auto waitFor = [&](int s) {
        std::unique_lock lock(m);
        // Comparing with >= lets a waiter that comes late pass a stage already left behind.
        cv.wait(lock, [&] { return stage >= s; });
    };
    auto advance = [&] {
        std::lock_guard lock(m);
        ++stage;
        cv.notify_all();
    };
    std::thread a([&] {
        RunTempFolder run;
        first = TempFolder();
        advance();  // 1
        waitFor(2);
    });
    std::thread b([&] {
        waitFor(1);
        RunTempFolder run;
        second = TempFolder();
        advance();  // 2
        // Joining a here means its run has been destroyed before this thread asks for its folder
        // again. As b does this join, the main thread joins only b.
        a.join();
        secondAfter = TempFolder();
    });
    b.join();
    std::thread idle([&] {
        try {
            seenByIdle = TempFolder();
        } catch (const std::logic_error&) {
            // The empty string stands for the throw; the starting value "unset" would remain if
            // neither branch had stored anything.
            seenByIdle.clear();
        }
    });
    idle.join();
    EXPECT_NE(first, second);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(secondAfter, second);
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
    EXPECT_EQ(seenByIdle, "");
}

TEST(RunTempFolder, FallsBackToTmpWithoutAnAbsoluteTmpdir)
{
    // The cast gives the list one element type, as a bare nullptr would not deduce together with
    // string literals. TmpDir unsets the variable for the null value.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        TmpDir tmpdir(value);
        RunTempFolder run;
        EXPECT_EQ(run.path().rfind("/tmp/pellicor-", 0), 0u) << run.path();
    }
}

TEST(RunTempFolder, ReportsAFolderThatCannotBeMade)
{
    TmpDir tmpdir("/nonexistent-pellicor-parent");
    // This parent is absolute but missing, so the constructor must throw and not turn to /tmp as
    // it does for a relative value.
    EXPECT_THROW(RunTempFolder(), std::runtime_error);
}

TEST(TempFilePath, KeepsEveryNameInsideTheFolder)
{
    RunTempFolder run;
    const std::string folder = run.path();
    struct Case {
        std::string name;
        std::string expected;
    };
    // Separators are dropped, not replaced: ../../x loses both slashes and keeps its four dots. A
    // blank stem becomes Unknown while its extension stays.
    const Case cases[] = {
        {"report.pdf.zip", "report.pdf.zip"},
        {"../../x", "....x"},
        {"a/b\\c.zip", "abc.zip"},
        {"..", "Unknown"},
        {"  .txt", "Unknown.txt"},
        {"/etc/passwd", "etcpasswd"},
    };
    for (const Case& c : cases) EXPECT_EQ(TempFilePath(c.name), folder + "/" + c.expected) << c.name;
}

// At an abrupt end the run's folder is removed while its archive threads go
// on: an archive made after that must fail, not make the folder again (it
// would outlive the program, and its name in a shared /tmp is anyone's by
// then).
TEST(RunTempFolder, AnArchiveDoesNotBringBackARemovedFolder)
{
    ScratchFolder scratch;
    const std::string saved = scratch / "saved.bin";
    WriteFile(saved, std::string(3 << 20, 'x'));  // too large to be archived in memory
    for (const std::string& folder : {scratch / "run", scratch / "run/1"}) {
        SCOPED_TRACE(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::remove_all(scratch / "run");
        ArchiveRequest request{folder, "", saved, "a.bin", "a.bin"};
        EXPECT_THROW(BuildArchive(request), std::runtime_error);
        EXPECT_FALSE(Exists(scratch / "run"));
    }
}

} // namespace
} // namespace attachments
