// The archive writer's fields, byte by byte, and its failure behaviour.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "attachments/zip_archive.h"
#include "attachments/zip_crypto.h"
#include "attachments/zip_source_facts.h"
#include "tests/attachments/file_helpers.h"
#include "tests/attachments/raw_inflate.h"
#include "tests/attachments/zip_layout.h"
#include "tests/attachments/test_content.h"
#include "tests/support/file_size_limit.h"

namespace attachments {
namespace {

using attachments_test::Exists;
using attachments_test::ReadFile;
using attachments_test::ReadLayout;
using attachments_test::ScratchFolder;
using attachments_test::WriteFile;
using attachments_test::ZipLayout;

// Builds ZIP archives from known inputs and checks the resulting bytes against the values the
// format calls for. The first tests call the helpers for passwords, names, sizes and dates
// directly, with tables of cases. The fixture tests write a source file with fixed times, archive
// it through ZipSingleFile or a ZipArchiveWriter, and take the result apart with ReadLayout. A
// writer is used in the order create, add, close, with TakeArchive last for an archive in memory.
// Creation refuses a path that exists, so tests that reuse an archive name remove the earlier file
// first.
constexpr int64_t kModified = 1623764730;   // 2021-06-15 13:45:30 UTC
constexpr int64_t kAccessed = 1600000000;   // 2020-09-13 12:26:40 UTC
// Hours sit in bits 11 to 15, minutes in bits 5 to 10, and two-second units in the low five bits:
// 13:45:30 gives 0x6800 + 0x5A0 + 15 = 0x6DAF.
constexpr uint16_t kModifiedDosTime = 13 << 11 | 45 << 5 | 30 / 2;
// Years count from 1980 in the top seven bits, then four bits of month and five of day: 41, 6 and
// 15 give 0x52CF.
constexpr uint16_t kModifiedDosDate = (2021 - 1980) << 9 | 6 << 5 | 15;

using attachments::testing::RandomContent;
using attachments::testing::TextContent;

// A failed assertion here returns from this helper alone; the calling test records the failure and
// runs on.
void SetTimes(const std::string& path, int64_t modified, int64_t accessed)
{
    // utimensat takes the access time first and the modification time second. Swapping them would
    // still succeed and give the archive the wrong times.
    const timespec times[2] = {{static_cast<time_t>(accessed), 0}, {static_cast<time_t>(modified), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The creation time the archive must carry: birth time where the file system
// keeps one, else the status change time.
int64_t ExpectedCreationTime(const std::string& path)
{
    struct statx info {};
    // Asking for the birth time does not guarantee it: stx_mask tells which fields the file system
    // filled in, so it is tested before stx_btime is used.
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info), 0);
    return (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec;
}

uint32_t Crc(const std::string& content)
{
    // Empty content gives 0. The length is narrowed to zlib's uInt, so content must stay below 4
    // GiB.
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

// Expected data of the extended timestamp block, without its four-byte id and length. With the
// modification time alone it is 1 + 4 = 5 bytes, with all three times 1 + 3 * 4 = 13.
std::vector<uint8_t> TimestampBlock(int64_t modified, std::optional<int64_t> accessed, std::optional<int64_t> created)
{
    pst::Bytes out;
    // The three low bits announce modification, access and creation time. The byte stays 7 even
    // when the last two are left out, as in the central directory, where the flags describe the
    // local header's block.
    pst::appendU8(out, 7);
    pst::appendU32(out, static_cast<uint32_t>(modified));
    if (accessed) pst::appendU32(out, static_cast<uint32_t>(*accessed));
    if (created) pst::appendU32(out, static_cast<uint32_t>(*created));
    return out;
}

TEST(ArchivePassword, TakesTheLowByteOfEachUtf16CodeUnitUpToTheFirstZero)
{
    struct Case {
        std::string text;
        std::vector<uint8_t> expected;
    };
    // Some literals are split, as in "\x80" "def", because a hex escape takes in every hex digit
    // that follows it: unsplit, the d, e and f would become part of the escape.
    const Case cases[] = {
        {"secret", {'s', 'e', 'c', 'r', 'e', 't'}},
        {"abc\xC4\x80" "def", {'a', 'b', 'c'}},           // U+0100 ends it after three
        {"\xC4\x80" "def", {}},                           // in first place: no password
        {"\xC3\xA9\xE2\x82\xAC", {0xE9, 0xAC}},           // é U+00E9, € U+20AC
        {"x\xF0\x9F\x98\x80y", {'x', 0x3D}},              // U+1F600 = D83D DE00: the low surrogate's 00 ends it
        {"\xF0\x9F\x98\x8A", {0x3D, 0x0A}},               // U+1F60A = D83D DE0A
        {"a\xFF" "b", {'a', 0xFF, 'b'}},                  // a stray byte stands for itself
        {"", {}},
    };
    for (const Case& c : cases) {
        const ArchivePassword password(c.text);
        EXPECT_EQ(std::vector<uint8_t>(password.bytes().begin(), password.bytes().end()), c.expected) << c.text;
        EXPECT_EQ(password.empty(), c.expected.empty());
    }
    // One byte per character would give 300 bytes, so the result shows the cut at the maximum
    // length.
    EXPECT_EQ(ArchivePassword(std::string(300, 'p')).bytes().size(), ArchivePassword::kMaxLength);
    const std::vector<uint8_t> raw = {'a', 'b', 0, 'c'};
    // Raw bytes obey the same rule as text: the zero in third place ends the password, leaving 'a'
    // and 'b'.
    EXPECT_EQ(ArchivePassword::FromBytes(raw).bytes().size(), 2u);
}

TEST(ZipEntryName, TurnsBackslashesIntoSlashesAndCutsAtACharacterBoundary)
{
    EXPECT_EQ(ZipEntryName("dir\\sub\\file.txt"), "dir/sub/file.txt");
    // An entry is not left without a name: an empty one is replaced by a fixed word.
    EXPECT_EQ(ZipEntryName(""), "Unknown");
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";   // 400 bytes
    const std::string cut = ZipEntryName(longName);
    // The cut leaves 129 whole two-byte characters. Byte 259 would be the first half of the next
    // one and make the name invalid UTF-8.
    EXPECT_EQ(cut.size(), 258u);   // 259 would split a character
    EXPECT_EQ(cut, longName.substr(0, 258));
}

TEST(StoredExtensions, MatchTheLastExtensionRegardlessOfAsciiCase)
{
    struct Case {
        const char* name;
        bool stored;
    };
    // The whole text after the last dot has to match. So "f.zipx" fails although it begins like
    // zip, "x.gz.txt" counts as txt, and "zip" without a dot has no extension, while ".gz" has
    // one.
    const Case cases[] = {
        {"photos.ZIP", true}, {"a.zip", true},  {"b.GZ", true},       {"c.tgz", true},   {"d.Z", true},
        {"d.z", true},        {"e.zoo", true},  {"f.arc", true},      {"g.LZH", true},   {"h.arj", true},
        {".gz", true},        {"f.zipx", false}, {"noext", false},    {"x.gz.txt", false}, {"report.pdf", false},
        {"zip", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsStoredName(c.name), c.stored) << c.name;
}

TEST(EntryNeedsZip64, OnlyWhenASizeFieldCouldReach4GiB)
{
    struct Case {
        uint64_t size;
        bool stored;
        bool encrypted;
        bool expected;
    };
    // A 32-bit field holding 0xFFFFFFFF means "see the ZIP64 block", so 0xFFFFFFFE is the largest
    // plain size. Encryption adds 12 bytes: 0xFFFFFFF2 + 12 = 0xFFFFFFFE still fits, while
    // 0xFFFFFFFE + 12 does not. The deflated 4'294'000'000 lies 967,295 below the marker and needs
    // ZIP64 just for the growth deflate may cause.
    const Case cases[] = {
        {0, false, false, false},
        {100'000'000, false, true, false},
        {0xFFFFFFFE, true, false, false},
        {0xFFFFFFFE, true, true, true},          // the encryption header pushes it over
        {0xFFFFFFF2, true, true, false},
        {0xFFFFFFFF, true, false, true},
        {4'290'000'000, false, false, false},    // deflate's worst case still fits
        {4'294'000'000, false, false, true},     // deflate's worst case does not
        {0x1'0000'0000, true, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EntryNeedsZip64(c.size, c.stored, c.encrypted), c.expected)
            << c.size << " stored=" << c.stored << " encrypted=" << c.encrypted;
}

TEST(ToDosDateTime, UsesUtcHalvesSecondsAndHoldsTheFormatsYears)
{
    struct Case {
        int64_t unixSeconds;
        uint16_t time;
        uint16_t date;
    };
    // Seven bits of year reach from 1980 to 1980 + 127 = 2107. Times outside that are held at the
    // nearest end instead of wrapping round; the last one is 23:59:58, as 59 seconds halve to 29
    // units.
    const Case cases[] = {
        {kModified, kModifiedDosTime, kModifiedDosDate},
        {kModified + 1, kModifiedDosTime, kModifiedDosDate},        // 31 s: still 15 two-second units
        {315532800, 0, 1 << 5 | 1},                                  // 1980-01-01 00:00:00
        {0, 0, 1 << 5 | 1},                                          // 1970: held at 1980-01-01
        {4354819199, 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},   // 2107-12-31 23:59:59
        {4354819200, 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},   // 2108: held
    };
    for (const Case& c : cases) {
        const DosDateTime dos = ToDosDateTime(c.unixSeconds);
        EXPECT_EQ(dos.time, c.time) << c.unixSeconds;
        EXPECT_EQ(dos.date, c.date) << c.unixSeconds;
    }
}

// Gives its tests a scratch folder and source files with known times. GoogleTest builds a new
// fixture object for each test, so the scratch member is not shared between them.
class ZipArchiveTest : public ::testing::Test {
protected:
    std::string Source(const std::string& name, const std::string& content)
    {
        const std::string path = scratch / name;
        WriteFile(path, content);
        // The times are set after the content, because writing the file would move its
        // modification time again.
        SetTimes(path, kModified, kAccessed);
        return path;
    }

    ScratchFolder scratch;
};

TEST_F(ZipArchiveTest, WithoutPasswordTheLocalHeaderCarriesCrcAndSizes)
{
    const std::string content = TextContent(50'000);
    const std::string source = Source("saved.bin", content);
    const std::string archive = scratch / "report.pdf.zip";
    ZipSingleFile(archive, source, "report.pdf", "");

    const std::vector<uint8_t> bytes = ReadFile(archive);
    const ZipLayout z = ReadLayout(bytes);
    ASSERT_EQ(z.entryCount, 1);
    const auto& local = z.local;
    // Version 2.0 is enough for deflate and for traditional encryption; ZIP64 entries ask for 4.5,
    // which is 45.
    EXPECT_EQ(local.versionNeeded, 20);
    EXPECT_EQ(local.flags, 0x0002);   // deflate option bit 1; no encryption, no descriptor, no UTF-8 flag
    EXPECT_EQ(local.method, 8);
    EXPECT_EQ(local.dosTime, kModifiedDosTime);
    EXPECT_EQ(local.dosDate, kModifiedDosDate);
    EXPECT_EQ(local.crc, Crc(content));
    EXPECT_EQ(local.uncompressedSize, content.size());
    // Proves that the data really was deflated: the repetitive text has to shrink below 12,500 of
    // its 50,000 bytes.
    EXPECT_LT(local.compressedSize, content.size() / 4);
    EXPECT_EQ(local.name, "report.pdf");
    // Four bytes of id and length plus 13 of flags and three times make 17, so no room is left for
    // a second block.
    EXPECT_EQ(local.extra.size(), 17u);   // the extended timestamp alone
    EXPECT_EQ(attachments_test::ExtraBlock(local.extra, 0x5455),
              TimestampBlock(kModified, kAccessed, ExpectedCreationTime(source)));
    // The data ends where the central directory starts: no descriptor.
    EXPECT_EQ(local.end + local.compressedSize, z.directoryOffset);

    const auto& central = z.central;
    EXPECT_EQ(central.versionMadeBy, 0x0B17);
    EXPECT_EQ(central.versionNeeded, 20);
    // The central directory repeats what the local header says. Readers may use either, so the two
    // must agree field by field.
    EXPECT_EQ(central.flags, local.flags);
    EXPECT_EQ(central.method, local.method);
    EXPECT_EQ(central.dosTime, local.dosTime);
    EXPECT_EQ(central.dosDate, local.dosDate);
    EXPECT_EQ(central.crc, local.crc);
    EXPECT_EQ(central.compressedSize, local.compressedSize);
    EXPECT_EQ(central.uncompressedSize, local.uncompressedSize);
    EXPECT_EQ(central.name, "report.pdf");
    // Here the block carries the modification time alone: 4 + 5 = 9 bytes, though its flags byte
    // is still 7.
    EXPECT_EQ(central.extra.size(), 9u);
    EXPECT_EQ(attachments_test::ExtraBlock(central.extra, 0x5455), TimestampBlock(kModified, {}, {}));
    // The upper 16 bits hold the Unix mode, a regular file its owner may read and write. The low
    // byte holds the DOS attributes, where 0x20 is the archive bit.
    EXPECT_EQ(central.externalAttributes, (0100600u << 16) | 0x20);
    EXPECT_EQ(central.localHeaderOffset, 0u);
    EXPECT_EQ(central.end, z.directoryOffset + z.directorySize);
    // The end record is 22 bytes long without a comment, so the file must stop right after it.
    EXPECT_EQ(central.end + 22, bytes.size());   // no ZIP64 records, no comment
    EXPECT_FALSE(z.hasZip64End);
}

TEST_F(ZipArchiveTest, WithPasswordADataDescriptorFollowsTheEncryptedData)
{
    const std::string content = TextContent(20'000);
    const std::string source = Source("saved.bin", content);
    const std::string archive = scratch / "a.zip";
    ZipSingleFile(archive, source, "notes.txt", "secret");

    const std::vector<uint8_t> bytes = ReadFile(archive);
    const ZipLayout z = ReadLayout(bytes);
    ASSERT_EQ(z.entryCount, 1);
    EXPECT_EQ(z.local.flags, 0x000B);   // encrypted, deflate option bit 1, data descriptor
    // With flag bit 3 set, the local CRC and sizes stay zero, and the real values stand in the
    // descriptor after the data and in the central directory.
    EXPECT_EQ(z.local.crc, 0u);
    EXPECT_EQ(z.local.compressedSize, 0u);
    EXPECT_EQ(z.local.uncompressedSize, 0u);
    EXPECT_EQ(z.central.flags, 0x000B);
    EXPECT_EQ(z.central.crc, Crc(content));
    EXPECT_EQ(z.central.uncompressedSize, content.size());

    // The data's length has to come from the central directory, since the local field is zero. It
    // includes the 12-byte encryption header.
    const size_t descriptor = z.local.end + z.central.compressedSize;
    ASSERT_EQ(descriptor + 16, z.directoryOffset);   // 16 bytes, signature included
    const pst::ByteView d(bytes);
    // The descriptor holds the signature, CRC, compressed size and uncompressed size, four bytes
    // each, in that order.
    EXPECT_EQ(pst::readU32(d, descriptor), 0x08074B50u);
    EXPECT_EQ(pst::readU32(d, descriptor + 4), z.central.crc);
    EXPECT_EQ(pst::readU32(d, descriptor + 8), z.central.compressedSize);
    EXPECT_EQ(pst::readU32(d, descriptor + 12), z.central.uncompressedSize);

    // The encryption header comes from the random source: two archives of
    // the same file differ in it.
    const std::string again = scratch / "b.zip";
    ZipSingleFile(again, source, "notes.txt", "secret");
    const std::vector<uint8_t> other = ReadFile(again);
    // Eleven of the header's twelve bytes are compared, because the last one is made from the DOS
    // time and not from the random source.
    EXPECT_NE(std::vector<uint8_t>(bytes.begin() + z.local.end, bytes.begin() + z.local.end + 11),
              std::vector<uint8_t>(other.begin() + z.local.end, other.begin() + z.local.end + 11));
}

TEST_F(ZipArchiveTest, TheEncryptionHeaderEndsWithTheHighByteOfTheDosTime)
{
    const std::string source = Source("saved.bin", "content");
    const std::string archive = scratch / "a.zip";
    ZipSingleFile(archive, source, "a.txt", "pw");
    const std::vector<uint8_t> bytes = ReadFile(archive);
    const ZipLayout z = ReadLayout(bytes);
    // The encryption header is the first 12 bytes of the entry's data, directly after the local
    // header.
    std::vector<uint8_t> header(bytes.begin() + z.local.end, bytes.begin() + z.local.end + 12);
    const uint8_t password[] = {'p', 'w'};
    // Decrypts in place with a fresh cipher. The header is the first thing encrypted, so the key
    // state must be the one that follows from the password alone.
    TraditionalCipher(password).decrypt(header);
    // Readers use this byte to tell a wrong password early. With a data descriptor the CRC is not
    // known in the local header, so the time stands in for it: 0x6DAF gives 0x6D.
    EXPECT_EQ(header[11], kModifiedDosTime >> 8);
}

TEST_F(ZipArchiveTest, StoredNamesAreCopiedAsTheyAre)
{
    const std::string content = RandomContent(5000, 1);
    const std::string source = Source("saved.bin", content);
    for (const char* password : {"", "pw"}) {
        const std::string archive = scratch / "photos.ZIP.zip";
        unlink(archive.c_str());   // an archive is never written over another
        ZipSingleFile(archive, source, "photos.ZIP", password);
        const std::vector<uint8_t> bytes = ReadFile(archive);
        const ZipLayout z = ReadLayout(bytes);
        const bool encrypted = password[0] != '\0';
        EXPECT_EQ(z.central.method, 0);
        // Bits 0 and 3, encryption and descriptor, make 0x0009. Bit 1 is a deflate option and
        // stays clear for stored data.
        EXPECT_EQ(z.central.flags, encrypted ? 0x0009 : 0x0000);
        // Storing adds nothing to the content itself, so any difference in size is the 12-byte
        // encryption header.
        EXPECT_EQ(z.central.compressedSize, content.size() + (encrypted ? 12 : 0));
        EXPECT_EQ(z.central.uncompressedSize, content.size());
        if (!encrypted) {
            EXPECT_EQ(std::string(bytes.begin() + z.local.end, bytes.begin() + z.local.end + content.size()), content);
        }
    }
}

TEST_F(ZipArchiveTest, ExternalAttributesFollowReadOnlyAndTheExecutableHeader)
{
    struct Case {
        std::string content;
        mode_t mode;
        uint32_t expected;
    };
    // The owner's bits follow the source: execute is added when the content starts with "MZ", and
    // without write permission 0600 becomes 0400 and the DOS read-only bit turns 0x20 into 0x21.
    // Group and other permissions are dropped. The one-byte "M" checks that a file shorter than
    // the signature is handled.
    const Case cases[] = {
        {"plain text", 0644, (0100600u << 16) | 0x20},
        {"MZ\x90\x00 a program", 0644, (0100700u << 16) | 0x20},
        {"MZ\x90\x00 a program", 0444, (0100500u << 16) | 0x21},
        {"read only", 0400, (0100400u << 16) | 0x21},
        {"M", 0644, (0100600u << 16) | 0x20},
    };
    for (const Case& c : cases) {
        const std::string source = Source("saved.bin", c.content);
        ASSERT_EQ(chmod(source.c_str(), c.mode), 0);
        const std::string archive = scratch / "a.zip";
        unlink(archive.c_str());
        // The entry is called file.exe in all cases, so the execute bit can come from the content
        // and not from the name.
        ZipSingleFile(archive, source, "file.exe", "");
        EXPECT_EQ(ReadLayout(ReadFile(archive)).central.externalAttributes, c.expected) << c.content;
        // A source left at mode 0444 or 0400 could refuse to be written again in the next round.
        ASSERT_EQ(unlink(source.c_str()), 0);
    }
}

TEST_F(ZipArchiveTest, APasswordWhoseFirstCharacterHasAZeroLowByteMeansNoEncryption)
{
    const std::string source = Source("saved.bin", "content");
    const std::string archive = scratch / "a.zip";
    // U+0100 has a zero low byte, which ends the password before "bcd" is reached and leaves it
    // empty.
    ZipSingleFile(archive, source, "a.txt", "\xC4\x80" "bcd");
    const ZipLayout z = ReadLayout(ReadFile(archive));
    // Neither the encryption bit nor the descriptor bit may be set; the deflate option bit is left
    // out of the mask.
    EXPECT_EQ(z.central.flags & 0x0009, 0);
}

TEST_F(ZipArchiveTest, ASourceThatCannotBeOpenedGivesAnArchiveWithoutEntries)
{
    std::filesystem::create_directory(scratch / "folder");
    // A folder exists but has no content to archive, so it must end like the missing file: a valid
    // archive with zero entries.
    for (const std::string& source : {scratch / "missing.bin", scratch / "folder"}) {
        const std::string archive = scratch / "a.zip";
        unlink(archive.c_str());
        ZipSingleFile(archive, source, "a.txt", "pw");
        const std::vector<uint8_t> bytes = ReadFile(archive);
        ASSERT_EQ(bytes.size(), 22u) << source;   // the end record alone
        const ZipLayout z = ReadLayout(bytes);
        EXPECT_EQ(z.entryCount, 0);
        EXPECT_EQ(z.directorySize, 0u);
        EXPECT_EQ(z.directoryOffset, 0u);
    }
}

TEST_F(ZipArchiveTest, AnArchiveThatCannotBeCreatedLeavesNoFile)
{
    const std::string source = Source("saved.bin", "content");
    const std::string archive = scratch / "missing-folder/a.zip";
    ZipSingleFile(archive, source, "a.txt", "");
    EXPECT_FALSE(Exists(archive));

    ZipArchiveWriter writer;
    // After a failed create the writer has no archive, so adding and closing must report failure
    // too and not pass for success.
    EXPECT_FALSE(writer.CreateZipArchive(archive, ArchivePassword()));
    EXPECT_FALSE(writer.AddFileToZip("a.txt", source));
    EXPECT_FALSE(writer.CloseZipArchive());
}

TEST_F(ZipArchiveTest, NeverReplacesNorFollowsWhatIsAtItsName)
{
    const std::string source = Source("saved.bin", "content");
    const std::string archive = scratch / "a.zip";
    const std::string target = scratch / "elsewhere";
    WriteFile(target, "untouched");
    const std::vector<uint8_t> untouched = ReadFile(target);
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a file", [&] { WriteFile(archive, "earlier file"); }},
        {"a link to a file", [&] { ASSERT_EQ(symlink(target.c_str(), archive.c_str()), 0); }},
        {"a dangling link", [&] { ASSERT_EQ(symlink((scratch / "nowhere").c_str(), archive.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(archive.c_str());
        c.plant();
        struct stat before;
        // lstat looks at the link itself. With stat the dangling link would fail, and the other
        // link would report its target.
        ASSERT_EQ(lstat(archive.c_str(), &before), 0);
        ZipArchiveWriter writer;
        // Cleared so that an EEXIST left over from earlier calls cannot satisfy the check below.
        errno = 0;
        EXPECT_FALSE(writer.CreateZipArchive(archive, ArchivePassword()));
        EXPECT_EQ(errno, EEXIST);
        ZipSingleFile(archive, source, "a.txt", "");
        struct stat after;
        ASSERT_EQ(lstat(archive.c_str(), &after), 0);
        // An unchanged inode and mode show that the file or link was neither removed and made anew
        // nor turned into another type.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Creating through the dangling link would have made this file.
        EXPECT_FALSE(Exists(scratch / "nowhere"));
        EXPECT_EQ(ReadFile(target), untouched);
    }
}

// Content is read up to the size seen when the entry starts: a file found
// shorter than that gives what it holds, one found longer gives that many
// bytes, whether it is read whole (up to 4 MiB) or streamed.
TEST_F(ZipArchiveTest, TheEntryHoldsTheFileUpToTheSizeSeenAtTheStart)
{
    constexpr size_t kReadWhole = 4 << 20;
    // 8 MiB of text, twice the most that is read whole, so the same content can serve both ways of
    // reading on either side of the 4 MiB border.
    const std::string content = TextContent(2 * kReadWhole);
    struct Case {
        const char* what;
        size_t fileSize;
        uint64_t seen;
    };
    const Case cases[] = {
        {"seen empty", content.size(), 0},
        {"longer than seen, read whole", content.size(), 1000},
        {"longer than seen, the most read whole", content.size(), kReadWhole},
        {"longer than seen, streamed", content.size(), kReadWhole + 1},
        {"as seen, streamed", content.size(), content.size()},
        {"shorter than seen, streamed", content.size(), content.size() + 100},
        {"shorter than seen by megabytes", content.size(), 5 * kReadWhole},
        {"shorter than seen, read whole", 3000, 4000},
        {"empty, seen longer", 0, 1000},
    };
    for (const Case& c : cases) {
        const std::string file = content.substr(0, c.fileSize);
        const std::string source = Source("saved.txt", file);
        const std::string archive = scratch / "a.zip";
        std::filesystem::remove(archive);
        ZipWriterSources sources;
        // Reads the real facts and replaces just the size, which imitates a file that grew or
        // shrank between the look at its size and the reading. Facts that could not be read stay
        // empty.
        sources.fileFacts = [seen = c.seen](int fd) {
            std::optional<SourceFileFacts> facts = ReadSourceFileFacts(fd);
            if (facts) facts->size = seen;
            return facts;
        };
        ZipArchiveWriter writer(sources);
        ASSERT_TRUE(writer.CreateZipArchive(archive, ArchivePassword("")));
        // Finding fewer bytes than expected is not an error: the entry is added with what was
        // there.
        EXPECT_TRUE(writer.AddFileToZip("saved.txt", source)) << c.what;
        ASSERT_TRUE(writer.CloseZipArchive()) << c.what;
        const std::vector<uint8_t> bytes = ReadFile(archive);
        const ZipLayout z = ReadLayout(bytes);
        // The smaller of the two sizes wins: 3000 bytes with 4000 seen give 3000, and 8 MiB with
        // 1000 seen give 1000.
        const std::string expected = file.substr(0, std::min<uint64_t>(c.seen, file.size()));
        EXPECT_EQ(z.central.method, 8) << c.what;
        EXPECT_EQ(z.central.uncompressedSize, expected.size()) << c.what;
        EXPECT_EQ(z.central.crc, Crc(expected)) << c.what;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of content.
        EXPECT_TRUE(attachments_test::InflateRaw(bytes, z.local.end, z.central.compressedSize, expected.size()) == expected)
            << c.what;
    }
}

TEST_F(ZipArchiveTest, AWriteFailureLeavesNoFile)
{
    // Random bytes do not deflate, so the archive must outgrow the 64 KiB limit. Text of this
    // length could shrink to fit, and nothing would fail.
    const std::string source = Source("saved.bin", RandomContent(200'000, 2));
    const std::string archive = scratch / "a.zip";
    bool created = false, added = false, closed = false;
    {
        // Writes past 64 KiB fail with EFBIG while the limit is in force.
        test_support::FileSizeLimit small(64 * 1024);
        ASSERT_TRUE(small.ok());
        ZipArchiveWriter writer;
        created = writer.CreateZipArchive(archive, ArchivePassword("pw"));
        // The results are kept in variables and checked after the block, when the writer and the
        // limit are gone.
        added = writer.AddFileToZip("a.bin", source);
        closed = writer.CloseZipArchive();
    }
    EXPECT_TRUE(created);
    EXPECT_FALSE(added);
    EXPECT_FALSE(closed);
    EXPECT_FALSE(Exists(archive));
}

TEST_F(ZipArchiveTest, AnArchiveNotClosedIsRemoved)
{
    const std::string source = Source("saved.bin", "content");
    const std::string archive = scratch / "a.zip";
    {
        // Leaving the block without CloseZipArchive runs the destructor, which has to delete the
        // unfinished file although the entry itself was added without error.
        ZipArchiveWriter writer;
        ASSERT_TRUE(writer.CreateZipArchive(archive, ArchivePassword()));
        ASSERT_TRUE(writer.AddFileToZip("a.txt", source));
    }
    EXPECT_FALSE(Exists(archive));
}

TEST_F(ZipArchiveTest, Zip64RecordsAppearOnlyAtTheLimit)
{
    const std::string content = RandomContent(5000, 3);
    const std::string source = Source("saved.bin", content);
    const std::string archive = scratch / "a.zip";

    ZipArchiveWriter writer;
    // Lowered before the archive is created, so 5000 bytes take the path of an entry too large for
    // 32-bit fields.
    writer.SetZip64LimitForTesting(4000);
    ASSERT_TRUE(writer.CreateZipArchive(archive, ArchivePassword()));
    ASSERT_TRUE(writer.AddFileToZip("a.bin", source));
    ASSERT_TRUE(writer.CloseZipArchive());

    const std::vector<uint8_t> bytes = ReadFile(archive);
    const ZipLayout z = ReadLayout(bytes);
    EXPECT_EQ(z.local.versionNeeded, 45);
    // Both size fields hold the all-ones marker that sends a reader to the ZIP64 block.
    EXPECT_EQ(z.local.compressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(z.local.uncompressedSize, 0xFFFFFFFFu);
    const auto localZip64 = attachments_test::ExtraBlock(z.local.extra, 0x0001);
    ASSERT_TRUE(localZip64.has_value());
    ASSERT_EQ(localZip64->size(), 16u);
    // The uncompressed size comes first and the compressed size second, eight bytes each.
    EXPECT_EQ(pst::readU64(*localZip64, 0), content.size());
    const uint64_t compressed = pst::readU64(*localZip64, 8);
    // The directory's true start has to be taken from the ZIP64 end record, because the ordinary
    // offset field holds the marker.
    EXPECT_EQ(z.local.end + compressed, z.zip64DirectoryOffset);

    EXPECT_EQ(z.central.versionNeeded, 45);
    EXPECT_EQ(z.central.versionMadeBy, 0x0B17);
    const auto centralZip64 = attachments_test::ExtraBlock(z.central.extra, 0x0001);
    ASSERT_TRUE(centralZip64.has_value());
    // The central block could also carry the local header's offset. That offset is 0 here and fits
    // its own field, so both blocks hold the same 16 bytes.
    EXPECT_EQ(*centralZip64, *localZip64);
    EXPECT_TRUE(z.hasZip64End);
    EXPECT_EQ(z.directoryOffset, 0xFFFFFFFFu);   // beyond the (lowered) limit
    EXPECT_TRUE(attachments_test::ExtraBlock(z.local.extra, 0x5455).has_value());

    // Below the limit nothing changes.
    ASSERT_EQ(unlink(archive.c_str()), 0);
    // ZipSingleFile is given no lowered limit, so the same 5000 bytes make a plain archive.
    ZipSingleFile(archive, source, "a.bin", "");
    const ZipLayout plain = ReadLayout(ReadFile(archive));
    EXPECT_EQ(plain.local.versionNeeded, 20);
    EXPECT_FALSE(attachments_test::ExtraBlock(plain.local.extra, 0x0001).has_value());
    EXPECT_FALSE(plain.hasZip64End);
}

// An archive made in memory, from content and the facts of its file or from
// the file, equals byte for byte the archive file made from the file:
// deflated or stored, encrypted or not, empty, and stored in several pieces.
TEST_F(ZipArchiveTest, AnArchiveMadeInMemoryEqualsTheOneMadeFromTheFile)
{
    // Starts again at 0x21 on each call, so separate writers get the same encryption header bytes.
    // With real random data two encrypted archives would differ and could not be compared.
    const auto fixedRandom = [](std::span<uint8_t> data) {
        uint8_t next = 0x21;
        for (uint8_t& byte : data) byte = next++;
        return true;
    };
    struct Case {
        const char* entryName;
        std::string content;
        const char* password;
    };
    const Case cases[] = {
        {"report.txt", TextContent(50'000), ""},
        {"report.txt", TextContent(50'000), "s3cret"},
        {"photo.jpg", RandomContent(300'000, 4), "s3cret"},
        {"bundle.zip", RandomContent(300'000, 5), ""},
        {"bundle.zip", RandomContent(300'000, 5), "s3cret"},
        {"MZ.exe", "MZ" + RandomContent(5000, 6), ""},
        {"empty.txt", "", "s3cret"},
        {"empty.zip", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entryName) + (*c.password ? " encrypted" : ""));
        const std::string source = Source("saved.bin", c.content);
        std::optional<SourceFileFacts> facts;
        // The hook keeps a copy of the facts the writer saw, so that the archives in memory are
        // made with the same times and mode.
        ZipWriterSources sources{.random = fixedRandom, .fileFacts = [&facts](int fd) {
                                     facts = ReadSourceFileFacts(fd);
                                     return facts;
                                 }};
        const std::string archive = scratch / "a.zip";
        std::filesystem::remove(archive);
        ZipArchiveWriter fromFile(sources);
        ASSERT_TRUE(fromFile.CreateZipArchive(archive, ArchivePassword(c.password)));
        ASSERT_TRUE(fromFile.AddFileToZip(c.entryName, source));
        ASSERT_TRUE(fromFile.CloseZipArchive());
        ASSERT_TRUE(facts.has_value());

        ZipArchiveWriter inMemory({.random = fixedRandom});
        inMemory.CreateZipArchiveInMemory(ArchivePassword(c.password));
        SourceFileFacts given = *facts;
        given.size = 12345;   // not used: the content's own size counts
        const auto* data = reinterpret_cast<const uint8_t*>(c.content.data());
        ASSERT_TRUE(inMemory.AddContentToZip(c.entryName, {data, c.content.size()}, given));
        ASSERT_TRUE(inMemory.CloseZipArchive());
        const pst::Bytes made = inMemory.TakeArchive();
        EXPECT_EQ(made, ReadFile(archive));
        // Taking the archive hands it over; a second call finds nothing left.
        EXPECT_TRUE(inMemory.TakeArchive().empty());

        // The file's archive made in memory, too (with the facts seen
        // first: reading the file may have moved its access time).
        ZipArchiveWriter fileInMemory({.random = fixedRandom, .fileFacts = [&facts](int) { return facts; }});
        fileInMemory.CreateZipArchiveInMemory(ArchivePassword(c.password));
        ASSERT_TRUE(fileInMemory.AddFileToZip(c.entryName, source));
        ASSERT_TRUE(fileInMemory.CloseZipArchive());
        EXPECT_EQ(fileInMemory.TakeArchive(), made);
    }
}

// A file that cannot be opened adds no entry to an archive in memory, as on
// disk; the archive is still whole.
TEST_F(ZipArchiveTest, AFileThatCannotBeOpenedAddsNothingToAnArchiveInMemory)
{
    ZipArchiveWriter writer;
    writer.CreateZipArchiveInMemory(ArchivePassword());
    EXPECT_FALSE(writer.AddFileToZip("gone.txt", scratch / "gone.txt"));
    EXPECT_EQ(writer.lastError(), ENOENT);
    // A source that cannot be opened leaves the archive usable, unlike a failed write or a failed
    // random source, after which closing fails.
    ASSERT_TRUE(writer.CloseZipArchive());
    const ZipLayout z = ReadLayout(writer.TakeArchive());
    EXPECT_EQ(z.entryCount, 0);
}

// In memory as on disk, an archive that fails gives nothing, and the writer
// can make the next one.
TEST(ZipArchiveInMemory, AFailedArchiveGivesNothingAndTheNextOneIsWhole)
{
    bool randomWorks = false;
    // Fills the buffer but reports failure at first: the writer must go by the returned value and
    // not by the bytes. The flag is captured by reference, so setting it later changes the same
    // writer's source.
    ZipArchiveWriter writer({.random = [&](std::span<uint8_t> data) {
        std::ranges::fill(data, uint8_t{7});
        return randomWorks;
    }});
    const std::string content = TextContent(10'000);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    writer.CreateZipArchiveInMemory(ArchivePassword("pw"));
    // Encryption needs random bytes for its header, so this entry fails, and with it the whole
    // archive.
    EXPECT_FALSE(writer.AddContentToZip("a.txt", bytes, {}));
    EXPECT_FALSE(writer.CloseZipArchive());
    EXPECT_TRUE(writer.TakeArchive().empty());

    randomWorks = true;
    // Beginning a new archive clears the failure of the last one.
    writer.CreateZipArchiveInMemory(ArchivePassword("pw"));
    ASSERT_TRUE(writer.AddContentToZip("a.txt", bytes, {}));
    ASSERT_TRUE(writer.CloseZipArchive());
    const pst::Bytes archive = writer.TakeArchive();
    const ZipLayout z = ReadLayout(archive);
    // One entry, not two: nothing of the failed attempt is carried over.
    EXPECT_EQ(z.entryCount, 1);
    EXPECT_EQ(z.central.uncompressedSize, content.size());
    EXPECT_EQ(z.central.crc, Crc(content));
}

} // namespace
} // namespace attachments
