// Reading a large file ahead of its reader: the thread keeps at most a
// window ahead of the bytes the reader took, goes on as the reader takes
// more, reaches the end, and stops at once when the file is closed; small
// files and files in the page cache get no thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <sys/uio.h>
#include <thread>

#include "pst/io/read_ahead.h"
#include "tests/support/scratch_folder.h"

using pst::ReadAhead;

namespace {

// A file of size bytes, sparse: it takes no disk.
int SparseFile(const std::string& path, uint64_t size)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    return fd;
}

// Waits (up to a few seconds) until the thread has read `bytes`; gives what it read.
uint64_t ReadUpTo(const ReadAhead& ahead, uint64_t bytes)
{
    for (int i = 0; i < 1000 && ahead.bytesRead() < bytes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Time to go past it, were it not to stop there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ahead.bytesRead();
}

} // namespace

TEST(ReadAhead, StaysAWindowAheadOfTheReaderAndReachesTheEnd)
{
    test_support::ScratchFolder scratch;
    constexpr uint64_t kSize = 3 * ReadAhead::kWindow + 12345;
    const int fd = SparseFile(scratch / "big.pst", kSize);
    pst::ReadAheadCachedFilesForTests(true);
    auto ahead = ReadAhead::Start(fd, kSize);
    pst::ReadAheadCachedFilesForTests(false);
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ReadUpTo(*ahead, ReadAhead::kWindow), ReadAhead::kWindow);
    // Less than the few chunks' room it waits for: still where it was.
    ahead->ReaderTook(ReadAhead::kChunk);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ahead->bytesRead(), ReadAhead::kWindow);
    ahead->ReaderTook(ReadAhead::kWindow / 2 - ReadAhead::kChunk);
    EXPECT_EQ(ReadUpTo(*ahead, ReadAhead::kWindow * 3 / 2), ReadAhead::kWindow * 3 / 2);
    // Taken in any order, from several threads: only the count matters.
    std::thread other([&] { ahead->ReaderTook(kSize / 2); });
    ahead->ReaderTook(kSize / 2);
    other.join();
    EXPECT_EQ(ReadUpTo(*ahead, kSize), kSize);
    ahead.reset();
    ::close(fd);
}

TEST(ReadAhead, StopsAtOnceWhileWaitingOrReading)
{
    test_support::ScratchFolder scratch;
    const int fd = SparseFile(scratch / "big.pst", 4 * ReadAhead::kWindow);
    pst::ReadAheadCachedFilesForTests(true);
    for (int wait : {0, 200}) {
        auto ahead = ReadAhead::Start(fd, 4 * ReadAhead::kWindow);
        ASSERT_TRUE(ahead);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        const auto before = std::chrono::steady_clock::now();
        ahead.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    }
    pst::ReadAheadCachedFilesForTests(false);
    ::close(fd);
}

TEST(ReadAhead, NoneForASmallFileOrOneInThePageCache)
{
    test_support::ScratchFolder scratch;
    const int small = SparseFile(scratch / "small.pst", ReadAhead::kMinFileSize - 1);
    pst::ReadAheadCachedFilesForTests(true);
    EXPECT_FALSE(ReadAhead::Start(small, ReadAhead::kMinFileSize - 1));
    pst::ReadAheadCachedFilesForTests(false);
    ::close(small);

    // Pages of a file just written are in the page cache.
    const std::string path = scratch / "written.pst";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 4; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    uint8_t byte = 0;
    iovec one{&byte, 1};
    if (::preadv2(fd, &one, 1, 0, RWF_NOWAIT) < 0 && errno == EOPNOTSUPP) {
        ::close(fd);
        GTEST_SKIP() << "this file system cannot read without waiting";
    }
    EXPECT_TRUE(ReadAhead::LooksCached(fd, 4 << 20));
    // Dropped from the cache once on the disk.
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    EXPECT_FALSE(ReadAhead::LooksCached(fd, 4 << 20));
    ::close(fd);
}
