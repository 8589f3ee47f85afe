// The writer with tiny memory limits, so that index entries and table rows
// go through the scratch files in many runs: the file must read back the same
// and pass our checker and the independent readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "pst/check/pst_checker.h"
#include "pst/io/error.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/pst_writer.h"
#include "pst/ndb/record_spill.h"
#include "tests/pst/messaging/external_readers.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scratch_folder.h"
#include "tests/pst/messaging/test_sources.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;

std::u16string ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

Bytes record(uint64_t key, uint64_t value, size_t size)
{
    Bytes r(size);
    putU64(r, 0, key);
    putU64(r, 8, value);
    return r;
}

// Sorted runs merged across many runs, and unsorted records taken back
// across the boundary between the file and memory.
TEST(RecordSpill, MergesRunsAndTakesBackAcrossTheFile)
{
    test_support::ScratchFolder dir;
    for (size_t inMemory : {1u, 7u, 64u, 100000u}) {
        RecordSpill sorted(HeldFolder::Open(dir.path()), 24, inMemory, true);
        std::vector<uint64_t> keys(3000);
        for (size_t i = 0; i < keys.size(); ++i) keys[i] = i * 37 % 3001;
        std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
        for (uint64_t k : keys) sorted.add(record(k, k + 1, 24));
        ASSERT_EQ(sorted.count(), keys.size());
        std::vector<uint64_t> seen;
        sorted.drain([&](ByteView r) {
            seen.push_back(readU64(r, 0));
            EXPECT_EQ(readU64(r, 8), readU64(r, 0) + 1);
        });
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(seen, keys) << inMemory << " records in memory";

        RecordSpill log(HeldFolder::Open(dir.path()), 24, inMemory, false);
        for (uint64_t i = 0; i < 500; ++i) log.add(record(i, 0, 24));
        std::vector<uint64_t> removed;
        log.truncate(120, [&](ByteView r) { removed.push_back(readU64(r, 0)); });
        ASSERT_EQ(removed.size(), 380u);
        EXPECT_EQ(removed.front(), 499u);
        EXPECT_EQ(removed.back(), 120u);
        for (uint64_t i = 120; i < 200; ++i) log.add(record(i + 1000, 0, 24));
        uint64_t expected = 0;
        log.drain([&](ByteView r) {
            uint64_t want = expected < 120 ? expected : expected + 1000;
            EXPECT_EQ(readU64(r, 0), want);
            ++expected;
        });
        EXPECT_EQ(expected, 200u);
    }
    // Scratch files are unnamed: nothing is left in the folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A scratch file that cannot grow (a full disk; here a file size limit) is
// an IoError. The write may have landed in part, so the spill is spoiled for
// good: with room again, every later call throws the same error.
TEST(RecordSpill, AFailedWriteSpoilsTheScratchFileForGood)
{
    test_support::ScratchFolder dir;
    RecordSpill spill(HeldFolder::Open(dir.path()), 32, 64, true);
    std::string firstError;
    {
        test_support::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        for (uint64_t i = 0; i < 1000 && firstError.empty(); ++i) {
            try {
                spill.add(record(1000 - i, i, 32));
            } catch (const IoError& e) {
                firstError = e.what();
            }
        }
    }
    ASSERT_NE(firstError.find("cannot write a scratch file"), std::string::npos) << firstError;
    EXPECT_THROW(spill.checkScratch(), IoError);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0) {
                for (uint64_t i = 0; i < 64; ++i) spill.add(record(i, i, 32));
            } else {
                spill.drain([](ByteView) {});
            }
            ADD_FAILURE() << "a spoiled scratch file was used again (" << attempt << ")";
        } catch (const IoError& e) {
            EXPECT_EQ(std::string(e.what()), firstError);
        }
    }
}

// A scratch write that failed may have left index entries or rows half
// moved, so the file is lost even when room comes back: every later message
// and finish() throw the first error, and nothing is left in the folder.
TEST(PstWriter, AScratchWriteThatFailedLosesTheFileForGood)
{
    test_support::ScratchFolder dir;
    WriterOptions opts;
    opts.spill.indexEntriesInMemory = 16;
    opts.spill.tableRowBytesInMemory = 512;
    auto w = PstWriter::create(dir / "lost.pst", opts);
    const uint32_t folder = w->createFolder(w->ipmSubtreeNid(), "folder", "IPF.Note");
    auto message = [](int i) {
        TestMessage m;
        m.props = {stringProperty(0x0037001F, ascii16("item " + std::to_string(i)))};
        return m;
    };
    std::string firstError;
    {
        // The new file's bytes wait in memory (under a megabyte here), so the
        // scratch files are the first to meet the limit.
        test_support::FileSizeLimit limit(8192);
        ASSERT_TRUE(limit.ok());
        for (int i = 0; i < 5000 && firstError.empty(); ++i) {
            TestMessage m = message(i);
            try {
                w->addMessage(folder, m);
            } catch (const IoError& e) {
                firstError = e.what();
            }
        }
    }
    ASSERT_NE(firstError.find("scratch file"), std::string::npos) << firstError;
    for (int i = 0; i < 3; ++i) {
        TestMessage m = message(i);
        try {
            w->addMessage(folder, m);
            ADD_FAILURE() << "a message went into a lost file";
        } catch (const IoError& e) {
            EXPECT_EQ(std::string(e.what()), firstError);
        }
    }
    try {
        w->finish();
        ADD_FAILURE() << "a lost file was finished";
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()), firstError);
    }
    w.reset();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

struct Written {
    std::vector<uint32_t> folders;
    std::vector<int> counts;
};

// Folders of several sizes, one message that fails half-way (its blocks, over
// several intervals of the file, are taken back from the scratch files), and
// one of many recipients.
Written writeMailbox(const std::string& file, SpillLimits limits)
{
    WriterOptions opts;
    opts.spill = limits;
    auto w = PstWriter::create(file, opts);
    Written out;
    const int sizes[] = {1500, 1, 0, 700, 40};
    for (size_t f = 0; f < std::size(sizes); ++f) {
        uint32_t folder = w->createFolder(w->ipmSubtreeNid(), "folder " + std::to_string(f), "IPF.Note");
        out.folders.push_back(folder);
        out.counts.push_back(sizes[f]);
        for (int i = 0; i < sizes[f]; ++i) {
            TestMessage m;
            std::string subject = "folder " + std::to_string(f) + " item " + std::to_string(i);
            m.props = {stringProperty(0x0037001F, ascii16(subject)), int32Property(0x0E070003, i % 3 == 0)};
            if (i % 100 == 0) m.recips.push_back({stringProperty(0x3001001F, u"Someone"), int32Property(0x0C150003, 1)});
            w->addMessage(folder, m);
            if (f == 0 && i == 900) {
                TestMessage bad;
                bad.props = {stringProperty(0x0037001F, u"bad")};
                auto a = std::make_shared<TestAttachment>();
                a->props = {int32Property(0x37050003, 1), streamProp(0x37010102, std::make_shared<FailingSource>(1000000, 700000))};
                bad.atts = {a};
                EXPECT_THROW(w->addMessage(folder, bad), FormatError);
            }
        }
    }
    w->finish();
    return out;
}

TEST(PstWriter, SpillsIndexAndRowsToScratchFiles)
{
    test_support::ScratchFolder dir;
    SpillLimits tiny;
    tiny.indexEntriesInMemory = 100;
    tiny.tableRowBytesInMemory = 2048;
    tiny.allocationMapsInMemory = 1;
    std::string spilled = dir / "spilled.pst";
    std::string inMemory = dir / "in-memory.pst";
    Written w = writeMailbox(spilled, tiny);
    writeMailbox(inMemory, SpillLimits{});
    // The same objects in the same places: spilling changes where the index
    // waits, not what is written.
    EXPECT_EQ(fs::file_size(spilled), fs::file_size(inMemory));
    // Allocation maps kept in the scratch file come back exact, with the
    // failed message's space given back.
    for (const std::string& file : {spilled, inMemory}) {
        check::CheckResult checked = check::checkPstFile(file, {.strict = true});
        for (const auto& e : checked.errors) ADD_FAILURE() << file << ": " << e;
        EXPECT_TRUE(checked.valid()) << file;
    }

    ExternalReport report = readWithExternalReaders(spilled, dir / "readers", true);
    for (const auto& p : report.problems) ADD_FAILURE() << p;
    EXPECT_EQ(report.totalItems(), 1500 + 1 + 700 + 40);

    auto r = PstReader::open(spilled);
    for (size_t f = 0; f < w.folders.size(); ++f) {
        std::vector<uint32_t> nids = r->folder(w.folders[f]).messageNids();
        ASSERT_EQ(nids.size(), static_cast<size_t>(w.counts[f]));
        for (size_t i = 0; i < nids.size(); i += 97)
            EXPECT_EQ(r->message(nids[i])->subject(), "folder " + std::to_string(f) + " item " + std::to_string(i));
        if (!nids.empty()) {
            EXPECT_EQ(r->message(nids.back())->subject(),
                      "folder " + std::to_string(f) + " item " + std::to_string(nids.size() - 1));
        }
    }
    // Nothing but the two files and the readers' folder is left behind.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename() != "readers";
    EXPECT_EQ(entries, 2);
}

} // namespace
} // namespace pst::testing
