// pellicor-cli run end to end, over the fixtures and sample mailboxes copied
// to a scratch folder: every attachment mode checked through libpff (the
// output checker), readpst, pffexport and verify; exit statuses; a backup
// that cannot be written; a stop by Ctrl-C; sources unchanged.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "pst/messaging/pst_reader.h"
#include "tests/cli/interrupted_run.h"
#include "tests/engine/test_mailbox.h"
#include "tests/support/fixtures.h"

using testmail::runShell;

namespace {

const std::string kCli = PELLICOR_CLI;
const std::string kChecker = std::string(PELLICOR_SOURCE_DIR) + "/tests/cli/check_run_output.py";
const std::string kMsgReader = std::string(PELLICOR_SOURCE_DIR) + "/tests/cli/read_msg_subject.js";

std::string q(const std::string& s) { return test_support::ShellQuote(s); }

struct RunOutput {
    int status = -1;
    std::string out;
};

RunOutput runCli(const std::string& args)
{
    RunOutput r;
    r.out = runShell(q(kCli) + " run " + args + " 2>&1", &r.status);
    return r;
}

// The checker finds the new file right (through libpff) and, with
// allReaders, readpst, pffinfo and verify accept it too.
void checkOutput(const std::string& source, const std::string& output, const std::string& backupRoot,
                 const std::string& mode, const std::string& extra = "", bool allReaders = true)
{
    int status = -1;
    std::string text = runShell("/usr/bin/python3 " + q(kChecker) + " " + q(PELLICOR_ORACLE) + " " + q(source) + " " +
                                    q(output) + " " + q(backupRoot) + " " + mode + " " + extra + " 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << output << " (" << mode << "):\n" << text;
    if (!allReaders) return;
    runShell("pffinfo " + q(output) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << "pffinfo " << output;
    const std::string exportDir = output + ".readpst";
    std::filesystem::create_directories(exportDir);
    text = runShell("readpst -q -o " + q(exportDir) + " " + q(output) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << "readpst " << output << ":\n" << text;
    text = runShell(q(kCli) + " verify " + q(output) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << "verify " << output << ":\n" << text;
}

std::vector<std::string> fixtures()
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(test_support::FixturesDir()))
        if (e.path().extension() == ".pst") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string baseName(const std::string& path)
{
    return std::filesystem::path(path).stem().string();
}

} // namespace

TEST(CliRun, EveryAttachmentModeOverTheFixtures)
{
    testmail::ScratchDir dir;
    struct Mode {
        const char* name;
        const char* options;
        const char* checkerOptions;
    };
    const Mode modes[] = {
        {"remove", "", ""},
        {"remove-note", "--exclude-duplicates", "--exclude-duplicates"},
        {"archive", "--exclude-deleted-items", "--exclude-deleted-items"},
        {"archive-backup", "--password-env PELLICOR_TEST_PW", "--password 'Sesam 0pen'"},
    };
    setenv("PELLICOR_TEST_PW", "Sesam 0pen", 1);
    int msgFiles = 0;
    for (const auto& fixture : fixtures()) {
        const std::string source = dir / std::filesystem::path(fixture).filename().string();
        std::filesystem::copy_file(fixture, source);
        const std::string before = testmail::sha256File(source);
        for (const auto& mode : modes) {
            const std::string target = dir / (baseName(fixture) + "-" + mode.name);
            RunOutput r = runCli("--target " + q(target) + " --attachments " + mode.name + " " + mode.options + " " + q(source));
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out;
            EXPECT_NE(r.out.find("Process completed successfully."), std::string::npos) << r.out;
            const std::string output = target + "/" + std::filesystem::path(source).filename().string();
            if (r.status == 1) {
                // Failures are told one per red line; whatever failed is kept as it was.
                ADD_FAILURE() << fixture << " " << mode.name << ":\n" << r.out;
                continue;
            }
            const bool allReaders = std::string(mode.name) == "remove-note" || std::string(mode.name) == "archive-backup";
            checkOutput(source, output, target + "/" + baseName(source), mode.name, mode.checkerOptions, allReaders);
        }
        EXPECT_EQ(testmail::sha256File(source), before) << fixture;
        // Embedded messages are backed up as .msg files that a mail reader opens.
        const std::string backups = dir / (baseName(fixture) + "-remove/" + baseName(source));
        if (!std::filesystem::exists(backups)) continue;  // nothing was saved
        for (const auto& e : std::filesystem::recursive_directory_iterator(backups)) {
            if (e.path().extension() != ".msg") continue;
            int status = -1;
            std::string subject = runShell("node " + q(kMsgReader) + " " + q(e.path().string()) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << e.path() << ": " << subject;
            EXPECT_GT(subject.size(), 1u) << e.path();
            ++msgFiles;
        }
    }
    EXPECT_GE(msgFiles, 4);  // the fixtures hold at least this many embedded messages
}

// Small attachments are archived in memory; large ones, and any past what
// may be held in memory at once, through saved files: every archive holds
// its attachment either way.
TEST(CliRun, SampleMailboxInArchiveModeWithAPasswordFile)
{
    struct Case {
        const char* what;
        const char* sample;
        const char* mode;
    };
    const Case cases[] = {
        {"small attachments", "--folders 5 --messages 80 --seed 11", "archive"},
        {"large attachments", "--folders 2 --messages 12 --seed 12 --attachment-size 786432", "archive"},
        {"large attachments, backed up", "--folders 2 --messages 12 --seed 13 --attachment-size 786432",
         "archive-backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testmail::ScratchDir dir;
        const std::string source = dir / "sample.pst";
        int status = -1;
        runShell(q(kCli) + " sample " + q(source) + " " + c.sample + " >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        { std::ofstream(dir / "pw") << "geheim\n"; }
        const std::string before = testmail::sha256File(source);
        RunOutput r = runCli("--target " + q(dir / "out") + " --attachments " + c.mode + " --password-file " +
                             q(dir / "pw") + " --exclude-duplicates " + q(source));
        ASSERT_EQ(r.status, 0) << r.out;
        checkOutput(source, dir / "out/sample.pst", dir / "out/sample", c.mode, "--password geheim --exclude-duplicates");
        // Archive mode alone leaves no file of the attachments anywhere, nor
        // an empty backup folder tree.
        if (std::string(c.mode) == "archive") {
            EXPECT_FALSE(std::filesystem::exists(dir / "out/sample"));
        }
        EXPECT_EQ(testmail::sha256File(source), before);
        // The summary tells the sizes and the counts.
        EXPECT_NE(r.out.find("Size: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" \u2192 "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("archived: "), std::string::npos);
    }
}

TEST(CliRun, AttachmentWhoseBackupCannotBeWrittenStaysInTheCopy)
{
    testmail::ScratchDir dir;
    const std::string longName = std::string(200, 'r') + ".pdf";
    const std::string source = dir / "box.pst";
    testmail::writeMailbox(source, {}, {testmail::Folder{"Inbox", "IPF.Note",
                                                         {testmail::Message{"report", "", {testmail::Attachment{longName, "PDF", false, false}}}},
                                                         {}},
                                        testmail::Folder{"Sent", "IPF.Note",
                                                         {testmail::Message{"sent", "", {testmail::Attachment{"s.pdf", "SSS", false, false}}}},
                                                         {}}});
    // In archive-backup mode the archive is made whether or not the backup
    // can be written: it must not take the place of an attachment whose
    // backup failed.
    for (const std::string mode : {"remove-note", "archive-backup"}) {
        SCOPED_TRACE(mode);
        // A target so deep that Inbox's backup path passes the system's
        // limit (PATH_MAX) while Sent's still fits.
        std::string target = dir / ("out-" + mode);
        while (target.size() < 3900 - 201) target += "/" + std::string(200, 'd');
        target += "/" + std::string(3900 - target.size() - 1, 'e');
        ASSERT_EQ(target.size(), 3900u);
        RunOutput r = runCli("--target " + q(target) + " --attachments " + mode + " " + q(source));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Item \"report\" in folder Inbox: Attachment \"" + longName + "\" was kept"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("File name too long"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Process completed with 1 problem. The red line in the log names it."), std::string::npos);
        // Inbox keeps its attachment; Sent's is replaced by its note or archive.
        auto reader = pst::PstReader::open(target + "/box.pst");
        for (uint32_t nid : reader->folder(reader->ipmSubtreeNid()).subfolderNids()) {
            pst::Folder f = reader->folder(nid);
            if (f.name() != "Inbox" && f.name() != "Sent") continue;
            auto m = reader->message(f.messageNids().at(0));
            ASSERT_EQ(m->attachmentCount(), 1u);
            auto a = m->openAttachment(0);
            auto data = pst::readAll(*a->data());
            const std::string content(data.begin(), data.end());
            if (f.name() == "Inbox") EXPECT_EQ(content, "PDF");
            else if (mode == "remove-note")
                EXPECT_EQ(content, "Kelvane Software Pvt. Ltd.\r\nSave Attachment Path is : " + target + "/box/Sent/s.pdf");
            else
                EXPECT_EQ(content.substr(0, 4), std::string("PK\x03\x04")) << content;
        }
        EXPECT_TRUE(std::filesystem::is_empty(target + "/box/Inbox"));
        EXPECT_EQ(std::filesystem::file_size(target + "/box/Sent/s.pdf"), 3u);
    }
}

TEST(CliRun, ExitStatusesAndUsage)
{
    testmail::ScratchDir dir;
    { std::ofstream(dir / "junk.pst") << "just text\n"; }
    RunOutput r = runCli("--target " + q(dir / "out") + " " + q(dir / "junk.pst"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("not a PST"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Process completed with 1 problem. The red line in the log names it."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Process completed successfully."), std::string::npos) << r.out;
    // Told once, at the end, for all sources together: never after each
    // failing source, never twice.
    { std::ofstream(dir / "junk2.pst") << "more text\n"; }
    r = runCli("--target " + q(dir / "out") + " " + q(dir / "junk.pst") + " " + q(dir / "junk2.pst"));
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string final = "Process completed with 2 problems. The red lines in the log name them.";
    const size_t at = r.out.find(final);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Process completed", at + 1), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Process completed"), at) << r.out;
    EXPECT_GT(at, r.out.find("junk2.pst")) << r.out;

    r = runCli("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--attachments MODE"), std::string::npos);
    const char* wrong[] = {
        "",                                                   // nothing
        "x.pst",                                              // no target
        "--target T",                                         // no source
        "--target T --attachments shred x.pst",               // bad mode
        "--target T --password hunter2 x.pst",                // password on the command line
        "--target T --password-env NOPE_NOT_SET_42 --attachments archive x.pst",
        "--target T --password-env HOME x.pst",               // password without archives
        "--target T --frobnicate x.pst",
    };
    for (const char* args : wrong) {
        r = runCli(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
    }
}

namespace {

std::set<std::string> entriesOf(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An attachment's content: its label, then enough bytes that a note in its
// place makes the item smaller.
std::string attachmentContent(const std::string& label) { return label + std::string(4000, '.'); }

// One Inbox item with one attachment whose content names the mailbox.
void writeOneAttachmentBox(const std::string& path, const std::string& label)
{
    const std::string content = attachmentContent(label);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testmail::writeMailbox(path, {}, {testmail::Folder{"Inbox", "IPF.Note",
                                                       {testmail::Message{"mail", "", {testmail::Attachment{"report.pdf", content}}}},
                                                       {}}});
}

// The line "new file: ..." of a run's summary.
std::string newFileOf(const std::string& out)
{
    const std::string label = "New file: ";
    const size_t at = out.find(label);
    if (at == std::string::npos) return {};
    return out.substr(at + label.size(), out.find('\n', at) - at - label.size());
}

} // namespace

// A stop part-way leaves a valid file that cannot pass for a whole copy: its
// name says it is incomplete, the summary and the report say after how many
// of how many items it stopped (with no share saved), and the source after
// it is told as not started.
TEST(CliRun, CtrlCStopsAtTheNextItem)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "big.pst";
    const std::string second = dir / "next.pst";
    int status = -1;
    runShell(q(kCli) + " sample " + q(source) + " --folders 3 --messages 1500 --seed 5 >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    std::filesystem::copy_file(source, second);
    const std::string target = dir / "out";
    std::filesystem::create_directories(target);
    { std::ofstream(target + "/big (incomplete).pst") << "someone else's"; }
    const testmail::InterruptedRun r = testmail::runAndInterruptAt(
        {kCli, "run", "--target", target, "--report", dir / "report.json", source, second}, "Process Start Folder");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 130) << r.out;
    const std::string& out = r.out;
    EXPECT_NE(out.find("Process stop by user."), std::string::npos) << out;
    // Never over another file, and never under the name of a whole copy;
    // the backup tree keeps the name its notes give.
    const std::string newFile = target + "/big (incomplete 2).pst";
    EXPECT_EQ(entriesOf(target), (std::set<std::string>{"big", "big (incomplete).pst", "big (incomplete 2).pst"}));
    EXPECT_EQ(readText(target + "/big (incomplete).pst"), "someone else's");
    // It is valid and holds what was copied before the stop.
    runShell("pffinfo " + q(newFile) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    const std::string verified = runShell(q(kCli) + " verify --strict " + q(newFile) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << verified;
    EXPECT_NE(out.find("New file (incomplete): " + newFile), std::string::npos) << out;
    EXPECT_NE(out.find("Stopped after "), std::string::npos) << out;
    EXPECT_NE(out.find(" of 1500 items: the new file holds only the items copied before the stop."), std::string::npos)
        << out;
    EXPECT_EQ(out.find("% smaller"), std::string::npos) << out;
    EXPECT_NE(out.find("Summary of " + second + "\n    Not started: the run was stopped before its turn."),
              std::string::npos)
        << out;
    const auto report = nlohmann::json::parse(readText(dir / "report.json"));
    const auto& stopped = report["sources"][0];
    EXPECT_EQ(stopped["outcome"], "stopped");
    EXPECT_EQ(stopped["newFile"]["path"], newFile);
    EXPECT_EQ(stopped["newFile"]["complete"], false);
    EXPECT_EQ(stopped["stoppedAfter"]["of"], 1500);
    EXPECT_LT(stopped["stoppedAfter"]["items"].get<int>(), 1500);
    EXPECT_EQ(report["sources"][1]["outcome"], "not started");
}

TEST(CliRun, SourcesOfOneNameEachGetABackupTreeNamedAfterTheirNewFile)
{
    testmail::ScratchDir dir;
    struct Case {
        std::string source;
        std::string pst;
        std::string tree;
    };
    const Case cases[] = {
        {"one/Outlook.pst", "Outlook.pst", "Outlook"},
        {"two/Outlook.pst", "Outlook1.pst", "Outlook1"},
        {"three/Outlook.pst", "Outlook2.pst", "Outlook2"},
        {"four/Outlook", "Outlook3.pst", "Outlook3"},   // no extension: the file and its tree never meet
        {"five/.pst", ".pst.pst", ".pst"},
    };
    std::string sources;
    std::map<std::string, std::string> hashes;
    for (const Case& c : cases) {
        writeOneAttachmentBox(dir / c.source, "content of " + c.source);
        hashes[c.source] = testmail::sha256File(dir / c.source);
        sources += " " + q(dir / c.source);
    }
    const RunOutput r = runCli("--target " + q(dir / "out") + " --attachments remove-note" + sources);
    ASSERT_EQ(r.status, 0) << r.out;
    std::set<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The notes of each new file point into its own tree, which holds its own attachment.
        checkOutput(dir / c.source, dir / ("out/" + c.pst), dir / ("out/" + c.tree), "remove-note", "", false);
        EXPECT_EQ(readText(dir / ("out/" + c.tree + "/Inbox/report.pdf")), attachmentContent("content of " + c.source));
        EXPECT_EQ(entriesOf(dir / ("out/" + c.tree + "/Inbox")), std::set<std::string>{"report.pdf"});
        EXPECT_EQ(testmail::sha256File(dir / c.source), hashes[c.source]);
        expected.insert({c.pst, c.tree});
    }
    EXPECT_EQ(entriesOf(dir / "out"), expected);   // no temporary file stays
}

TEST(CliRun, HostileTargetsHoldTheNewFileAndItsBackupsTogether)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "box.pst";
    writeOneAttachmentBox(source, "the attachment");
    const std::string hash = testmail::sha256File(source);
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    struct Case {
        std::string given;      // as typed, relative to the current folder
        std::string resolved;
    };
    const Case cases[] = {
        {"mail: 2024/out", "mail: 2024/out"},
        {"a*b", "a*b"},
        {"x/../y", "y"},
        {"link/out", "real/out"},
        {dir / "abs: <1>", "abs: <1>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        int status = -1;
        const std::string out = runShell("cd " + q(dir.path()) + " && TMPDIR=" + q(dir / "tmp") + " " + q(kCli) +
                                             " run --attachments remove-note --target " + q(c.given) + " box.pst 2>&1",
                                         &status);
        EXPECT_EQ(status, 0) << out;
        const std::string target = dir / c.resolved;
        EXPECT_EQ(newFileOf(out), target + "/box.pst");
        checkOutput(source, target + "/box.pst", target + "/box", "remove-note", "", false);
        EXPECT_EQ(readText(target + "/box/Inbox/report.pdf"), attachmentContent("the attachment"));
        EXPECT_EQ(entriesOf(target), (std::set<std::string>{"box", "box.pst"}));
        EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    }
    // Nothing went to a cleaned twin of a target, nor to a level that ".." left.
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"a*b", "abs: <1>", "box.pst", "link", "mail: 2024", "real",
                                                            "tmp", "y"}));
    EXPECT_EQ(testmail::sha256File(source), hash);
}

TEST(CliRun, ALinkPlantedInAnEarlierBackupTreeIsNeverFollowed)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "box.pst";
    writeOneAttachmentBox(source, "the attachment");
    std::filesystem::create_directories(dir / "out/box");
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "out/box/Inbox");
    const RunOutput r = runCli("--target " + q(dir / "out") + " " + q(source));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(newFileOf(r.out), dir / "out/box1.pst");
    checkOutput(source, dir / "out/box1.pst", dir / "out/box1", "remove", "", false);
    EXPECT_EQ(readText(dir / "out/box1/Inbox/report.pdf"), attachmentContent("the attachment"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

TEST(CliRun, TwoRunsIntoOneTargetAtOnceBothFinishWithEveryFileIntact)
{
    testmail::ScratchDir dir;
    const std::string sources[] = {dir / "a/box.pst", dir / "b/box.pst"};
    int status = -1;
    for (int i = 0; i < 2; ++i) {
        std::filesystem::create_directories(std::filesystem::path(sources[i]).parent_path());
        runShell(q(kCli) + " sample " + q(sources[i]) + " --folders 3 --messages 300 --seed " + std::to_string(i + 7) +
                     " >/dev/null 2>&1",
                 &status);
        ASSERT_EQ(status, 0);
    }
    const std::string hashA = testmail::sha256File(sources[0]);
    const std::string run = q(kCli) + " run --target " + q(dir / "out") + " ";
    runShell("(" + run + q(sources[0]) + " >" + q(dir / "log0") + " 2>&1; echo $? >" + q(dir / "status0") + ") & (" +
             run + q(sources[1]) + " >" + q(dir / "log1") + " 2>&1; echo $? >" + q(dir / "status1") + ") & wait");
    std::set<std::string> made;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(sources[i]);
        const std::string log = readText(dir / ("log" + std::to_string(i)));
        EXPECT_EQ(readText(dir / ("status" + std::to_string(i))), "0\n") << log;
        const std::string output = newFileOf(log);
        ASSERT_FALSE(output.empty()) << log;
        made.insert(output);
        const std::string tree = output.substr(0, output.size() - 4);
        checkOutput(sources[i], output, tree, "remove");
    }
    EXPECT_EQ(made, (std::set<std::string>{dir / "out/box.pst", dir / "out/box1.pst"}));
    EXPECT_EQ(testmail::sha256File(sources[0]), hashA);
    std::set<std::string> expected = {"box", "box.pst", "box1", "box1.pst", "box.pst.readpst", "box1.pst.readpst"};
    EXPECT_EQ(entriesOf(dir / "out"), expected);
}

TEST(CliRun, TheLiveLineTellsTheItemsDoneOfTheTotal)
{
    // The live line is drawn on a terminal only: the run is given one by script(1).
    if (runShell("command -v script >/dev/null 2>&1 && echo yes").find("yes") == std::string::npos)
        GTEST_SKIP() << "no script(1) to give the run a terminal";
    const std::string fixture = test_support::FixturePath("simiden__pst2john__2003_high-encryption_quickquick.pst");
    if (!std::filesystem::exists(fixture)) GTEST_SKIP() << "no fixture " << fixture;
    testmail::ScratchDir dir;
    std::string sources;
    for (const char* name : {"a.pst", "b.pst"}) {
        std::filesystem::copy_file(fixture, dir / name);
        sources += " " + q(dir / name);
    }
    const std::string command = q(kCli) + " run --target " + q(dir / "out") + sources;
    int status = -1;
    const std::string out = runShell("script -qec " + q(command) + " /dev/null", &status);
    EXPECT_EQ(status, 0) << out;
    // The first source's end is told before the second one's first line: 36 of its 36 items.
    EXPECT_NE(out.find("Items 36 of 36"), std::string::npos) << out;
    EXPECT_NE(out.find("Items 0 of 36"), std::string::npos) << out;
}
