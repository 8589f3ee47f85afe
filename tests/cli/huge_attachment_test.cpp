// A real attachment of 4,294,900,000 bytes that does not shrink, in archive
// and archive-backup modes: it fits a PST value as it is, its archive does
// not. The item must be copied with the attachment as it is. It writes some
// 17 GB and takes minutes, so it runs only when PELLICOR_HUGE_TESTS=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "pst/messaging/pst_reader.h"
#include "pst/messaging/pst_writer.h"
#include "tests/engine/test_mailbox.h"

namespace {

// The test writes a mailbox with one generated attachment of this size, runs the program on it
// once per mode, and reads the result back. NoiseSource computes each byte from its offset, so it
// serves both as the data streamed into the source file and, later, as the expected bytes.
// HugeMessage hands that stream to the writer. The source must be finished before the first run,
// and each mode's target is removed before the next to keep disk use down.
constexpr uint64_t kHugeSize = 4'294'900'000ull;

std::string q(const std::string& s) { return test_support::ShellQuote(s); }

// Bytes no compressor shrinks, made from their offset, so that any size
// streams without memory.
class NoiseSource : public pst::ByteSource {
public:
    explicit NoiseSource(uint64_t size) : size_(size) {}
    uint64_t size() const override { return size_; }
    // Fills as much of out as the source still has: a read across the end comes back short, and
    // one at or past the end gives 0.
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        // Must come before the subtraction below, which is unsigned and would wrap to a huge count
        // for an offset past the end.
        if (offset >= size_) return 0;
        // The minimum is taken in 64 bits and narrowed afterwards; it is no larger than
        // out.size(), so nothing is cut off.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
        for (size_t i = 0; i < n; ++i) out[i] = byteAt(offset + i);
        return n;
    }

private:
    // Eight neighbouring bytes share one mixed word, lowest byte first. Position 13 is byte 5 of
    // word 1, so that word is shifted right by 40. No state is kept, so reads may come at any
    // offset and in any order.
    static uint8_t byteAt(uint64_t pos)
    {
        uint64_t z = (pos >> 3) + 0x9E3779B97F4A7C15ull;  // splitmix64 of the word's index
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<uint8_t>(z >> (8 * (pos & 7)));
    }
    uint64_t size_;
};

// The base gets a message with an empty attachment list; the overrides below put the single huge
// one in its place.
class HugeMessage : public testmail::MessageSource {
public:
    HugeMessage() : testmail::MessageSource(testmail::Message{"huge", "", {}}) {}
    size_t attachmentCount() override { return 1; }
    std::unique_ptr<pst::AttachmentSource> attachment(size_t) override
    {
        struct Huge : pst::AttachmentSource {
            pst::PropertyList properties() override
            {
                pst::PropertyList props{pst::int32Property(0x37050003, 1),
                                        pst::stringProperty(0x3001001F, "huge.bin"),
                                        pst::stringProperty(0x3707001F, "huge.bin")};
                pst::Property data;
                data.tag = 0x37010102;
                // Given as a stream, so the bytes are produced as they are read instead of being
                // held in memory. The size is 67,296 bytes short of 4 GiB (4,294,967,296).
                data.stream = std::make_shared<NoiseSource>(kHugeSize);
                props.push_back(std::move(data));
                return props;
            }
            std::unique_ptr<pst::MessageSource> embeddedMessage() override { return nullptr; }
        };
        return std::make_unique<Huge>();
    }
};

} // namespace

TEST(HugeAttachment, AnAttachmentJustUnderFourGibibytesIsCopiedAsItIsWhenItsArchiveCannotBe)
{
    const char* wanted = std::getenv("PELLICOR_HUGE_TESTS");
    // The null check comes first because a std::string cannot be made from a null pointer. Values
    // other than exactly "1" skip the test too.
    if (!wanted || std::string(wanted) != "1") GTEST_SKIP() << "set PELLICOR_HUGE_TESTS=1 to run (writes about 17 GB)";
    testmail::ScratchDir dir;
    const std::string source = dir / "huge.pst";
    {
        // The inner scope destroys the writer before the program opens the file.
        auto w = pst::PstWriter::create(source);
        HugeMessage message;
        w->addMessage(w->createFolder(w->ipmSubtreeNid(), "Inbox", "IPF.Note"), message);
        w->finish();
    }
    for (const std::string mode : {"archive", "archive-backup"}) {
        SCOPED_TRACE(mode);
        const std::string target = dir / ("out-" + mode);
        int status = -1;
        const std::string out = testmail::runShell(
            q(PELLICOR_CLI) + " run --target " + q(target) + " --attachments " + mode + " " + q(source) + " 2>&1", &status);
        // Status 1 although the item is copied: the attachment that could not be archived is
        // reported as a problem of the run.
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("Item \"huge\" in folder Inbox: Attachment \"huge.bin\" was kept: its archive would be "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Items copied: 1, duplicates left out: 0, items failed: 0"), std::string::npos) << out;
        // With archive-backup the one attachment counts twice, as backed up and as kept; with
        // archive it is just kept.
        EXPECT_NE(out.find(mode == "archive" ? "archived: 0, backed up: 0, kept because they failed: 1"
                                             : "archived: 0, backed up: 1, kept because they failed: 1"),
                  std::string::npos)
            << out;
        const std::string output = target + "/huge.pst";
        const std::string checked = testmail::runShell(q(PELLICOR_CLI) + " verify --strict " + q(output) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << checked;
        auto reader = pst::PstReader::open(output);
        // 0 stands for not found, which the assertion after the loop turns into a failure before
        // the value is used as a folder.
        uint32_t inbox = 0;
        for (uint32_t nid : reader->folder(reader->ipmSubtreeNid()).subfolderNids())
            if (reader->folder(nid).name() == "Inbox") inbox = nid;
        ASSERT_NE(inbox, 0u);
        auto item = reader->message(reader->folder(inbox).messageNids().at(0));
        ASSERT_EQ(item->attachmentCount(), 1u);
        auto attachment = item->openAttachment(0);
        EXPECT_EQ(attachment->longFilename(), "huge.bin");
        EXPECT_EQ(attachment->data()->size(), kHugeSize);
        // Its last bytes read back as they were.
        pst::Bytes tail(4096), expected(4096);
        // Compares just the last 4096 bytes, from offset 4,294,895,904. That is beyond the signed
        // 32-bit range, so an offset cut or wrapped on the way would show here.
        ASSERT_EQ(attachment->data()->read(kHugeSize - tail.size(), tail), tail.size());
        NoiseSource(kHugeSize).read(kHugeSize - expected.size(), expected);
        EXPECT_EQ(tail, expected);
        std::error_code ec;
        if (mode == "archive-backup") {
            // With an error code, file_size gives the largest value instead of throwing, so a
            // missing backup fails the comparison and the cleanup below still runs.
            EXPECT_EQ(std::filesystem::file_size(target + "/huge/Inbox/huge.bin", ec), kHugeSize);
        }
        // Room for the next mode.
        std::filesystem::remove_all(target, ec);
    }
}
