// The ZIP reader a restore unpacks archives with, over archives our writer
// makes: every kind of entry reads back byte for byte, a wrong password is
// told as such, and a damaged archive is refused, never misread.
#include "attachments/zip_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "attachments/zip_archive.h"

using namespace attachments;

namespace {

pst::Bytes Content(size_t size, bool compressible)
{
    std::mt19937 random(7);
    pst::Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = compressible ? static_cast<uint8_t>("restore "[i % 8]) : static_cast<uint8_t>(random());
    return out;
}

pst::Bytes Archive(const pst::Bytes& content, const std::string& name, const std::string& password, uint64_t zip64Limit = 0)
{
    ZipArchiveWriter writer;
    if (zip64Limit) writer.SetZip64LimitForTesting(zip64Limit);
    writer.CreateZipArchiveInMemory(ArchivePassword(password));
    SourceFileFacts facts;
    facts.modificationTime = facts.accessTime = facts.creationTime = 1700000000;
    EXPECT_TRUE(writer.AddContentToZip(name, content, facts));
    EXPECT_TRUE(writer.CloseZipArchive());
    return writer.TakeArchive();
}

// The one entry's content, read in pieces of `piece` bytes.
pst::Bytes Unpack(const pst::Bytes& archive, const std::string& password, size_t piece = 1000)
{
    auto source = std::make_shared<pst::MemorySource>(archive);
    const auto entries = ReadZipDirectory(*source);
    if (entries.size() != 1) throw ZipReadError("not one entry");
    ZipEntryReader reader(source, entries.front(), ArchivePassword(password));
    pst::Bytes out, buffer(piece);
    for (size_t n; (n = reader.read(buffer)) != 0;) out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

} // namespace

TEST(ZipReader, EveryKindOfEntryReadsBackByteForByte)
{
    struct Case {
        const char* name;
        size_t size;
        bool compressible;
        const char* password;
        uint64_t zip64Limit;
    };
    const Case cases[] = {
        {"report.pdf", 100000, true, "", 0},      {"report.pdf", 100000, false, "", 0},
        {"photos.zip", 70000, false, "", 0},      {"photos.zip", 70000, false, "secret", 0},
        {"report.pdf", 300000, true, "secret", 0}, {"empty.txt", 0, true, "", 0},
        {"empty.txt", 0, true, "secret", 0},       {"big.bin", 9000, false, "", 4000},
        {"big.zip", 9000, false, "pw", 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size) + " " + c.password);
        const pst::Bytes content = Content(c.size, c.compressible);
        const pst::Bytes archive = Archive(content, c.name, c.password, c.zip64Limit);
        EXPECT_EQ(Unpack(archive, c.password), content);
        EXPECT_EQ(Unpack(archive, c.password, 1), content);
        // As a source read from any offset, as the PST writer may.
        ZipEntrySource source(std::make_shared<pst::MemorySource>(archive),
                              ReadZipDirectory(*std::make_shared<pst::MemorySource>(archive)).front(),
                              ArchivePassword(c.password));
        ASSERT_EQ(source.size(), content.size());
        if (content.size() > 10) {
            pst::Bytes tail(10);
            EXPECT_EQ(source.read(content.size() - 10, tail), 10u);
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), content.end() - 10));
            pst::Bytes head(10);
            EXPECT_EQ(source.read(0, head), 10u);
            EXPECT_TRUE(std::equal(head.begin(), head.end(), content.begin()));
        }
    }
}

TEST(ZipReader, AWrongOrMissingPasswordIsToldAsSuch)
{
    const pst::Bytes content = Content(50000, true);
    const pst::Bytes archive = Archive(content, "report.pdf", "right");
    EXPECT_THROW(Unpack(archive, ""), ZipPasswordError);
    // The check byte lets one wrong password in 256 through: the CRC-32 finds it then.
    int told = 0;
    for (int i = 0; i < 600; ++i) {
        try {
            Unpack(archive, "wrong" + std::to_string(i));
        } catch (const ZipPasswordError&) {
            ++told;
        } catch (const ZipReadError&) {
            ++told;  // garbage that does not even inflate
        }
    }
    EXPECT_EQ(told, 600);
}

TEST(ZipReader, DamagedArchivesAreRefusedNotMisread)
{
    for (const char* password : {"", "secret"}) {
        SCOPED_TRACE(password);
        const pst::Bytes content = Content(20000, true);
        const pst::Bytes archive = Archive(content, "report.pdf", password);
        size_t refused = 0;
        auto attempt = [&](pst::Bytes damaged) {
            try {
                // What comes back from a damaged archive must be the content or nothing.
                EXPECT_EQ(Unpack(damaged, password), content);
            } catch (const ZipReadError&) {
                ++refused;
            }
        };
        for (size_t at = 0; at < archive.size(); ++at) {
            pst::Bytes damaged = archive;
            damaged[at] ^= 0x5A;
            attempt(std::move(damaged));
        }
        for (size_t n = 0; n < archive.size(); n += 7) attempt(pst::Bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_GT(refused, archive.size() / 2);
    }
}
