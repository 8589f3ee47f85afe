// Name cleaning, folder paths and unique file paths, on real folders inside a
// scratch folder.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "attachments/folder_paths.h"
#include "attachments/module_folder.h"
#include "attachments/name_cleaning.h"
#include "attachments/unique_file_path.h"
#include "attachments/utf8_text.h"
#include "tests/attachments/file_helpers.h"

namespace attachments {
namespace {

using attachments_test::CurrentDirectory;
using attachments_test::Exists;
using attachments_test::IsFolder;
using attachments_test::Repeat;
using attachments_test::ScratchFolder;
using attachments_test::WriteFile;

TEST(CleanNamePart, RemovesCharactersAndReplacesNothing)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // Some literals are split in two because a hex escape takes every hex digit after it: "\x01b"
    // would be one escape, while "\x01" "b" is a control character and then the letter b.
    const Case cases[] = {
        {"a\nb\tc\rd*e/f?g<h>i\"j|k:l\\m", "abcdefghijklm"},
        {"  report  ", "report"},
        {"\xC2\xA0\xE3\x80\x80name\xE2\x80\x83", "name"},   // no-break, ideographic and em spaces
        {"a\x01" "b\x1f", "ab"},
        {" a\x01 ", "a"},
        // White space is trimmed before control characters go, so a blank
        // that a control character hid at the end stays.
        {"a \x01", "a "},
        {"?*<>", ""},
        {".", ""},
        {"..", ""},
        {" .. ", ""},
        {"..:", ""},
        {"...", "..."},
        {".hidden", ".hidden"},
        {"Gr\xC3\xB6\xC3\x9F" "e \xE5\xA0\xB1\xE5\x91\x8A", "Gr\xC3\xB6\xC3\x9F" "e \xE5\xA0\xB1\xE5\x91\x8A"},
        {"a\xFF" "b\xC0\xAF" "c", "abc"},   // bytes that are not UTF-8 are no characters
    };
    for (const Case& c : cases) EXPECT_EQ(CleanNamePart(c.input), c.expected) << "input: " << c.input;
}

// Checks the returned text and the folders on disk separately, because they can differ: "z/?*"
// returns "z/" with its slash, while the folder looked for is "z".
TEST(EnsureFolderPath, CleansAndCreatesEveryLevelAfterTheRoot)
{
    struct Case {
        std::string input;      // below the scratch folder
        std::string expected;   // below the scratch folder
        std::string created;    // a folder that must exist afterwards
    };
    const Case cases[] = {
        {"Backup/My:Folder/a|b", "Backup/MyFolder/ab", "Backup/MyFolder/ab"},
        {"a//b/c", "a/bc", "a/bc"},                  // two separators: the rest is one level
        {" s1 / s2 /", "s1/s2", "s1/s2"},
        {"x/?*/y", "x/y", "x/y"},                    // an empty level adds nothing
        {"z/?*", "z/", "z"},                         // ends in the folder above
        {"up/../down", "up/down", "up/down"},        // ".." is no way out
        {"here/./there", "here/there", "here/there"},
    };
    for (const Case& c : cases) {
        // A fresh scratch folder for each row, so that a folder made by an earlier row cannot
        // satisfy the IsFolder check of a later one.
        ScratchFolder scratch;
        const std::string root = scratch / "root";
        std::filesystem::create_directory(root);
        EXPECT_EQ(EnsureFolderPath(root + "/" + c.input), root + "/" + c.expected) << c.input;
        EXPECT_TRUE(IsFolder(root + "/" + c.created)) << c.input;
        // Counts what lies directly in the scratch folder, where the test itself made just "root".
        // A count of 2 would mean that a level was created next to the root instead of below it.
        const auto entries = std::distance(std::filesystem::directory_iterator(scratch.path()),
                                           std::filesystem::directory_iterator());
        EXPECT_EQ(entries, 1) << "nothing made beside the root: " << c.input;
    }
    EXPECT_EQ(EnsureFolderPath("/"), "/");
    // Slashes at the start all belong to the root: a target folder "/" joined
    // with "/" and the next levels keeps those levels apart.
    EXPECT_EQ(EnsureFolderPath("//tmp"), "/tmp");
    ScratchFolder scratch;
    // The / operator binds tighter than +, so this puts "/" in front of the whole scratch path.
    // The input starts with two slashes and the result is expected to start with one.
    EXPECT_EQ(EnsureFolderPath("/" + scratch / "a/b"), scratch / "a/b");
}

TEST(EnsureFolderPath, MakesRelativePathsAbsoluteAgainstTheCurrentDirectory)
{
    ScratchFolder scratch;
    // Declared after scratch so that it is destroyed first: the old current directory is back
    // before the scratch folder object goes away. The current directory belongs to the whole
    // process, so it must not leak into other tests.
    CurrentDirectory here(scratch.path());
    EXPECT_EQ(EnsureFolderPath("Backup/Inbox"), scratch / "Backup/Inbox");
    EXPECT_TRUE(IsFolder(scratch / "Backup/Inbox"));
    // A variable is needed because UniqueFilePath writes the name it chose back into this
    // argument.
    std::string name = "a.txt";
    EXPECT_EQ(UniqueFilePath("Saved", name), scratch / "Saved/a.txt");
    EXPECT_TRUE(IsFolder(scratch / "Saved"));
}

// EnsureFolderPath reports no error when a file blocks a level: it returns the path as if it
// existed, and so does UniqueFilePath. The failure first shows when something is written there, so
// callers cannot take a returned path as proof that the folder exists.
TEST(EnsureFolderPath, LeavesAFileInTheWayAlone)
{
    ScratchFolder scratch;
    WriteFile(scratch / "Inbox", "not a folder");
    EXPECT_EQ(EnsureFolderPath(scratch / "Inbox/Projects"), scratch / "Inbox/Projects");
    EXPECT_FALSE(IsFolder(scratch / "Inbox"));
    std::string name = "report.pdf";
    const std::string saved = UniqueFilePath(scratch / "Inbox/Projects", name);
    EXPECT_EQ(saved, scratch / "Inbox/Projects/report.pdf");
    // "Inbox" is a regular file, so the stream cannot open a path below it, and WriteFile turns
    // the failed stream into an exception.
    EXPECT_THROW(WriteFile(saved, "x"), std::runtime_error);   // the save fails where it is made
}

TEST(MakeSubFolder, KeepsLongPathsWhole)
{
    // No cut to a shorter path: that would put the backups into another folder.
    ScratchFolder scratch;
    // Each level of 250 bytes fits the limit for one name, but two of them with their slashes add
    // 502 bytes to the scratch path. A limit wrongly applied to the whole path would show up here
    // as a shortened result.
    const std::string parent = MakeSubFolder(scratch.path(), Repeat("p", 250));
    EXPECT_EQ(parent, scratch / Repeat("p", 250));
    const std::string made = MakeSubFolder(parent, Repeat("d", 250));
    EXPECT_EQ(made, parent + "/" + Repeat("d", 250));
    EXPECT_TRUE(IsFolder(made));
    std::string name = Repeat("n", 200) + ".txt";
    EXPECT_EQ(UniqueFilePath(made, name), made + "/" + Repeat("n", 200) + ".txt");
    EXPECT_EQ(MakeSubFolder(parent, "..abcdef"), parent + "/..abcdef");
}

// The limit that cuts the name is in bytes, yet the cut falls between characters. 300 two-byte
// characters are 600 bytes; 255 bytes hold 127 of them with one byte left over, and that byte
// stays unused.
TEST(MakeSubFolder, CountsCharactersNotBytesAndNeverSplitsOne)
{
    ScratchFolder scratch;
    const std::string made = MakeSubFolder(scratch.path(), Repeat("\xC3\xA9", 300));   // é
    // The extra 1 skips the slash between the scratch path and the new level.
    const std::string level = made.substr(scratch.path().size() + 1);
    EXPECT_LE(level.size(), kMaxComponentBytes);
    EXPECT_EQ(level, Repeat("\xC3\xA9", 127));   // 255 bytes cut at a character boundary: 254
    EXPECT_TRUE(IsFolder(made));
}

// With its parent missing, the last level is not created, but the path still comes back unchanged.
// When the parent exists, the last level is cleaned first and slashes at the end are dropped, so
// "A:b//" becomes "Ab".
TEST(EnsureLastFolder, CreatesOnlyTheLastLevel)
{
    ScratchFolder scratch;
    EXPECT_EQ(EnsureLastFolder(scratch / "missing/last"), scratch / "missing/last");
    EXPECT_FALSE(Exists(scratch / "missing"));
    EXPECT_EQ(EnsureLastFolder(scratch / "A:b//"), scratch / "Ab");
    EXPECT_TRUE(IsFolder(scratch / "Ab"));
}

// The rows share one folder and depend on their order, because each chosen name is written to disk
// before the next row runs. The folder, the file and the link made first are the names already
// taken at the start.
TEST(UniqueFilePath, NumbersTakenNamesAndRewritesTheName)
{
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch / "docs");
    WriteFile(scratch / "README", "");
    // The target does not exist, so a check that followed the link would find nothing and call
    // link.txt free.
    ASSERT_EQ(symlink("nowhere", (scratch / "link.txt").c_str()), 0);

    struct Case {
        std::string name;
        std::string expected;   // file name chosen, also written back to name
    };
    // The expected names fit a split at the last dot, unless that dot comes first as in
    // ".profile". "../../etc/passwd" splits into "../." and "/etc/passwd", which clean to "..."
    // and "etcpasswd" and are joined by a dot to "....etcpasswd". The number goes at the end of
    // the base, before the extension.
    const Case cases[] = {
        {"report.final.PDF", "report.final.PDF"},
        {"report.final.PDF", "report.final1.PDF"},
        {"report.final.PDF", "report.final2.PDF"},
        {"  .txt", "Unknown.txt"},
        {"  .txt", "Unknown1.txt"},
        {".profile", ".profile"},
        {"README", "README1"},
        {"docs", "docs1"},                     // a folder takes the name too
        {"link.txt", "link1.txt"},             // and so does a dangling link
        {"a...", "a.."},
        {"..", "Unknown"},
        {"../../etc/passwd", "....etcpasswd"},  // stays inside the folder
        {"file.", "file"},
        {"x.\xC3\xA9t\xC3\xA9", "x.\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        const std::string path = UniqueFilePath(scratch.path(), name);
        EXPECT_EQ(path, scratch / c.expected) << c.name;
        EXPECT_EQ(name, c.expected) << c.name;
        // UniqueFilePath picks a name without creating the file, so a second call before the write
        // could get the same name.
        EXPECT_FALSE(Exists(path)) << c.name;
        WriteFile(path, "taken");
    }
}

// Base and extension are changed in place: " a " becomes "a", and ". txt ." loses its blanks and
// dots. Looking up the uncleaned parts would miss the existing a.txt and report a name that is
// really taken as free.
TEST(MakeUniquePath, CleansBothPartsSoTheNameTestedIsTheNameUsed)
{
    ScratchFolder scratch;
    WriteFile(scratch / "a.txt", "");
    std::string base = " a ";
    std::string ext = ". txt .";
    EXPECT_EQ(MakeUniquePath(scratch.path(), base, ext), scratch / "a1.txt");
    EXPECT_EQ(base, "a1");
    EXPECT_EQ(ext, "txt");
}

TEST(MakeUniquePath, KeepsTheWholeBaseNameInALongFolder)
{
    ScratchFolder scratch;
    // Pads the folder path to exactly 200 bytes. The subtraction is unsigned, so the scratch path
    // must be shorter than 199 bytes or the count would wrap round.
    const std::string folder = MakeSubFolder(scratch.path(), Repeat("f", 200 - scratch.path().size() - 1));
    ASSERT_EQ(folder.size(), 200u);
    // The file name has 64 bytes, so the full path is 200 + 1 + 64 = 265 bytes. That is above 255,
    // which shows that the limit is for one name and not for the path.
    std::string name = Repeat("b", 60) + ".pdf";
    const std::string path = UniqueFilePath(folder, name);
    EXPECT_EQ(name, Repeat("b", 60) + ".pdf");
    WriteFile(path, "");
    name = Repeat("b", 60) + ".pdf";
    EXPECT_EQ(UniqueFilePath(folder, name), folder + "/" + Repeat("b", 60) + "1.pdf");
}

TEST(MakeUniquePath, KeepsEveryFileNameWithin255BytesAndKeepsTheExtension)
{
    ScratchFolder scratch;
    const std::string e = "\xC3\xA9";   // two bytes
    std::string name = Repeat(e, 300) + ".txt";
    const std::string first = UniqueFilePath(scratch.path(), name);
    EXPECT_EQ(name, Repeat(e, 125) + ".txt");   // 251 bytes of base room, cut to 250
    // The first file has to exist, or the second call would get the same name without a number.
    WriteFile(first, "");

    name = Repeat(e, 300) + ".txt";
    const std::string second = UniqueFilePath(scratch.path(), name);
    // The digit takes one byte of room, 255 - 4 - 1 = 250, so the same 125 characters still fit
    // and the name is exactly 255 bytes long.
    EXPECT_EQ(name, Repeat(e, 125) + "1.txt");
    WriteFile(second, "");

    // An overlong extension is itself cut to kMaxExtensionBytes, while the one-letter base stays.
    name = "x." + Repeat("y", 300);
    const std::string longExtension = UniqueFilePath(scratch.path(), name);
    EXPECT_EQ(name, "x." + Repeat("y", kMaxExtensionBytes));
    WriteFile(longExtension, "");
}

// The parts are compared after trimming, and an empty extension means a name without a dot. A
// blank base or an empty folder gives false instead of being looked up.
TEST(PathExists, IgnoresWhiteSpaceAroundEachPartAndNeedsABaseAndAFolder)
{
    ScratchFolder scratch;
    WriteFile(scratch / "a.txt", "");
    WriteFile(scratch / "plain", "");
    EXPECT_TRUE(PathExists(scratch.path() + " ", " a ", "txt "));
    EXPECT_TRUE(PathExists(scratch.path() + "/", "plain", ""));
    EXPECT_FALSE(PathExists(scratch.path(), "a", "pdf"));
    EXPECT_FALSE(PathExists(scratch.path(), " ", "txt"));
    EXPECT_FALSE(PathExists("", "a", "txt"));
}

TEST(ModuleFolder, IsTheFolderOfTheRunningProgram)
{
    const std::string folder = ModuleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    // Compares the files themselves and not their path texts, so links on the way to the program
    // make no difference. The short name comes from how the program was started, so it must name
    // an entry in that folder.
    EXPECT_TRUE(std::filesystem::equivalent(folder + "/" + program_invocation_short_name, "/proc/self/exe"));
}

} // namespace
} // namespace attachments
