// The target folder as the user chose it, the new PST's name and its own
// backup tree, backup folder levels, and new files that never replace or
// follow anything, on real folders inside a scratch folder.
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "attachments/backup_tree.h"
#include "attachments/folder_paths.h"
#include "attachments/name_cleaning.h"
#include "attachments/unique_file_path.h"
#include "attachments/utf8_text.h"
#include "mailstore/output_folder.h"
#include "tests/attachments/file_helpers.h"
#include "tests/support/process_umask.h"

namespace attachments {
namespace {

using attachments_test::CurrentDirectory;
using attachments_test::Exists;
using attachments_test::IsFolder;
using attachments_test::ReadFile;
using attachments_test::Repeat;
using attachments_test::ScratchFolder;
using attachments_test::WriteFile;
using mailstore::NewFile;
using mailstore::OutputFolder;

// Names directly inside the folder, hidden ones included. They are sorted because directory
// iteration has no fixed order, and the tests compare whole lists.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Steps from one sequence to the next; a length of 0 marks bytes that form no character. An empty
// string is valid.
bool IsValidUtf8(const std::string& s)
{
    for (size_t pos = 0; pos < s.size();) {
        const size_t length = Utf8SequenceLength(s, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

// In contrast to the backup folders, the levels the user typed keep characters such as ":" and
// "*". The result is absolute, has its links and dots resolved, and exists as a folder afterwards.
TEST(ResolveTargetFolder, IsTheFolderTheUserChoseExactly)
{
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch / "real");
    ASSERT_EQ(symlink((scratch / "real").c_str(), (scratch / "link").c_str()), 0);
    WriteFile(scratch / "file", "");
    // Makes the relative rows start in the scratch folder, so that relative and absolute rows can
    // be compared with the same expected paths.
    CurrentDirectory here(scratch.path());
    struct Case {
        std::string given;
        std::string expected;   // below the scratch folder
    };
    const Case cases[] = {
        {"mail: 2024/out", "mail: 2024/out"},   // no level is cleaned
        {scratch / "mail: 2024/out", "mail: 2024/out"},
        {"a*b", "a*b"},
        {"x/../y", "y"},
        {"./z/./w//", "z/w"},
        {"link/out", "real/out"},                 // links of existing levels resolved
        {"link/../up", "up"},                     // ".." after a link: the link's folder is left
        {"real/new/../kept", "real/kept"},
    };
    for (const Case& c : cases) {
        const std::string resolved = ResolveTargetFolder(c.given);
        EXPECT_EQ(resolved, scratch / c.expected) << c.given;
        EXPECT_TRUE(IsFolder(resolved)) << c.given;
    }
    // A level that ".." takes back must not be created on the way: "x/../y" makes "y" and leaves
    // no "x" behind.
    EXPECT_FALSE(Exists(scratch / "x"));
    EXPECT_FALSE(Exists(scratch / "real/new"));
    try {
        ResolveTargetFolder("file/sub");
        ADD_FAILURE() << "a file as a level";
    } catch (const std::runtime_error& e) {
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix. What follows the colon is left open and is printed if the check fails.
        EXPECT_EQ(std::string(e.what()).rfind("the target folder " + scratch / "file/sub" + " cannot be made: ", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(ResolveTargetFolder("/"), "/");
}

// The PST and its backup folder share one number, so a name counts as free only when both are.
// With the folder "mail" already there, "mail.pst" would be free as a file, but the pair moves on
// to "mail1". The rows run in order in one target folder and build on the names taken before them.
TEST(ChooseNewPstPlace, EveryNewPstGetsItsOwnBackupTreeNamedAfterIt)
{
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch / "mail");        // a folder of that name was there
    WriteFile(scratch / "taken.pst", "someone's file");
    const auto target = OutputFolder::Open(scratch.path());
    const std::string japanese = Repeat("\xE5\xA0\xB1", 100);  // 300 bytes
    struct Case {
        std::string source;
        std::string pst;
        std::string folder;
    };
    // In the long rows ".pst" leaves 255 - 4 = 251 bytes, which hold 83 characters of 3 bytes, 249
    // in all. With the digit 1 there are 250 bytes of room, so 83 still fit. A source named just
    // ".pst" has no extension, so ".pst" is its base and gets a second ".pst".
    const std::vector<Case> cases = {
        {"Outlook.pst", "Outlook.pst", "Outlook"},
        {"Outlook.pst", "Outlook1.pst", "Outlook1"},       // the same name twice, three times
        {"Outlook.pst", "Outlook2.pst", "Outlook2"},
        {"Outlook", "Outlook3.pst", "Outlook3"},           // no extension: file and folder differ
        {".pst", ".pst.pst", ".pst"},                      // its own base name
        {".pst", ".pst1.pst", ".pst1"},
        {"mail", "mail1.pst", "mail1"},
        {"taken.pst", "taken1.pst", "taken1"},
        {"archive.2010.PST", "archive.2010.PST", "archive.2010"},
        {"a:b*c?.pst", "abc.pst", "abc"},
        {" .pst", "Unknown.pst", "Unknown"},
        {japanese + ".pst", Repeat("\xE5\xA0\xB1", 83) + ".pst", Repeat("\xE5\xA0\xB1", 83)},
        {japanese + ".pst", Repeat("\xE5\xA0\xB1", 83) + "1.pst", Repeat("\xE5\xA0\xB1", 83) + "1"},
    };
    for (const Case& c : cases) {
        const NewPstPlace place = ChooseNewPstPlace(target, c.source);
        EXPECT_EQ(place.pstPath, scratch / c.pst) << c.source;
        EXPECT_EQ(place.backupRoot->path(), scratch / c.folder) << c.source;
        EXPECT_TRUE(place.backupRoot->usable());
        EXPECT_TRUE(IsFolder(scratch / c.folder)) << c.source;
        // The two halves come into being at different times: the backup folder is made when the
        // place is chosen, while the PST path is merely reserved by name until something writes
        // it.
        EXPECT_FALSE(Exists(place.pstPath)) << c.source;
        EXPECT_LE(std::filesystem::path(place.pstPath).filename().string().size(), kMaxComponentBytes);
        WriteFile(place.pstPath, "written");   // as the run does at its end
    }
    // "someone's file" has 14 bytes, so the file that was there before still has its full length.
    EXPECT_EQ(ReadFile(scratch / "taken.pst").size(), 14u);
}

TEST(ChooseNewPstPlace, ALongTargetKeepsTheWholeName)
{
    ScratchFolder scratch;
    const std::string target = scratch / Repeat("t", 235 - scratch.path().size() - 1);
    ASSERT_EQ(CharacterCount(target), 235u);
    std::filesystem::create_directory(target);
    const NewPstPlace place = ChooseNewPstPlace(OutputFolder::Open(target), "Outlook.pst");
    EXPECT_EQ(place.pstPath, target + "/Outlook.pst");
    EXPECT_EQ(place.backupRoot->path(), target + "/Outlook");
    BackupLevel root(place.backupRoot);
    BackupLevel inbox(root, "Inbox");
    const std::string saved =
        WriteUniqueFile(inbox.folder(), "quarterly report.pdf", [](NewFile& f) { ASSERT_EQ(write(f.fd(), "x", 1), 1); });
    EXPECT_EQ(saved, target + "/Outlook/Inbox/quarterly report.pdf");
}

// Choosing the place already took the folder "box". After that, "box1" is blocked by a folder and
// "box2.pst" by a file, which leaves 3 as the first free number.
TEST(ChooseNewPstPlace, TheNextFreePathSkipsTakenFilesAndFolders)
{
    ScratchFolder scratch;
    const NewPstPlace place = ChooseNewPstPlace(OutputFolder::Open(scratch.path()), "box.pst");
    std::filesystem::create_directory(scratch / "box1");
    WriteFile(scratch / "box2.pst", "");
    EXPECT_EQ(place.nextFreePstPath(), scratch / "box3.pst");
    // box3.pst was not created in between, yet the answer moves on to 4: the call remembers what
    // it has handed out. A caller whose write failed can therefore ask again without getting the
    // same path.
    EXPECT_EQ(place.nextFreePstPath(), scratch / "box4.pst");
}

size_t OpenDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(BackupLevel, EachFolderGetsALevelOfItsOwnNamedAfterIt)
{
    ScratchFolder scratch;
    BackupLevel root(OutputFolder::Open(scratch.path()));
    const std::string e200 = Repeat("\xC3\xA9", 200);
    struct Case {
        std::string folderName;
        std::string level;
    };
    const Case cases[] = {
        {"Inbox", "Inbox"},
        {"2023/2024", "20232024"},                   // "/" in a name never makes two levels
        {"../..", "...."},                           // stays below its parent
        {" ?* ", "Unknown"},                         // cleans to nothing
        {"", "Unknown1"},                            // blank, and "Unknown" is taken
        {"Unknown", "Unknown2"},
        {"", "Unknown3"},
        {" a:b ", "ab"},
        {"Inbox", "Inbox1"},                         // two folders of one name: two levels
        {"Inbox ", "Inbox2"},
        {e200, Repeat("\xC3\xA9", 127)},            // one level cut to 255 bytes
        {e200, Repeat("\xC3\xA9", 127) + "1"},      // and cut to leave room for its number
    };
    std::vector<std::unique_ptr<BackupLevel>> levels;
    for (const Case& c : cases) {
        levels.push_back(std::make_unique<BackupLevel>(root, c.folderName));
        const auto folder = levels.back()->folder();
        EXPECT_EQ(levels.back()->name(), c.level) << c.folderName;
        EXPECT_EQ(folder->path(), scratch / c.level) << c.folderName;
        EXPECT_TRUE(folder->usable()) << folder->problem();
        EXPECT_TRUE(IsFolder(scratch / c.level)) << c.folderName;
    }
    EXPECT_EQ(Entries(scratch.path()).size(), std::size(cases));
    // Each parent numbers its own sub-folders.
    BackupLevel first(*levels[0], "Sub"), second(*levels[8], "Sub");
    EXPECT_EQ(first.folder()->path(), scratch / "Inbox/Sub");
    EXPECT_EQ(second.folder()->path(), scratch / "Inbox1/Sub");
    // A backup file of the parent folder's items has the name: the level takes the next one.
    WriteFile(scratch / "Inbox/Report", "a backup");
    BackupLevel report(*levels[0], "Report");
    EXPECT_EQ(report.name(), "") << "named when it is made";
    report.folder();
    EXPECT_EQ(report.name(), "Report1");
}

TEST(BackupLevel, NeverFollowsALinkAndSaysWhyALevelCannotBeMade)
{
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "elsewhere");
    std::filesystem::create_directories(scratch / "root");
    ASSERT_EQ(symlink((scratch / "elsewhere").c_str(), (scratch / "root/Inbox").c_str()), 0);
    WriteFile(scratch / "root/Sent", "a file");
    BackupLevel root(OutputFolder::Open(scratch / "root"));
    // Something already there takes the name; it is neither entered nor replaced.
    BackupLevel inbox(root, "Inbox"), sent(root, "Sent");
    EXPECT_EQ(inbox.folder()->path(), scratch / "root/Inbox1");
    EXPECT_EQ(sent.folder()->path(), scratch / "root/Sent1");
    EXPECT_TRUE(inbox.folder()->usable() && sent.folder()->usable());
    // Levels of 250 bytes until the whole path passes PATH_MAX.
    std::vector<std::unique_ptr<BackupLevel>> deep;
    for (size_t length = (scratch / "root").size(); length < PATH_MAX; length += 251)
        deep.push_back(std::make_unique<BackupLevel>(deep.empty() ? root : *deep.back(), Repeat("d", 250)));
    BackupLevel below(*deep.back(), "below");
    for (const auto* level : {deep.back().get(), &below}) {
        const auto folder = const_cast<BackupLevel*>(level)->folder();
        EXPECT_FALSE(folder->usable());
        EXPECT_NE(folder->problem().find("File name too long"), std::string::npos) << folder->problem();
        try {
            WriteUniqueFile(folder, "a.txt", [](NewFile&) {});
            ADD_FAILURE() << "saved into " << folder->path();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("File name too long"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "elsewhere"));
    EXPECT_EQ(ReadFile(scratch / "root/Sent").size(), 6u);
}

TEST(BackupLevel, ADeepTreeHoldsFewDescriptors)
{
    ScratchFolder scratch;
    BackupLevel root(OutputFolder::Open(scratch.path()));
    const size_t before = OpenDescriptors();
    std::vector<std::unique_ptr<BackupLevel>> chain;
    std::string expected = scratch.path();
    for (int level = 1; level <= 600; ++level) {
        chain.push_back(std::make_unique<BackupLevel>(chain.empty() ? root : *chain.back(), "f"));
        expected += "/f";
    }
    EXPECT_EQ(chain.back()->folder()->path(), expected);
    EXPECT_LT(OpenDescriptors() - before, BackupLevel::kHeldLevels + 8);
    // Back up the tree, a sibling of a deep level is made beside it, where it belongs.
    for (size_t level : {599u, 300u, 70u}) {
        BackupLevel sibling(*chain[level - 1], "f");
        EXPECT_EQ(sibling.folder()->path(), scratch.path() + Repeat("/f", level) + "/f1");
        EXPECT_EQ(sibling.name(), "f1");
        EXPECT_TRUE(sibling.folder()->usable()) << sibling.folder()->problem();
        EXPECT_TRUE(IsFolder(sibling.folder()->path()));
    }
    EXPECT_LT(OpenDescriptors() - before, BackupLevel::kHeldLevels + 8);
}

// Both ways a new file is made: unnamed and linked under its name, and (on
// file systems that cannot make unnamed files) under a hidden name.
class WriteUniqueFileBothWays : public ::testing::TestWithParam<bool> {
protected:
    // The parameter true selects the named way. The setting outlives a single test, so TearDown
    // puts it back to false; without that, later tests would run the wrong way.
    void SetUp() override { mailstore::UseNamedTemporaryFiles(GetParam()); }
    void TearDown() override { mailstore::UseNamedTemporaryFiles(false); }
};

// The obstacle appears while the content is being written, so a check made before the write cannot
// see it. Placing the file must itself notice the taken name and go on to the next number.
TEST_P(WriteUniqueFileBothWays, NeverReplacesNorFollowsWhatIsAtTheChosenName)
{
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch / "out");
    WriteFile(scratch / "victim", "keep me");
    const auto folder = OutputFolder::Open(scratch / "out");
    auto writeText = [](const std::string& text) {
        return [text](NewFile& f) { ASSERT_EQ(write(f.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size())); };
    };
    struct Case {
        std::string what;
        std::string name;
        std::function<void()> meanwhile;   // while the content is written
        std::string expectedName;
    };
    const std::string out = scratch / "out";
    // The callbacks hold references to scratch and out, so both must outlive this list. In the
    // last row f.txt and f1.txt are both taken, so one retry is not enough and the file ends up as
    // f2.txt.
    const std::vector<Case> cases = {
        {"nothing there", "a.txt", [] {}, "a.txt"},
        {"a file that appeared", "b.txt", [&] { WriteFile(out + "/b.txt", "theirs"); }, "b1.txt"},
        {"a link to a file", "c.txt", [&] { ASSERT_EQ(symlink((scratch / "victim").c_str(), (out + "/c.txt").c_str()), 0); }, "c1.txt"},
        {"a dangling link", "d.txt", [&] { ASSERT_EQ(symlink((scratch / "new").c_str(), (out + "/d.txt").c_str()), 0); }, "d1.txt"},
        {"a folder", "e.txt", [&] { std::filesystem::create_directory(out + "/e.txt"); }, "e1.txt"},
        {"the name and its next", "f.txt", [&] { WriteFile(out + "/f.txt", ""); WriteFile(out + "/f1.txt", ""); }, "f2.txt"},
    };
    for (const Case& c : cases) {
        const std::string path = WriteUniqueFile(folder, c.name, [&](NewFile& f) {
            c.meanwhile();
            writeText("ours " + c.what)(f);
        });
        EXPECT_EQ(path, out + "/" + c.expectedName) << c.what;
        const auto content = ReadFile(path);
        EXPECT_EQ(std::string(content.begin(), content.end()), "ours " + c.what);
    }
    // Writing through the link c.txt would have changed the 7 bytes of "keep me", and writing
    // through the dangling link d.txt would have created "new".
    EXPECT_EQ(ReadFile(scratch / "victim").size(), 7u);
    EXPECT_FALSE(Exists(scratch / "new"));
    const auto b = ReadFile(out + "/b.txt");
    EXPECT_EQ(std::string(b.begin(), b.end()), "theirs");
    // No temporary file stays, also when the write fails.
    EXPECT_THROW(WriteUniqueFile(folder, "g.txt", [](NewFile&) { throw std::runtime_error("source failed"); }),
                 std::runtime_error);
    for (const auto& name : Entries(out)) EXPECT_EQ(name.find(".pellicor-"), std::string::npos) << name;
    EXPECT_FALSE(Exists(out + "/g.txt"));
}

// While it is written, an unnamed file shows nothing in its folder, so a
// run that dies then leaves nothing behind; a named one shows one hidden
// entry. Either way the placed file has the usual permissions.
TEST_P(WriteUniqueFileBothWays, AFileBeingWrittenShowsAtMostOneHiddenEntry)
{
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch / "out");
    const std::string out = scratch / "out";
    std::vector<std::string> seen;
    const std::string path = WriteUniqueFile(OutputFolder::Open(out), "a.txt", [&](NewFile& f) {
        ASSERT_EQ(write(f.fd(), "x", 1), 1);
        seen = Entries(out);
    });
    if (GetParam()) {
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].rfind(".pellicor-", 0), 0u) << seen[0];
    } else {
        EXPECT_TRUE(seen.empty());
    }
    EXPECT_EQ(Entries(out), std::vector<std::string>{"a.txt"});
    const mode_t mask = test_support::ProcessUmask();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Many files of one name in one folder (every signature's image001.png):
// each takes the next free name, skipping what others hold, and tries
// about as many names as it skips, not every name before it.
TEST_P(WriteUniqueFileBothWays, ManyFilesOfOneNameEachTakeTheNextFreeNameWithoutTryingThemAll)
{
    ScratchFolder scratch;
    const std::string out = scratch / "out";
    std::filesystem::create_directory(out);
    // Number 0, the plain name, and numbers 3 and 5 are taken beforehand, by two files and a
    // folder.
    WriteFile(out + "/scan.pdf", "theirs");
    WriteFile(out + "/scan3.pdf", "theirs");
    std::filesystem::create_directory(out + "/scan5.pdf");
    const auto folder = OutputFolder::Open(out);
    const auto names = NumberedNames("scan.pdf");
    size_t tries = 0;
    // Wraps the name source to count how many names Place asks for; the names themselves are
    // unchanged.
    const auto counted = [&](unsigned attempt) {
        ++tries;
        return names(attempt);
    };
    constexpr unsigned kFiles = 300;
    std::vector<std::string> placed;
    for (unsigned i = 0; i < kFiles; ++i) {
        // Someone else takes the name that comes next, half-way through.
        if (i == kFiles / 2) WriteFile(out + "/scan" + std::to_string(kFiles / 2 + 3) + ".pdf", "theirs");
        NewFile file(folder, out + "/scan.pdf");
        file.Write(reinterpret_cast<const uint8_t*>("ours"), 4);
        placed.push_back(std::filesystem::path(file.Place(counted)).filename().string());
    }
    std::vector<std::string> expected;
    // Builds the expected list by leaving out the three taken numbers, so 300 files end at
    // scan303.pdf.
    for (unsigned k = 1; expected.size() < kFiles; ++k)
        if (k != 3 && k != 5 && k != kFiles / 2 + 3) expected.push_back("scan" + std::to_string(k) + ".pdf");
    EXPECT_EQ(placed, expected);
    // One name known taken, one tried in vain and one taken per file, plus the skips.
    EXPECT_LE(tries, 3 * kFiles + 3);
    const auto theirs = ReadFile(out + "/scan3.pdf");
    EXPECT_EQ(std::string(theirs.begin(), theirs.end()), "theirs");
    // The 4 are scan.pdf, scan3.pdf, the folder scan5.pdf and the file added half-way.
    EXPECT_EQ(Entries(out).size(), kFiles + 4);
}

// The empty first argument leaves the test names without a prefix. The last one turns the
// parameter into a readable ending, so a failure shows which way was in use.
INSTANTIATE_TEST_SUITE_P(, WriteUniqueFileBothWays, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& way) { return way.param ? "Named" : "Unnamed"; });

// Room for the base is 255 bytes less the extension and the digits, rounded down to whole
// characters. For attempt 100 that is 255 - 4 - 3 = 248 bytes, so 82 characters or 246 bytes
// remain. For 123456 it is 245 bytes, which hold 81.
TEST(NumberedNames, A300ByteJapaneseNameIsCutAtACharacterAndEveryNumberFits)
{
    const std::string character = "\xE5\xA0\xB1";   // 3 bytes
    const auto names = NumberedNames(Repeat(character, 100) + ".pdf");
    struct Case {
        unsigned attempt;
        std::string expected;
    };
    const Case cases[] = {
        {0, Repeat(character, 83) + ".pdf"},          // 249 + 4 bytes
        {1, Repeat(character, 83) + "1.pdf"},         // 255 - 4 - 1 = 250 bytes of room
        {10, Repeat(character, 83) + "10.pdf"},       // exactly 255 bytes
        {100, Repeat(character, 82) + "100.pdf"},
        {123456, Repeat(character, 81) + "123456.pdf"},
    };
    for (const Case& c : cases) {
        // The name depends on the attempt number alone, so the rows can jump from 100 to 123456.
        const std::string name = names(c.attempt);
        EXPECT_EQ(name, c.expected) << c.attempt;
        EXPECT_LE(name.size(), kMaxComponentBytes);
        EXPECT_TRUE(IsValidUtf8(name));
    }
    // The extension is kept whole; only text that cannot be one is cut.
    EXPECT_EQ(NumberedNames("x." + Repeat("y", 200))(1), "x1." + Repeat("y", 200));
}

TEST(BackupLevel, AFolderIsMadeOnlyWhenSomethingIsSavedInIt)
{
    ScratchFolder scratch;
    BackupLevel root(OutputFolder::Open(scratch.path()));
    BackupLevel inbox(root, "Inbox"), empty(root, "Calendar");
    BackupLevel projects(inbox, "Projects"), old(inbox, "Old");
    // Walked but never asked for: nothing on disk.
    EXPECT_TRUE(Entries(scratch.path()).empty());
    // The first save below makes the levels on its way, and only those.
    EXPECT_EQ(projects.folder()->path(), scratch / "Inbox/Projects");
    EXPECT_TRUE(IsFolder(scratch / "Inbox/Projects"));
    EXPECT_EQ(Entries(scratch.path()).size(), 1u);
    EXPECT_EQ(Entries(scratch / "Inbox").size(), 1u);
    EXPECT_EQ(inbox.name(), "Inbox");
    EXPECT_EQ(empty.name(), "");
    EXPECT_EQ(old.name(), "");
}

} // namespace
} // namespace attachments
