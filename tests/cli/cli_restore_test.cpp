// pellicor-cli restore: a smaller PST made by run, with its backup tree,
// becomes a PST that holds its source's attachments again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/engine/test_mailbox.h"
#include "tests/support/fixtures.h"

using testmail::runShell;

namespace {

// Both paths come from build-time macros, so the tests find the program and the checker whatever
// folder they are started in.
const std::string kCli = PELLICOR_CLI;
const std::string kChecker = std::string(PELLICOR_SOURCE_DIR) + "/tests/cli/check_restore.py";

// Commands are built as one shell string, so a path must pass through here to stay a single
// argument even with spaces in it.
std::string q(const std::string& s) { return test_support::ShellQuote(s); }

struct Output {
    // Starts at -1, so a status that was not filled in cannot pass for a successful 0.
    int status = -1;
    std::string text;
};

// The args go into the command as they are: callers quote each path with q and leave the options
// bare. Stderr is merged into text, so a test can search for a message whichever stream it was
// printed to.
Output cli(const std::string& args)
{
    Output r;
    r.text = runShell(q(kCli) + " " + args + " 2>&1", &r.status);
    return r;
}

// Every hash of the files below folder, by path.
std::map<std::string, std::string> hashesBelow(const std::string& folder)
{
    // Keys are full paths, so comparing two of these maps shows a file added, removed or renamed
    // as well as one whose content changed. Empty folders do not appear.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[e.path().string()] = testmail::sha256File(e.path().string());
    return out;
}

// Returns what the checker printed and puts its exit code in status; agreement is an empty text
// and 0. Passing the smaller PST as source too asks whether the restored file still holds just
// what the smaller one holds. The how argument is not quoted, so its empty default adds no
// argument to the command.
std::string checkRestore(const std::string& source, const std::string& smaller, const std::string& restored, int& status,
                         const std::string& how = "")
{
    return runShell("/usr/bin/python3 " + q(kChecker) + " " + how + " " + q(PELLICOR_ORACLE) + " " + q(source) + " " +
                        q(smaller) + " " + q(restored) + " 2>&1",
                    &status);
}

} // namespace

// For each fixture and mode: run makes the smaller PST, restore rebuilds it in a separate folder,
// other PST readers open the result, and the checker compares it with the source.
TEST(CliRestore, EveryModeRoundTripsOverTheFixtures)
{
    testmail::ScratchDir dir;
    const std::string passwordFile = dir / "password";
    // The unnamed stream is closed at the end of this statement, so the password is on disk before
    // the program reads it.
    std::ofstream(passwordFile) << "s3cret pass\n";
    struct Case {
        const char* mode;
        bool password;
    };
    // The mode archive comes twice, without and with a password; the same password file then
    // serves both the run and the restore.
    const Case cases[] = {{"remove", false}, {"remove-note", false}, {"archive", false},
                          {"archive", true}, {"archive-backup", true}};
    int restoredFiles = 0;
    for (const std::string& name : test_support::FixtureNames()) {
        const std::string source = test_support::FixturePath(name);
        const std::string base = std::filesystem::path(name).stem().string();
        for (const Case& c : cases) {
            // The suffix keeps the two archive cases apart in one scratch folder: a fixture a.pst
            // gives a-archive and a-archive-encrypted.
            const std::string label = base + "-" + c.mode + (c.password ? "-encrypted" : "");
            SCOPED_TRACE(label);
            const std::string out = dir / label;
            const std::string back = dir / (label + "-restored");
            std::filesystem::create_directories(back);
            const std::string password = c.password ? " --password-file " + q(passwordFile) : "";
            const Output run = cli("run --target " + q(out) + " --attachments " + c.mode + password + " " + q(source));
            // A fatal check, because without the smaller PST nothing below has anything to work
            // on.
            ASSERT_EQ(run.status, 0) << run.text;
            const std::string smaller = out + "/" + std::filesystem::path(name).filename().string();
            // Taken after the run and before the restore, so it covers the smaller PST and its
            // backup tree together.
            const auto before = hashesBelow(out);
            const Output restore = cli("restore --target " + q(back) + password + " " + q(smaller));
            // Compared before the restore's own status is looked at: the input must stay untouched
            // even when the restore fails.
            EXPECT_EQ(hashesBelow(out), before) << "the smaller PST or its backups changed";
            EXPECT_EQ(restore.status, 0) << restore.text;
            const std::string restored = back + "/" + std::filesystem::path(name).filename().string();
            ASSERT_TRUE(std::filesystem::exists(restored)) << restore.text;
            int status = -1;
            const std::string verify = runShell(q(kCli) + " verify --strict " + q(restored) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << verify;
            const std::string pffinfo = runShell("pffinfo " + q(restored) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << "pffinfo";
            // The missing first letter lets one search match both "Error" and "error"; a message
            // counts as a failure here even when the exit code is 0.
            EXPECT_EQ(pffinfo.find("rror"), std::string::npos) << pffinfo;
            // readpst writes into the folder given with -o and needs it to exist.
            std::filesystem::create_directories(restored + ".readpst");
            const std::string readpst = runShell("readpst -q -o " + q(restored + ".readpst") + " " + q(restored) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << readpst;
            const std::string differences = checkRestore(source, smaller, restored, status);
            EXPECT_EQ(status, 0) << differences;
            ++restoredFiles;
        }
    }
    // The 5 is the number of entries in cases and must change with that table. The count shows
    // that no pairing of fixture and mode was skipped.
    EXPECT_EQ(restoredFiles, 5 * static_cast<int>(test_support::FixtureNames().size()));
}

// One encrypted archive is restored twice, with the wrong password and with none. Both times a PST
// is still written, the exit code is 1, and the message names the attachment and the reason.
TEST(CliRestore, AWrongOrMissingArchivePasswordKeepsTheArchiveAndIsNamed)
{
    testmail::ScratchDir dir;
    const std::string name = "HiraokaHyperTools__pst_to_msg__attachAndInline.pst";
    const std::string source = test_support::FixturePath(name);
    std::ofstream(dir / "right") << "right one\n";
    std::ofstream(dir / "wrong") << "wrong one\n";
    const std::string out = dir / "out";
    ASSERT_EQ(cli("run --target " + q(out) + " --attachments archive --password-file " + q(dir / "right") + " " +
                  q(source)).status, 0);
    const std::string smaller = out + "/" + name;
    struct Case {
        // Begins with its own space, so the empty option of the second case adds nothing to the
        // command.
        std::string option;
        const char* why;
    };
    const Case cases[] = {{" --password-file " + q(dir / "wrong"), "its archive cannot be opened: the archive password is wrong"},
                          {"", "its archive cannot be opened: the archive is encrypted and no password was given"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh folder for each case, back0 and then back1, so the restored file keeps its plain
        // name and is not numbered to avoid an earlier one.
        const std::string back = dir / ("back" + std::to_string(n++));
        std::filesystem::create_directories(back);
        const Output r = cli("restore --target " + q(back) + c.option + " " + q(smaller));
        EXPECT_EQ(r.status, 1) << r.text;
        EXPECT_NE(r.text.find("Attachment \"attach.png\" was not restored: " + std::string(c.why)), std::string::npos) << r.text;
        // One red line for the one attachment; the message keeps its archive.
        size_t lines = 0;
        // The search resumes one character past the last match, otherwise it would find the same
        // one for ever. With one message at position p, lines becomes 1, the next search starts at
        // p + 1 and ends the loop.
        for (size_t at = 0; (at = r.text.find("was not restored", at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, 1u) << r.text;
        int status = -1;
        // The smaller PST stands in as the source here, since nothing was put back.
        EXPECT_EQ(checkRestore(smaller, smaller, back + "/" + name, status), "");
        EXPECT_EQ(status, 0);
    }
}

// The steps build on each other: the PST and tree move together, then the tree alone, then one
// backup is altered. Each restore but the second goes into its own folder, a to d.
TEST(CliRestore, MovedTreeChangedBackupAndRenamedFile)
{
    testmail::ScratchDir dir;
    const std::string name = "HiraokaHyperTools__pst_to_msg__attachAndInline.pst";
    const std::string source = test_support::FixturePath(name);
    const std::string out = dir / "out";
    ASSERT_EQ(cli("run --target " + q(out) + " --attachments remove-note " + q(source)).status, 0);
    // The PST renamed and moved with its tree: it restores as it is.
    const std::string moved = dir / "moved";
    std::filesystem::rename(out, moved);
    const std::string smaller = moved + "/renamed.pst";
    std::filesystem::rename(moved + "/" + name, smaller);
    // Only the PST got a new name; the tree keeps the folder name taken from the original file,
    // and the restore must still find it.
    const std::string tree = moved + "/HiraokaHyperTools__pst_to_msg__attachAndInline";
    std::filesystem::create_directories(dir / "a");
    Output r = cli("restore --target " + q(dir / "a") + " " + q(smaller));
    EXPECT_EQ(r.status, 0) << r.text;
    int status = -1;
    EXPECT_EQ(checkRestore(source, smaller, dir / "a/renamed.pst", status), "");
    EXPECT_EQ(status, 0);
    // A second restore into the same folder takes the next name.
    r = cli("restore --target " + q(dir / "a") + " " + q(smaller));
    EXPECT_EQ(r.status, 0) << r.text;
    // The first restore already took renamed.pst, so the number goes before the extension.
    EXPECT_TRUE(std::filesystem::exists(dir / "a/renamed1.pst")) << r.text;

    // The tree moved on its own: found through --backups only.
    const std::string elsewhere = dir / "elsewhere";
    std::filesystem::rename(tree, elsewhere);
    std::filesystem::create_directories(dir / "b");
    r = cli("restore --target " + q(dir / "b") + " " + q(smaller));
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_NE(r.text.find("\"attach.png\" was not restored: its backup " + tree + "/attach.png cannot be read"),
              std::string::npos)
        << r.text;
    // Its message keeps the note: it holds what the smaller one holds.
    EXPECT_EQ(checkRestore(smaller, smaller, dir / "b/renamed.pst", status), "");
    EXPECT_EQ(status, 0);
    std::filesystem::create_directories(dir / "c");
    // The option names the moved tree itself, the folder in which attach.png lies directly.
    r = cli("restore --target " + q(dir / "c") + " --backups " + q(elsewhere) + " " + q(smaller));
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(checkRestore(source, smaller, dir / "c/renamed.pst", status), "");

    // A backup changed since the run is refused and named; one byte is enough.
    {
        // Opening for both reading and writing keeps the content, where writing alone would empty
        // the file. One byte is overwritten in place, so the length stays the same, and the inner
        // block closes the stream before the restore reads the backup.
        std::fstream f(elsewhere + "/attach.png", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(10);
        f.put('\x5a');
    }
    std::filesystem::create_directories(dir / "d");
    r = cli("restore --target " + q(dir / "d") + " --backups " + q(elsewhere) + " " + q(smaller));
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_NE(r.text.find("\"attach.png\" was not restored: its backup " + elsewhere + "/attach.png was changed since the run"),
              std::string::npos)
        << r.text;
    // The refused backup costs only its attachment: the PST is still written.
    EXPECT_TRUE(std::filesystem::exists(dir / "d/renamed.pst"));
}

// Tells the exit codes apart: 2 when the command line itself is wrong, 1 when a well-formed
// command could not restore something, 0 when nothing failed.
TEST(CliRestore, UsageAndFilesWithoutRecords)
{
    testmail::ScratchDir dir;
    EXPECT_EQ(cli("restore").status, 2);
    EXPECT_EQ(cli("restore --target " + q(dir.path())).status, 2);
    // A target that is a file is wrong usage; a missing one is made, as run makes it.
    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(cli("restore --target " + q(dir / "file") + " x.pst").status, 2);
    // No x.pst exists, but the command is well formed, so this is a failure of one file with
    // status 1, and the target folder is made all the same.
    const Output missing = cli("restore --target " + q(dir / "missing") + " x.pst");
    EXPECT_EQ(missing.status, 1) << missing.text;
    EXPECT_NE(missing.text.find("x.pst: not restored: "), std::string::npos) << missing.text;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "missing"));
    const std::string fixture = test_support::FixturePath("HiraokaHyperTools__pst_to_msg__attachAndInline.pst");
    // One --backups folder given with two PSTs is refused as wrong usage.
    EXPECT_EQ(cli("restore --target " + q(dir.path()) + " --backups " + q(dir.path()) + " " + q(fixture) + " " + q(fixture)).status, 2);
    // A PST no run shrank: copied as it is, and said so.
    const Output r = cli("restore --target " + q(dir.path()) + " " + q(fixture));
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find("No attachment of it was taken out by a run: copied as it is."), std::string::npos) << r.text;
}

// A file made before restore records: made here as a restore whose backups
// were away leaves it (the notes, no record). Its attachments come back by
// their notes, in their old places; a plain remove file of that kind cannot
// be restored, and says so in one line.
TEST(CliRestore, FilesMadeBeforeRecordsRestoreByTheirNotes)
{
    testmail::ScratchDir dir;
    const std::string name = "HiraokaHyperTools__pst_to_msg__attachAndInline.pst";
    const std::string source = test_support::FixturePath(name);
    const std::string treeName = std::filesystem::path(name).stem().string();
    for (const char* mode : {"remove-note", "remove"}) {
        SCOPED_TRACE(mode);
        const std::string out = dir / mode;
        ASSERT_EQ(cli("run --target " + q(out) + " --attachments " + mode + " " + q(source)).status, 0);
        const std::string old = dir / (std::string(mode) + "-old");
        std::filesystem::create_directories(old);
        // With the tree out of reach the restore must end with 1 and leave a PST that has no
        // record, which is the input this test needs. The tree then goes back, which also frees
        // the name away for the next mode.
        std::filesystem::rename(out + "/" + treeName, dir / "away");
        ASSERT_EQ(cli("restore --target " + q(old) + " " + q(out + "/" + name)).status, 1);
        std::filesystem::rename(dir / "away", out + "/" + treeName);
        // The old file beside the tree, as its run left them.
        std::filesystem::rename(old + "/" + name, out + "/old.pst");
        // The tree is renamed to match the file's new stem: old.pst beside the folder old, as a
        // run leaves the two.
        std::filesystem::rename(out + "/" + treeName, out + "/old");
        const std::string back = dir / (std::string(mode) + "-back");
        std::filesystem::create_directories(back);
        const Output r = cli("restore --target " + q(back) + " " + q(out + "/old.pst"));
        int status = -1;
        if (std::string(mode) == "remove") {
            EXPECT_EQ(r.status, 1) << r.text;
            EXPECT_NE(r.text.find("old.pst: its attachments cannot be restored: they were removed by a version that "
                                  "kept no record of them and left no notes"),
                      std::string::npos)
                << r.text;
            // Nothing was put back in this mode, so the checks of restored content below do not
            // apply.
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.text;
        EXPECT_NE(r.text.find("attachments restored: 1 (1 by their text notes)"), std::string::npos) << r.text;
        // The only call that passes --content-only; a restore from records is held to the
        // checker's full comparison.
        EXPECT_EQ(checkRestore(source, out + "/old.pst", back + "/old.pst", status, "--content-only"), "");
        EXPECT_EQ(status, 0);
    }
}

// Two smaller files of one name, two at a time, with a report and a filter:
// each gets its own restored file (names settled in list order), the report
// tells each file's counts, and the filter puts back only what it selects.
TEST(CliRestore, JobsReportAndFilters)
{
    testmail::ScratchDir dir;
    const std::string name = "HiraokaHyperTools__pst_to_msg__attachAndInline.pst";
    const std::string source = test_support::FixturePath(name);
    const std::string a = (dir / "a") + "/" + name, b = (dir / "b") + "/" + name;
    // Both runs shrink the same source, so a and b are files of one name in different folders and
    // must collide in the shared target.
    for (const char* out : {"a", "b"})
        ASSERT_EQ(cli("run --target " + q(dir / out) + " --attachments remove-note " + q(source)).status, 0);
    const std::string back = dir / "back";
    std::filesystem::create_directories(back);
    const std::string report = dir / "report.json";
    const Output r = cli("restore --jobs 2 --report " + q(report) + " --target " + q(back) + " " + q(a) +
                         " " + q(b));
    ASSERT_EQ(r.status, 0) << r.text;
    const std::string stem = std::filesystem::path(name).stem().string();
    int status = -1;
    EXPECT_EQ(checkRestore(source, a, back + "/" + name, status), "");
    // The second file in the list gets the number, even though two jobs work at once: a keeps the
    // name and b takes the stem followed by 1.
    EXPECT_EQ(checkRestore(source, b, back + "/" + stem + "1.pst", status), "");
    // Prints only the fields under test on one line. The last six characters of each new path are
    // enough to tell the names apart: Inline.pst ends in ne.pst and Inline1.pst in e1.pst.
    const std::string json = runShell("/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                      "print(d[\"report\"], d[\"outcome\"], d[\"exitStatus\"], d[\"options\"][\"jobs\"], "
                                      "[(f[\"outcome\"], f[\"attachments\"][\"restored\"], f[\"newFile\"][\"path\"][-6:]) "
                                      "for f in d[\"files\"]])' " + q(report),
                                      &status);
    EXPECT_EQ(json, "pellicor-restore completed 0 2 [('restored', 1, 'ne.pst'), ('restored', 1, 'e1.pst')]\n");
    // A second report over the first is taken; over any other file it is refused.
    EXPECT_EQ(cli("restore --report " + q(back + "/" + name) + " --target " + q(back) + " " + q(a)).status, 2);

    // --only-types pdf: the PNG is not selected and keeps its note.
    const std::string filtered = dir / "filtered";
    std::filesystem::create_directories(filtered);
    const Output f = cli("restore --only-types pdf --target " + q(filtered) + " " + q(a));
    // An attachment left out by the filter is not a failure: the status is 0, where a backup that
    // cannot be read gives 1.
    EXPECT_EQ(f.status, 0) << f.text;
    EXPECT_NE(f.text.find("attachments restored: 0, not restored: 0, left by the filter: 1"), std::string::npos) << f.text;
    EXPECT_EQ(checkRestore(a, a, filtered + "/" + name, status), "");
}
