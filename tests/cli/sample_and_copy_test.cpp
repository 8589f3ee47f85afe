// pellicor-cli sample and copy: sample files read everywhere and look like a
// real mailbox; a copy of every fixture holds what the source holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/pst/messaging/external_readers.h"
#include "tests/pst/messaging/fixture_list.h"
#include "tests/support/file_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_folder.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

ProcessResult oracleDump(const std::string& file)
{
    return runCommand({"/usr/bin/python3", PELLICOR_ORACLE, "dump", file});
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SampleCommand, FilesReadEverywhereAndHoldWhatWasAskedFor)
{
    struct Case {
        std::vector<std::string> options;
        int messages;
        uint8_t cryptMethod = 0;  // the header's bCryptMethod
    };
    const Case cases[] = {
        {{}, 60},
        {{"--folders", "25", "--messages", "300", "--attachment-size", "3000", "--seed", "7"}, 300},
        // Outlook's default encoding of data blocks, as most real files have it.
        {{"--messages", "40", "--encryption", "compressible"}, 40, 1},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        std::string file = dir / "sample.pst";
        std::vector<std::string> command = {PELLICOR_CLI, "sample", file};
        command.insert(command.end(), c.options.begin(), c.options.end());
        ProcessResult made = runCommand(command);
        ASSERT_EQ(made.exitCode, 0) << made.out;
        ExternalReport r = readWithExternalReaders(file, dir / "readers");
        for (const auto& p : r.problems) ADD_FAILURE() << c.messages << ": " << p;
        EXPECT_EQ(r.totalItems(), c.messages);
        EXPECT_GT(r.itemsByPath["Deleted Items"], 0) << c.messages;
        // The header names the encoding, and the data blocks are encoded: a
        // folder's name in UTF-16 shows in the raw bytes only when they are not.
        const std::string raw = test_support::FileText(file);
        ASSERT_GT(raw.size(), 0x201u);
        EXPECT_EQ(static_cast<uint8_t>(raw[0x201]), c.cryptMethod) << c.messages;
        const std::string inbox("I\0n\0b\0o\0x\0", 10);
        EXPECT_EQ(raw.find(inbox) != std::string::npos, c.cryptMethod == 0) << c.messages;
    }
}

TEST(SampleCommand, ContentLooksRealAndIsDeterministic)
{
    ScratchFolder dir;
    // Same file name (the store is named after it) in three folders.
    for (const char* sub : {"a", "b", "c"}) fs::create_directory(dir / sub);
    ASSERT_EQ(runCommand({PELLICOR_CLI, "sample", dir / "a/s.pst", "--seed", "3"}).exitCode, 0);
    ASSERT_EQ(runCommand({PELLICOR_CLI, "sample", dir / "b/s.pst", "--seed", "3"}).exitCode, 0);
    ASSERT_EQ(runCommand({PELLICOR_CLI, "sample", dir / "c/s.pst", "--seed", "4"}).exitCode, 0);
    ProcessResult a = oracleDump(dir / "a/s.pst");
    ASSERT_EQ(a.exitCode, 0) << a.out;
    EXPECT_TRUE(a.out == oracleDump(dir / "b/s.pst").out) << "same seed, different content";
    EXPECT_FALSE(a.out == oracleDump(dir / "c/s.pst").out);

    const std::string& d = a.out;
    EXPECT_NE(d.find("\"0x1000001F\""), std::string::npos) << "plain body";
    EXPECT_NE(d.find("\"0x10130102\""), std::string::npos) << "HTML body";
    EXPECT_NE(d.find("\"0x7FFE000B\": \"01\""), std::string::npos) << "hidden inline image";
    EXPECT_NE(d.find("\"0x3712001F\""), std::string::npos) << "content id of the inline image";
    EXPECT_NE(d.find("\"method\": \"05000000\""), std::string::npos) << "embedded message";
    EXPECT_NE(d.find("Überweisungen"), std::string::npos);
    EXPECT_NE(d.find("写真"), std::string::npos);
    EXPECT_NE(d.find("named:{00020329-0000-0000-C000-000000000046}:name:Keywords:101F"), std::string::npos);
    // Duplicates by Internet message id.
    size_t at = d.find("\"message_id\": \"<");
    ASSERT_NE(at, std::string::npos);
    size_t duplicated = 0;
    for (; at != std::string::npos; at = d.find("\"message_id\": \"<", at + 1)) {
        std::string id = d.substr(at, d.find('"', at + 16) - at);
        duplicated += count(d, id) > 1;
    }
    EXPECT_GT(duplicated, 0u);
}

TEST(SampleCommand, SizeOptionAimsAtTheTotal)
{
    ScratchFolder dir;
    std::string file = dir / "sized.pst";
    const uint64_t target = 24'000'000;
    ASSERT_EQ(runCommand({PELLICOR_CLI, "sample", file, "--size", std::to_string(target)}).exitCode, 0);
    uint64_t size = fs::file_size(file);
    EXPECT_GE(size, target * 9 / 10);
    EXPECT_LE(size, target * 13 / 10);
}

TEST(SampleCommand, Usage)
{
    ScratchFolder dir;
    EXPECT_EQ(runCommand({PELLICOR_CLI, "sample", "--help"}).exitCode, 0);
    EXPECT_EQ(runCommand({PELLICOR_CLI, "sample"}).exitCode, 2);
    EXPECT_EQ(runCommand({PELLICOR_CLI, "sample", dir / "x.pst", "--folders", "many"}).exitCode, 2);
    EXPECT_EQ(runCommand({PELLICOR_CLI, "sample", dir / "x.pst", "--colour", "3"}).exitCode, 2);
    EXPECT_FALSE(fs::exists(dir / "x.pst"));
    ASSERT_EQ(runCommand({PELLICOR_CLI, "sample", dir / "x.pst", "--messages", "1"}).exitCode, 0);
    EXPECT_NE(runCommand({PELLICOR_CLI, "sample", dir / "x.pst", "--messages", "1"}).exitCode, 0)
        << "an existing file is never replaced";
}

class CopyCommand : public ::testing::TestWithParam<std::string> {};

// The copy reads everywhere and holds the source's folders, items, properties
// and attachment data, in the mail folders and in the rest of the store
// (compare_oracle_dumps.py lists what legitimately changes).
TEST_P(CopyCommand, CopyHoldsWhatTheSourceHolds)
{
    ScratchFolder dir;
    std::string source = test_support::FixturePath(GetParam());
    std::string copy = dir / "copy.pst";
    ProcessResult c = runCommand({PELLICOR_CLI, "copy", source, copy});
    ASSERT_EQ(c.exitCode, 0) << c.out;
    ExternalReport r = readWithExternalReaders(copy, dir / "readers");
    for (const auto& p : r.problems) ADD_FAILURE() << p;
    std::vector<std::string> compare = {"/usr/bin/python3",
                                        std::string(PELLICOR_SOURCE_DIR) + "/tests/pst/messaging/compare_oracle_dumps.py",
                                        PELLICOR_ORACLE, source, copy};
    ProcessResult diff = runCommand(compare);
    EXPECT_EQ(diff.exitCode, 0) << diff.out;
    // Every folder below the root, with node ids, folder and store properties.
    compare.push_back("--whole-store");
    ProcessResult whole = runCommand(compare);
    EXPECT_EQ(whole.exitCode, 0) << whole.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CopyCommand, ::testing::ValuesIn(test_support::FixtureNames()), fixtureTestName);

TEST(CopyCommandUsage, RefusesBadArguments)
{
    ScratchFolder dir;
    EXPECT_EQ(runCommand({PELLICOR_CLI, "copy", "--help"}).exitCode, 0);
    EXPECT_EQ(runCommand({PELLICOR_CLI, "copy", "only-one.pst"}).exitCode, 2);
    EXPECT_EQ(runCommand({PELLICOR_CLI, "copy", dir / "missing.pst", dir / "out.pst"}).exitCode, 2);
    EXPECT_FALSE(fs::exists(dir / "out.pst"));
}

// Starts the command, waits until it has a file open in `folder` (its new
// file, unnamed or under a hidden name), then sends the signal; gives the
// exit status (-1 when it ended some other way).
int signalledWhileWriting(const std::vector<std::string>& command, const std::string& folder, int sig)
{
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto hiddenFileThere = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.rfind(folder + "/", 0) == 0) return true;
        }
        return false;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!hiddenFileThere() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well into the writing
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// copy and sample ended while they write: the hidden file goes with them.
TEST(CopyAndSampleCommands, EndedByASignalTheyLeaveNoHalfWrittenFile)
{
    ScratchFolder dir;
    const std::string source = dir / "source.pst";
    ASSERT_EQ(runCommand({PELLICOR_CLI, "sample", source, "--size", "300000000"}).exitCode, 0);
    struct Case {
        const char* name;
        std::vector<std::string> command;
        int sig;
    };
    const std::string out = dir / "out";
    const Case cases[] = {
        {"sample INT", {PELLICOR_CLI, "sample", out + "/s.pst", "--size", "5000000000"}, SIGINT},
        {"sample TERM", {PELLICOR_CLI, "sample", out + "/s.pst", "--size", "5000000000"}, SIGTERM},
        {"copy INT", {PELLICOR_CLI, "copy", source, out + "/c.pst"}, SIGINT},
        {"copy HUP", {PELLICOR_CLI, "copy", source, out + "/c.pst"}, SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(out);
        EXPECT_EQ(signalledWhileWriting(c.command, out, c.sig), 130);
        EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
        fs::remove_all(out);
    }
}

} // namespace
} // namespace pst::testing
