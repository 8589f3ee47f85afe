// pellicor-cli sample and copy: sample files read everywhere and look like a
// real mailbox; a copy of every fixture holds what the source holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/pst_write/external_readers.h"
#include "tests/pst_write/fixture_list.h"
#include "tests/pst_write/temp_dir.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;

std::string cli() { return shellQuote(PELLICOR_CLI); }

CommandResult oracleDump(const std::string& file)
{
    return runCommand("/usr/bin/python3 " + shellQuote(PELLICOR_ORACLE) + " dump " + shellQuote(file));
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
        std::string options;
        int messages;
    };
    for (const Case& c : {Case{"", 60}, Case{"--folders 25 --messages 300 --attachment-size 3000 --seed 7", 300}}) {
        TempDir dir;
        std::string file = dir / "sample.pst";
        CommandResult made = runCommand(cli() + " sample " + shellQuote(file) + " " + c.options);
        ASSERT_EQ(made.status, 0) << made.out;
        ExternalReport r = readWithExternalReaders(file, dir / "readers");
        for (const auto& p : r.problems) ADD_FAILURE() << c.options << ": " << p;
        EXPECT_EQ(r.totalItems(), c.messages) << c.options;
        EXPECT_GT(r.itemsByPath["Deleted Items"], 0) << c.options;
    }
}

TEST(SampleCommand, ContentLooksRealAndIsDeterministic)
{
    TempDir dir;
    // Same file name (the store is named after it) in three folders.
    for (const char* sub : {"a", "b", "c"}) fs::create_directory(dir / sub);
    ASSERT_EQ(runCommand(cli() + " sample " + shellQuote(dir / "a/s.pst") + " --seed 3").status, 0);
    ASSERT_EQ(runCommand(cli() + " sample " + shellQuote(dir / "b/s.pst") + " --seed 3").status, 0);
    ASSERT_EQ(runCommand(cli() + " sample " + shellQuote(dir / "c/s.pst") + " --seed 4").status, 0);
    CommandResult a = oracleDump(dir / "a/s.pst");
    ASSERT_EQ(a.status, 0) << a.out;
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
    TempDir dir;
    std::string file = dir / "sized.pst";
    const uint64_t target = 24'000'000;
    ASSERT_EQ(runCommand(cli() + " sample " + shellQuote(file) + " --size " + std::to_string(target)).status, 0);
    uint64_t size = fs::file_size(file);
    EXPECT_GE(size, target * 9 / 10);
    EXPECT_LE(size, target * 13 / 10);
}

TEST(SampleCommand, Usage)
{
    TempDir dir;
    EXPECT_EQ(runCommand(cli() + " sample --help").status, 0);
    EXPECT_EQ(runCommand(cli() + " sample").status, 2);
    EXPECT_EQ(runCommand(cli() + " sample " + shellQuote(dir / "x.pst") + " --folders many").status, 2);
    EXPECT_EQ(runCommand(cli() + " sample " + shellQuote(dir / "x.pst") + " --colour 3").status, 2);
    EXPECT_FALSE(fs::exists(dir / "x.pst"));
    ASSERT_EQ(runCommand(cli() + " sample " + shellQuote(dir / "x.pst") + " --messages 1").status, 0);
    EXPECT_NE(runCommand(cli() + " sample " + shellQuote(dir / "x.pst") + " --messages 1").status, 0)
        << "an existing file is never replaced";
}

class CopyCommand : public ::testing::TestWithParam<std::string> {};

// The copy reads everywhere and holds the source's folders, items, properties
// and attachment data, in the mail folders and in the rest of the store
// (compare_oracle_dumps.py lists what legitimately changes).
TEST_P(CopyCommand, CopyHoldsWhatTheSourceHolds)
{
    TempDir dir;
    std::string source = std::string(PELLICOR_FIXTURES_DIR) + "/" + GetParam();
    std::string copy = dir / "copy.pst";
    CommandResult c = runCommand(cli() + " copy " + shellQuote(source) + " " + shellQuote(copy));
    ASSERT_EQ(c.status, 0) << c.out;
    ExternalReport r = readWithExternalReaders(copy, dir / "readers");
    for (const auto& p : r.problems) ADD_FAILURE() << p;
    std::string compare = "/usr/bin/python3 " +
                          shellQuote(std::string(PELLICOR_SOURCE_DIR) + "/tests/pst_write/compare_oracle_dumps.py") + " " +
                          shellQuote(PELLICOR_ORACLE) + " " + shellQuote(source) + " " + shellQuote(copy);
    CommandResult diff = runCommand(compare);
    EXPECT_EQ(diff.status, 0) << diff.out;
    // Every folder below the root, with node ids, folder and store properties.
    CommandResult whole = runCommand(compare + " --whole-store");
    EXPECT_EQ(whole.status, 0) << whole.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CopyCommand, ::testing::ValuesIn(fixtureNames()), fixtureTestName);

TEST(CopyCommandUsage, RefusesBadArguments)
{
    TempDir dir;
    EXPECT_EQ(runCommand(cli() + " copy --help").status, 0);
    EXPECT_EQ(runCommand(cli() + " copy only-one.pst").status, 2);
    EXPECT_EQ(runCommand(cli() + " copy " + shellQuote(dir / "missing.pst") + " " + shellQuote(dir / "out.pst")).status, 2);
    EXPECT_FALSE(fs::exists(dir / "out.pst"));
}

} // namespace
} // namespace pst::testing
