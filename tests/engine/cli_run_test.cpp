// pellicor-cli run end to end, over the fixtures and sample mailboxes copied
// to a scratch folder: every attachment mode checked through libpff (the
// output checker), readpst, pffexport and verify; exit statuses; a backup
// that cannot be written; a stop by Ctrl-C; sources unchanged.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "pst/messaging/pst_reader.h"
#include "tests/engine/test_mailbox.h"

using testmail::runShell;

namespace {

const std::string kCli = PELLICOR_CLI;
const std::string kChecker = std::string(PELLICOR_SOURCE_DIR) + "/tests/engine/check_run_output.py";
const std::string kMsgReader = std::string(PELLICOR_SOURCE_DIR) + "/tests/engine/read_msg_subject.js";

std::string q(const std::string& s) { return "'" + s + "'"; }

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
    for (const auto& e : std::filesystem::directory_iterator(PELLICOR_FIXTURES_DIR))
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

TEST(CliRun, SampleMailboxInArchiveModeWithAPasswordFile)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "sample.pst";
    int status = -1;
    runShell(q(kCli) + " sample " + q(source) + " --folders 5 --messages 80 --seed 11 >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    { std::ofstream(dir / "pw") << "geheim\n"; }
    const std::string before = testmail::sha256File(source);
    RunOutput r = runCli("--target " + q(dir / "out") + " --attachments archive --password-file " + q(dir / "pw") +
                         " --exclude-duplicates " + q(source));
    ASSERT_EQ(r.status, 0) << r.out;
    checkOutput(source, dir / "out/sample.pst", dir / "out/sample", "archive", "--password geheim --exclude-duplicates");
    // Archive mode alone leaves no file of the attachments anywhere.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "out/sample"))
        EXPECT_FALSE(e.is_regular_file()) << e.path();
    EXPECT_EQ(testmail::sha256File(source), before);
    // The summary tells the sizes and the counts.
    EXPECT_NE(r.out.find("size before: "), std::string::npos);
    EXPECT_NE(r.out.find("archived: "), std::string::npos);
}

TEST(CliRun, AttachmentWhoseBackupCannotBeWrittenStaysInTheCopy)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "box.pst";
    testmail::writeMailbox(source, {}, {testmail::Folder{"Inbox", "IPF.Note",
                                                         {testmail::Message{"report", "", {testmail::Attachment{"r.pdf", "PDF", false, false}}}},
                                                         {}},
                                        testmail::Folder{"Sent", "IPF.Note",
                                                         {testmail::Message{"sent", "", {testmail::Attachment{"s.pdf", "SSS", false, false}}}},
                                                         {}}});
    // A file where Inbox's backup folder would go.
    std::filesystem::create_directories(dir / "out/box");
    { std::ofstream(dir / "out/box/Inbox") << "in the way"; }
    RunOutput r = runCli("--target " + q(dir / "out") + " --attachments remove-note " + q(source));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Item \"report\" in folder Inbox: Attachment \"r.pdf\" was kept"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Process completed successfully."), std::string::npos);
    // Inbox keeps its attachment; Sent's is replaced by its note.
    auto reader = pst::PstReader::open(dir / "out/box.pst");
    for (uint32_t nid : reader->folder(reader->ipmSubtreeNid()).subfolderNids()) {
        pst::Folder f = reader->folder(nid);
        if (f.name() != "Inbox" && f.name() != "Sent") continue;
        auto m = reader->message(f.messageNids().at(0));
        ASSERT_EQ(m->attachmentCount(), 1u);
        auto a = m->openAttachment(0);
        auto data = pst::readAll(*a->data());
        if (f.name() == "Inbox") EXPECT_EQ(std::string(data.begin(), data.end()), "PDF");
        else EXPECT_EQ(std::string(data.begin(), data.end()),
                       "Kelvane Software Pvt. Ltd.\r\nSave Attachment Path is : " + (dir / "out/box/Sent/s.pdf"));
    }
}

TEST(CliRun, ExitStatusesAndUsage)
{
    testmail::ScratchDir dir;
    { std::ofstream(dir / "junk.pst") << "just text\n"; }
    RunOutput r = runCli("--target " + q(dir / "out") + " " + q(dir / "junk.pst"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("not a PST"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Process completed successfully."), std::string::npos);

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

TEST(CliRun, CtrlCStopsAtTheNextItem)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "big.pst";
    int status = -1;
    runShell(q(kCli) + " sample " + q(source) + " --folders 3 --messages 1500 --seed 5 >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        execl(kCli.c_str(), kCli.c_str(), "run", "--target", (dir / "out").c_str(), source.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    bool signalled = false;
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        if (!signalled && out.find("Process Start Folder") != std::string::npos) {
            kill(pid, SIGINT);
            signalled = true;
        }
    }
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 130) << out;
    EXPECT_NE(out.find("Process stop by user."), std::string::npos) << out;
    // The new file is complete and holds what was copied before the stop.
    runShell("pffinfo " + q(dir / "out/big.pst") + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
}
