// Archives written with a fixed random source and fixed file times equal
// golden files byte for byte, with and without a password, so that any change
// to a field, the cipher or the compression shows. The golden files were
// checked once with independent readers (Python's zipfile, Info-ZIP's unzip
// with the password); this test has Python's zipfile read them again. The
// compressed bytes are libdeflate's (small entries are deflated whole by it):
// a libdeflate that deflates differently needs new golden files. To write them anew (and check them again by hand):
//   PELLICOR_WRITE_GOLDEN=1 build/bin/attachments_zip_tests --gtest_filter='ZipGolden*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "attachments/zip_archive.h"
#include "attachments/zip_source_facts.h"
#include "tests/attachments/file_helpers.h"
#include "tests/support/process.h"

namespace attachments {
namespace {

using attachments_test::ReadFile;
using attachments_test::ScratchFolder;
using attachments_test::WriteFile;

const std::string kGoldenDir = std::string(PELLICOR_SOURCE_DIR) + "/tests/attachments/golden";

// What the archive's source holds: text that deflates into a few blocks of
// repeats, with a character beyond ASCII.
std::string GoldenContent()
{
    std::string out;
    for (int line = 0; line < 40; ++line)
        out += "Line " + std::to_string(line) + ": quarterly figures for the caf\xC3\xA9, as agreed.\n";
    return out;
}

// Random bytes that are the same on every run: 0x5A, 0x5B, 0x5C, ...
bool FixedRandom(std::span<uint8_t> data)
{
    uint8_t next = 0x5A;
    for (uint8_t& byte : data) byte = next++;
    return true;
}

// The source file's real size and attributes, with fixed times.
std::optional<SourceFileFacts> FixedTimes(int fd)
{
    std::optional<SourceFileFacts> facts = ReadSourceFileFacts(fd);
    if (!facts) return facts;
    facts->modificationTime = 1623764730;   // 2021-06-15 13:45:30 UTC
    facts->accessTime = 1623768330;
    facts->creationTime = 1600000000;
    facts->creationIsBirth = true;
    return facts;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct GoldenCase {
    const char* golden;
    const char* entryName;
    const char* password;
};

class ZipGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ZipGolden, ArchiveEqualsTheGoldenFileByteForByte)
{
    const GoldenCase& c = GetParam();
    ScratchFolder scratch;
    const std::string source = scratch / "saved.bin";
    WriteFile(source, GoldenContent());
    ASSERT_EQ(chmod(source.c_str(), 0644), 0);   // attributes recorded: owner may write
    const std::string archive = scratch / "archive.zip";

    ZipArchiveWriter writer({.random = FixedRandom, .fileFacts = FixedTimes});
    ASSERT_TRUE(writer.CreateZipArchive(archive, ArchivePassword(c.password)));
    ASSERT_TRUE(writer.AddFileToZip(c.entryName, source));
    ASSERT_TRUE(writer.CloseZipArchive());
    const std::vector<uint8_t> written = ReadFile(archive);

    const std::string golden = kGoldenDir + "/" + c.golden;
    if (std::getenv("PELLICOR_WRITE_GOLDEN") != nullptr) {
        std::filesystem::copy_file(archive, golden, std::filesystem::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << golden;
    }
    const std::vector<uint8_t> expected = ReadFile(golden);
    ASSERT_FALSE(expected.empty()) << "missing " << golden;
    EXPECT_EQ(written, expected);

    // An independent reader still reads the golden file back (and refuses a
    // wrong password).
    std::vector<std::string> read = {"/usr/bin/python3", PELLICOR_READ_ZIP_SCRIPT, golden, source,
                                     Hex(c.entryName)};
    if (*c.password != '\0') read.insert(read.end(), {Hex(c.password), Hex(std::string(c.password) + "x")});
    const test_support::ProcessResult r = test_support::Run(read, test_support::ErrorIntoOutput());
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Archives, ZipGolden,
                         ::testing::Values(GoldenCase{"plain.zip", "figures.txt", ""},
                                           GoldenCase{"encrypted.zip", "figures.txt", "s3cret"}),
                         [](const auto& param) { return std::string(*param.param.password ? "Encrypted" : "Plain"); });

TEST(ZipWriterSources, AFailingRandomSourceFailsTheArchiveAndLeavesNoFile)
{
    ScratchFolder scratch;
    const std::string source = scratch / "saved.bin";
    WriteFile(source, GoldenContent());
    ZipWriterSources sources;
    sources.random = [](std::span<uint8_t>) { return false; };
    ZipArchiveWriter writer(sources);
    ASSERT_TRUE(writer.CreateZipArchive(scratch / "a.zip", ArchivePassword("s3cret")));
    EXPECT_FALSE(writer.AddFileToZip("figures.txt", source));
    EXPECT_FALSE(writer.CloseZipArchive());
    EXPECT_FALSE(attachments_test::Exists(scratch / "a.zip"));
}

} // namespace
} // namespace attachments
