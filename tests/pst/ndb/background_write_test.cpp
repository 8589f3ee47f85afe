// The writer's background writes: the same bytes as writes on the calling
// thread, write errors that reach the caller, and a writer given up while its
// queue is full.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "pst/io/crc.h"
#include "pst/io/error.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/pst_writer.h"
#include "pst/ndb/ordered_output.h"
#include "tests/pst/messaging/test_sources.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/file_text.h"
#include "tests/support/scratch_folder.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

size_t entriesIn(const ScratchFolder& dir)
{
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir.path()); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// Values of every size class: inline, heap, one block, many blocks.
TestMessage messageOf(int i, size_t bodyBytes)
{
    TestMessage m;
    std::u16string subject = u"item " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    Bytes body(bodyBytes);
    for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<uint8_t>((k * 31 + static_cast<size_t>(i)) >> 3);
    Bytes time(8, static_cast<uint8_t>(i));
    m.props = {stringProperty(0x0037001F, subject), int32Property(0x0E070003, static_cast<uint32_t>(i % 2)),
               makeProperty(0x10090102, body), makeProperty(0x30070040, time), makeProperty(0x30080040, time),
               makeProperty(0x300B0102, Bytes(16, static_cast<uint8_t>(i)))};
    if (i % 3 == 0) m.recips.push_back({stringProperty(0x3001001F, u"Someone"), int32Property(0x0C150003, 1)});
    return m;
}

WriterOptions fixedOptions(bool background, CryptMethod crypt)
{
    WriterOptions opts;
    opts.backgroundWrites = background;
    opts.crypt = crypt;
    opts.displayName = "same";
    opts.recordKey = std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    opts.versionGuid = std::array<uint8_t, 16>{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    return opts;
}

// Enough for several chunks and many allocation intervals, with a message
// that fails half-way (its blocks are taken back).
uint32_t writeMailbox(const std::string& file, const WriterOptions& opts)
{
    auto w = PstWriter::create(file, opts);
    uint32_t a = w->createFolder(w->ipmSubtreeNid(), "a", "IPF.Note");
    uint32_t b = w->createFolder(w->ipmSubtreeNid(), "b", "IPF.Note");
    const size_t sizes[] = {10, 3000, 8176, 8177, 70000, 400000};
    for (int i = 0; i < 120; ++i) {
        TestMessage m = messageOf(i, sizes[static_cast<size_t>(i) % std::size(sizes)]);
        w->addMessage(i % 2 ? a : b, m);
        if (i == 50) {
            TestMessage bad = messageOf(i, 100);
            auto att = std::make_shared<TestAttachment>();
            att->props = {int32Property(0x37050003, 1), streamProp(0x37010102, std::make_shared<FailingSource>(300000, 200000))};
            bad.atts = {att};
            EXPECT_THROW(w->addMessage(a, bad), FormatError);
        }
    }
    w->finish();
    return a;
}

TEST(BackgroundWrites, GiveTheSameBytesAsWritesOnTheCallingThread)
{
    ScratchFolder dir;
    for (CryptMethod crypt : {CryptMethod::None, CryptMethod::Permute, CryptMethod::Cyclic}) {
        SCOPED_TRACE(static_cast<int>(crypt));
        std::string inThread = dir / ("thread" + std::to_string(static_cast<int>(crypt)) + ".pst");
        std::string inCaller = dir / ("caller" + std::to_string(static_cast<int>(crypt)) + ".pst");
        uint32_t folder = writeMailbox(inThread, fixedOptions(true, crypt));
        writeMailbox(inCaller, fixedOptions(false, crypt));
        std::string x = test_support::FileText(inThread);
        ASSERT_GT(x.size(), 2u * OrderedOutput::kChunks * OrderedOutput::kChunkBytes);
        EXPECT_TRUE(x == test_support::FileText(inCaller));
        auto r = PstReader::open(inThread);
        std::vector<uint32_t> nids = r->folder(folder).messageNids();
        ASSERT_EQ(nids.size(), 60u);
        EXPECT_EQ(r->message(nids.back())->subject(), "item P");  // i = 119
    }
}

// Disk full (here a file size limit): the error of a write the thread did
// reaches the caller within the few chunks the queue holds, as an IoError
// naming the file; every later call throws it again, and nothing is left.
TEST(BackgroundWrites, AWriteErrorReachesTheCallerAndLeavesNothing)
{
    for (bool background : {true, false}) {
        SCOPED_TRACE(background);
        ScratchFolder dir;
        const size_t limit = 3u << 20;
        const size_t body = 256u << 10;
        std::string file = dir / "full.pst";
        {
            test_support::FileSizeLimit small(limit);
            auto w = PstWriter::create(file, fixedOptions(background, CryptMethod::None));
            std::string first;
            size_t added = 0;
            for (; added < 200; ++added) {
                TestMessage m = messageOf(static_cast<int>(added), body);
                try {
                    w->addMessage(w->ipmSubtreeNid(), m);
                } catch (const IoError& e) {
                    first = e.what();
                    break;
                }
            }
            ASSERT_FALSE(first.empty()) << "no write error";
            // The file is named: its hidden name, or the one it is to get when it has none yet.
            const std::string shown = w->temporaryPath().empty() ? file : w->temporaryPath();
            EXPECT_NE(first.find("cannot write " + shown), std::string::npos) << first;
            // At most the queue's chunks and the message in hand were made
            // after the write that failed.
            EXPECT_LE(added * body, limit + (OrderedOutput::kChunks + 1) * OrderedOutput::kChunkBytes + body);
            TestMessage m = messageOf(0, 10);
            try {
                w->addMessage(w->ipmSubtreeNid(), m);
                ADD_FAILURE() << "a later message was taken";
            } catch (const IoError& e) {
                EXPECT_EQ(std::string(e.what()), first);
            }
            try {
                w->finish();
                ADD_FAILURE() << "finish() succeeded";
            } catch (const IoError& e) {
                EXPECT_EQ(std::string(e.what()), first);
            }
        }
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(entriesIn(dir), 0u);
    }
}

// A write that fails only once everything is handed over (the last chunk,
// written by finish) is not lost: finish() throws it.
TEST(BackgroundWrites, AnErrorInTheLastWritesIsThrownByFinish)
{
    for (bool background : {true, false}) {
        SCOPED_TRACE(background);
        ScratchFolder dir;
        std::string file = dir / "late.pst";
        {
            test_support::FileSizeLimit small(256u << 10);
            auto w = PstWriter::create(file, fixedOptions(background, CryptMethod::None));
            for (int i = 0; i < 30; ++i) {
                TestMessage m = messageOf(i, 20000);
                ASSERT_NO_THROW(w->addMessage(w->ipmSubtreeNid(), m));
            }
            EXPECT_THROW(w->finish(), IoError);
        }
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(entriesIn(dir), 0u);
    }
}

// A writer destroyed unfinished while its queue is full (a stopped run)
// returns at once, stops its thread and leaves nothing behind.
TEST(BackgroundWrites, AnAbandonedWriterWithAFullQueueLeavesNothing)
{
    ScratchFolder dir;
    std::string file = dir / "stopped.pst";
    {
        auto w = PstWriter::create(file, fixedOptions(true, CryptMethod::Cyclic));
        for (int i = 0; i < 40; ++i) {
            TestMessage m = messageOf(i, 400000);
            w->addMessage(w->ipmSubtreeNid(), m);
        }
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(entriesIn(dir), 0u);
}

// The queue itself: chunks reach the file in order, each block with its CRC
// over its encoded data; a queue given up with chunks waiting stops.
TEST(OrderedOutput, WritesChunksInOrderAndStopsWhenGivenUp)
{
    ScratchFolder dir;
    std::string file = dir / "raw";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    {
        OrderedOutput out(fd, file, CryptMethod::None, true);
        // The same range written twice in two chunks: the later one wins.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < 3 * OrderedOutput::kChunkBytes / 4096; ++i) {
                auto room = out.reserve(i * 4096, 4096);
                std::fill(room.begin(), room.end(), static_cast<uint8_t>(round * 100 + i % 100));
            }
        }
        std::span<uint8_t> block = out.reserveBlock(100u << 20, 64, 40, 44, 8, false);
        std::fill(block.begin(), block.end(), uint8_t{7});
        out.drain();
    }
    std::string bytes = test_support::FileText(file);
    ASSERT_EQ(bytes.size(), (100u << 20) + 64);
    for (size_t i = 0; i < 3 * OrderedOutput::kChunkBytes; i += 4096)
        ASSERT_EQ(static_cast<uint8_t>(bytes[i]), 100 + (i / 4096) % 100) << i;
    uint32_t crc = readU32(ByteView(reinterpret_cast<const uint8_t*>(bytes.data()) + (100u << 20) + 44, 4), 0);
    EXPECT_EQ(crc, crc32Pst(Bytes(40, 7)));

    // Given up with a full queue: returns without writing the rest.
    {
        OrderedOutput out(fd, file, CryptMethod::None, true);
        for (size_t i = 0; i < 64; ++i) {
            auto room = out.reserve((200u << 20) + i * OrderedOutput::kChunkBytes, OrderedOutput::kChunkBytes);
            std::fill(room.begin(), room.end(), uint8_t{1});
        }
        out.abandon();
        auto room = out.reserve(500u << 20, 16);  // ignored: nothing is written after abandon()
        std::fill(room.begin(), room.end(), uint8_t{2});
        out.drain();
    }
    EXPECT_LT(fs::file_size(file), (200u << 20) + 64 * OrderedOutput::kChunkBytes);
    ::close(fd);
}

} // namespace
} // namespace pst::testing
