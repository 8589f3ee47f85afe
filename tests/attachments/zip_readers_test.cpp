// Archives read back by independent readers: Info-ZIP's unzip, 7-Zip and
// Python's zipfile.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "attachments/zip_archive.h"
#include "tests/attachments/file_helpers.h"
#include "tests/attachments/test_content.h"
#include "tests/support/process.h"

namespace attachments {
namespace {

using attachments_test::ScratchFolder;
using attachments_test::WriteFile;
using test_support::ProcessResult;

// Two lower-case digits for each byte, so that names and passwords that are not ASCII reach the
// Python script as plain arguments: the byte E9 becomes "e9". The loop variable is unsigned
// because a negative char would index outside digits.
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

// The reader's exit status and everything it printed.
ProcessResult Run(const std::vector<std::string>& args)
{
    return test_support::Run(args, test_support::ErrorIntoOutput());
}

using attachments::testing::RandomContent;
using attachments::testing::TextContent;

// One archive to build and how to open it. The writer is given password, the tools toolPassword,
// and the two can differ: "k\xC3\xA9y" is keyed as "k\xE9y", and a password whose fourth character
// is U+0100 is keyed with the three before it. Both must be empty for an archive without
// encryption.
struct ReaderCase {
    std::string label;
    std::string entryName;
    std::string content;
    std::string password;        // as the user typed it (UTF-8)
    std::string toolPassword;    // the bytes the archive is keyed with
    uint64_t zip64Limit = 0;     // 0: the real limit
};

// Every reader must accept the archive, and zipfile must read back the same
// bytes under the same name (and refuse a wrong password).
void ExpectReadersAccept(const ReaderCase& c)
{
    SCOPED_TRACE(c.label);
    ScratchFolder scratch;
    const std::string source = scratch / "saved.bin";
    WriteFile(source, c.content);
    const std::string archive = scratch / "archive.zip";
    // ZipSingleFile is given no limit, so a lowered one means driving the writer by hand: set the
    // limit, create, add, close. The archive is complete for the readers only after the close. A
    // failed ASSERT returns from this function alone, and the remaining cases still run.
    if (c.zip64Limit == 0) {
        ZipSingleFile(archive, source, c.entryName, c.password);
    } else {
        ZipArchiveWriter writer;
        writer.SetZip64LimitForTesting(c.zip64Limit);
        ASSERT_TRUE(writer.CreateZipArchive(archive, ArchivePassword(c.password)));
        ASSERT_TRUE(writer.AddFileToZip(c.entryName, source));
        ASSERT_TRUE(writer.CloseZipArchive());
    }

    // Decided by the tools' password, since that is the one passed on to every reader below.
    const bool encrypted = !c.toolPassword.empty();
    std::vector<std::string> unzip = {"unzip", "-t"};
    // The password goes on the command line so that unzip does not stop to prompt for it.
    if (encrypted) unzip.insert(unzip.end(), {"-P", c.toolPassword});
    unzip.push_back(archive);
    const ProcessResult unzipResult = Run(unzip);
    EXPECT_EQ(unzipResult.exitCode, 0) << unzipResult.out;

    std::vector<std::string> sevenZip = {"7z", "t", "-bd"};
    // 7-Zip takes the password joined to the switch, as one argument: "-psecret".
    if (encrypted) sevenZip.push_back("-p" + c.toolPassword);
    sevenZip.push_back(archive);
    const ProcessResult sevenZipResult = Run(sevenZip);
    EXPECT_EQ(sevenZipResult.exitCode, 0) << sevenZipResult.out;

    // The script gets the source file to compare with and the expected name as ZipEntryName makes
    // it, because the stored name need not equal the one passed in. For encrypted archives the
    // right password and a wrong one follow, in that order.
    std::vector<std::string> python = {"/usr/bin/python3", PELLICOR_READ_ZIP_SCRIPT, archive, source,
                                       Hex(ZipEntryName(c.entryName))};
    if (encrypted) python.insert(python.end(), {Hex(c.toolPassword), Hex(c.toolPassword + "x")});
    const ProcessResult pythonResult = Run(python);
    EXPECT_EQ(pythonResult.exitCode, 0) << pythonResult.out;

    if (encrypted) {
        // The same archive has been tested with the right password above, so a zero exit status
        // here would mean that the added "x" made no difference.
        const ProcessResult wrong = Run({"unzip", "-t", "-P", c.toolPassword + "x", archive});
        EXPECT_NE(wrong.exitCode, 0) << wrong.out;
    }
}

TEST(ZipReaders, AcceptOurArchivesAndReadThemBackByteIdentical)
{
    const std::string text = TextContent(100'000);   // over one 32 KiB deflate window
    const std::string noise = RandomContent(300'000, 7);
    const std::string mixed = text.substr(0, 50'000) + noise.substr(0, 120'000) + text.substr(50'000);
    std::string large;
    while (large.size() < 5'500'000) large += text + noise.substr(0, 150'000);
    const std::vector<ReaderCase> cases = {
        {"compressible", "report.pdf", text, "", ""},
        {"compressible, password", "report.pdf", text, "secret", "secret"},
        {"stored .zip", "photos.zip", noise.substr(0, 40'000), "", ""},
        {"stored .GZ, password", "BACKUP.GZ", noise.substr(0, 40'000), "pw", "pw"},
        // Deflated run by run: text, then stored noise, then text again.
        {"text and noise runs", "Fwd message.msg", mixed, "", ""},
        {"text and noise runs, password", "Fwd message.msg", mixed, "pw", "pw"},
        {"empty", "empty.dat", "", "", ""},
        {"empty, password", "empty.dat", "", "pw", "pw"},
        {"non-ASCII name", "Bericht \xC3\xBC" "ber Gr\xC3\xB6\xC3\x9F" "e \xE5\xA0\xB1\xE5\x91\x8A.docx", text, "", ""},
        {"non-ASCII name, password", "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt", text, "k\xC3\xA9y", "k\xE9y"},
        {"fourth character U+0100", "data.bin", noise, "abc\xC4\x80" "def", "abc"},
        {"no extension, folders in the name", "dir\\sub\\noext", text.substr(0, 5000), "", ""},
        {"ZIP64, deflated", "z.bin", noise.substr(0, 5000), "", "", 4000},
        {"ZIP64, deflated, password", "z.bin", noise.substr(0, 5000), "pw", "pw", 4000},
        {"ZIP64, stored, password", "z.zip", noise.substr(0, 5000), "pw", "pw", 4000},
        // Noise goes into stored deflate blocks, text is deflated, in one stream.
        {"noise and text mixed", "mixed.bin", noise + text + noise.substr(0, 140'000) + text, "", ""},
        {"noise and text mixed, password", "mixed.bin", text + noise + text, "pw", "pw"},
        // Past the size deflated whole: chunk after chunk of one stream.
        {"several chunks", "big.log", large, "", ""},
        {"several chunks, password", "big.log", large, "pw", "pw"},
    };
    for (const ReaderCase& c : cases) ExpectReadersAccept(c);
}

} // namespace
} // namespace attachments
