// Reads through the windows give exactly the file's bytes wherever they fall
// (at a window's start and end, across into the next window, at the end of
// the file), fail as the file's own reads fail, and take as few reads of the
// file as the windows allow.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "pst/io/error.h"
#include "pst/ndb/read_windows.h"

namespace {

using pst::ReadWindows;

// A file in memory that counts the reads made of it.
class CountingFile : public pst::RandomAccessFile {
public:
    explicit CountingFile(pst::Bytes data, bool onDisk = true) : inner_(pst::memoryFile(std::move(data))), onDisk_(onDisk) {}
    uint64_t size() const override { return inner_->size(); }
    void readAt(uint64_t offset, std::span<uint8_t> out, const char* what) override
    {
        ++reads;
        inner_->readAt(offset, out, what);
    }
    // As a file on disk has: windows are for those.
    std::optional<pst::FileIdentity> identity() const override
    {
        return onDisk_ ? std::optional(pst::FileIdentity{1, 2, size(), 0, 0}) : std::nullopt;
    }
    int reads = 0;

private:
    std::shared_ptr<pst::RandomAccessFile> inner_;
    bool onDisk_;
};

pst::Bytes pattern(size_t size)
{
    pst::Bytes b(size);
    std::mt19937 random(7);
    for (auto& x : b) x = static_cast<uint8_t>(random());
    return b;
}

TEST(ReadWindows, GiveTheFilesBytesWhereverTheReadFalls)
{
    constexpr size_t W = ReadWindows::kWindowBytes, O = ReadWindows::kOverlapBytes;
    const size_t size = 3 * W + 1000;  // the last window is short
    const pst::Bytes data = pattern(size);
    auto file = std::make_shared<CountingFile>(data);
    ReadWindows windows(file);
    struct Case {
        uint64_t offset;
        size_t length;
    };
    for (const Case c : {Case{0, 512}, Case{W - 64, 64}, Case{W - 100, 200}, Case{2 * W - 1, O}, Case{3 * W, 1000},
                         Case{size - 1, 1}, Case{size, 0}, Case{W + 5, O + 1}, Case{0, 2 * W}}) {
        std::vector<uint8_t> out(c.length);
        windows.readAt(c.offset, out, "block");
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + static_cast<long>(c.offset)))
            << c.offset << " +" << c.length;
    }
    // Past the end: the file's own error, from the window or straight.
    for (const Case c : {Case{size - 10, 11}, Case{size + 1, 1}, Case{size - 1, O + 1}}) {
        std::vector<uint8_t> out(c.length);
        EXPECT_THROW(windows.readAt(c.offset, out, "block"), pst::FormatError) << c.offset << " +" << c.length;
    }
}

TEST(ReadWindows, ManySmallReadsNearEachOtherReadTheFileOnceAndTheOldestWindowGoesFirst)
{
    constexpr size_t W = ReadWindows::kWindowBytes, N = ReadWindows::kWindows;
    const pst::Bytes data = pattern((N + 2) * W);
    auto file = std::make_shared<CountingFile>(data);
    ReadWindows windows(file);
    std::vector<uint8_t> out(448);
    for (uint64_t at = 0; at + out.size() <= W; at += 512) windows.readAt(at, out, "block");
    EXPECT_EQ(file->reads, 1);
    for (size_t k = 1; k <= N; ++k) windows.readAt(k * W + 64, out, "block");  // one window too many
    EXPECT_EQ(file->reads, static_cast<int>(N + 1));
    windows.readAt(N * W + 1024, out, "block");  // the newest is kept
    EXPECT_EQ(file->reads, static_cast<int>(N + 1));
    windows.readAt(512, out, "block");  // the first was given up
    EXPECT_EQ(file->reads, static_cast<int>(N + 2));
}

TEST(ReadWindows, BytesInMemoryAreReadStraight)
{
    const pst::Bytes data = pattern(4096);
    auto file = std::make_shared<CountingFile>(data, false);
    ReadWindows windows(file);
    std::vector<uint8_t> out(64);
    windows.readAt(64, out, "block");
    windows.readAt(128, out, "block");
    EXPECT_EQ(file->reads, 2);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 128));
}

} // namespace
