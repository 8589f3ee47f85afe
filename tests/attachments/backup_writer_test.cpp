// The backup writer writes files on threads of its own, several at once, and
// names them in the order they were begun: every file must come out with the
// name and bytes it gets when written on the caller's thread, whatever its
// size and however many threads write; a dropped file leaves nothing and
// takes no name; a failure comes back as the file's outcome and leaves the
// files after it alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "attachments/backup_writer.h"
#include "attachments/unique_file_path.h"
#include "mailstore/error_text.h"
#include "mailstore/output_folder.h"
#include "tests/attachments/file_helpers.h"

using attachments::BackupOutcome;
using attachments::BackupWriter;
using attachments_test::ReadFile;
using attachments_test::Repeat;
using attachments_test::ScratchFolder;
using attachments_test::WriteFile;
using mailstore::OutputFolder;

namespace {

// size bytes that differ from file to file.
std::string content(size_t size, char seed)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 7 + i / 4093);
    return out;
}

// Hands content over in pieces of the sizes Room gives, or as little as step.
std::future<BackupOutcome> handOver(BackupWriter& writer, const std::shared_ptr<const OutputFolder>& folder,
                                    const std::string& name, const std::string& bytes, size_t step = SIZE_MAX)
{
    BackupWriter::File file = writer.Begin(folder, name);
    for (size_t done = 0; done < bytes.size();) {
        std::span<uint8_t> room = file.Room(bytes.size() - done);
        EXPECT_FALSE(room.empty());
        const size_t n = std::min({room.size(), step, bytes.size() - done});
        std::memcpy(room.data(), bytes.data() + done, n);
        file.Filled(n);
        done += n;
    }
    return file.Close();
}

std::map<std::string, std::string> filesIn(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const auto bytes = ReadFile(e.path());
        out[e.path().filename().string()] = std::string(bytes.begin(), bytes.end());
    }
    return out;
}

std::string writtenBody() { return content(2 * BackupWriter::kPieceSize + 5000, 'd'); }
// More bytes than all the pieces in flight together hold, twice over.
constexpr size_t kLargeSize = (2 * BackupWriter::kPiecesInFlight + 4) * BackupWriter::kPieceSize + 17;
std::string writtenHeader() { return content(512, 'h'); }

// The same files, in turn, through a writer: streamed ones (several of one
// name, one empty, one far larger than every piece in flight together), one
// written through Write with a header written last, and one dropped half-way.
// threads 0: in line.
std::map<std::string, std::string> writeTheSet(const std::string& root, unsigned threads, std::vector<std::string>& paths)
{
    std::filesystem::create_directories(root);
    WriteFile(root + "/taken.txt", "was here first");
    const auto folder = OutputFolder::Open(root);
    BackupWriter writer(threads > 0, threads);
    std::vector<std::future<BackupOutcome>> outcomes;
    outcomes.push_back(handOver(writer, folder, "report.pdf", content(1000, 'a')));
    outcomes.push_back(handOver(writer, folder, "taken.txt", content(10, 'b')));
    outcomes.push_back(handOver(writer, folder, "report.pdf", content(kLargeSize, 'c')));
    {
        // Written as a .msg file is: in writes of any size that straddle
        // pieces, then its header over the start.
        BackupWriter::File written = writer.Begin(folder, "report.pdf");
        const std::string body = writtenBody();
        for (size_t at = 0; at < body.size(); at += 300001)
            written.Write(reinterpret_cast<const uint8_t*>(body.data()) + at, std::min<size_t>(300001, body.size() - at));
        const std::string header = writtenHeader();
        written.WriteAtStart({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
        outcomes.push_back(written.Close());
    }
    {
        // Dropped after two pieces: neither a file nor a taken name stays.
        BackupWriter::File dropped = writer.Begin(folder, "report.pdf");
        for (int i = 0; i < 2; ++i) {
            auto room = dropped.Room(3 * BackupWriter::kPieceSize);
            std::memset(room.data(), 'x', room.size());
            dropped.Filled(room.size());
        }
    }
    outcomes.push_back(handOver(writer, folder, "empty.bin", ""));
    outcomes.push_back(handOver(writer, folder, "report.pdf", content(300000, 'e'), 4097));
    // Fills smaller than a piece that add up past several.
    outcomes.push_back(handOver(writer, folder, "report.pdf", content(2 * BackupWriter::kPieceSize + 3, 'f'), 300001));
    for (auto& outcome : outcomes) {
        const BackupOutcome o = outcome.get();
        EXPECT_FALSE(o.failure) << *o.failure;
        paths.push_back(std::filesystem::path(o.path).filename().string());
    }
    return filesIn(root);
}

} // namespace

// With one thread and with several, with unnamed files and with hidden
// temporary names (which must all be gone afterwards).
TEST(BackupWriter, FilesGetTheNamesAndBytesOfWritingThemInTurnOnTheCallersThread)
{
    ScratchFolder scratch;
    std::vector<std::string> inLinePaths;
    const auto inLine = writeTheSet(scratch / "in-line", 0, inLinePaths);
    EXPECT_EQ(inLinePaths, (std::vector<std::string>{"report.pdf", "taken1.txt", "report1.pdf", "report2.pdf",
                                                     "empty.bin", "report3.pdf", "report4.pdf"}));
    ASSERT_EQ(inLine.size(), 8u);
    EXPECT_EQ(inLine.at("taken.txt"), "was here first");
    EXPECT_EQ(inLine.at("report1.pdf"), content(kLargeSize, 'c'));
    EXPECT_EQ(inLine.at("report2.pdf"), writtenHeader() + writtenBody().substr(512));
    EXPECT_EQ(inLine.at("report3.pdf"), content(300000, 'e'));
    EXPECT_EQ(inLine.at("report4.pdf"), content(2 * BackupWriter::kPieceSize + 3, 'f'));
    EXPECT_EQ(inLine.at("empty.bin"), "");
    for (const bool hidden : {false, true}) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (hidden ? ", hidden names" : ""));
            mailstore::UseNamedTemporaryFiles(hidden);
            std::vector<std::string> paths;
            const auto background =
                writeTheSet(scratch / ("background-" + std::to_string(threads) + (hidden ? "h" : "")), threads, paths);
            mailstore::UseNamedTemporaryFiles(false);
            EXPECT_EQ(paths, inLinePaths);
            EXPECT_EQ(background, inLine);
        }
    }
}

// Many files of one name, of sizes from nothing to several pieces, written
// by several threads: the small ones are done before the large ones begun
// ahead of them, yet each takes the number of its turn.
TEST(BackupWriter, FilesWrittenAtOnceAreNamedInTheOrderTheyWereBegun)
{
    ScratchFolder scratch;
    const auto folder = OutputFolder::Open(scratch.path());
    constexpr size_t kFiles = 200;
    auto bytesOf = [](size_t i) {
        const size_t size = i % 7 == 0 ? 3 * BackupWriter::kPieceSize + i : i % 3 == 0 ? 0 : 100 + i * 31;
        return "file " + std::to_string(i) + "\n" + content(size, static_cast<char>(i));
    };
    {
        BackupWriter writer(true, 4);
        std::vector<std::future<BackupOutcome>> outcomes;
        for (size_t i = 0; i < kFiles; ++i) outcomes.push_back(handOver(writer, folder, "same.bin", bytesOf(i)));
        for (size_t i = 0; i < kFiles; ++i) {
            const BackupOutcome got = outcomes[i].get();
            ASSERT_FALSE(got.failure) << *got.failure;
            EXPECT_EQ(std::filesystem::path(got.path).filename(), i == 0 ? "same.bin" : "same" + std::to_string(i) + ".bin");
        }
    }
    const auto files = filesIn(scratch.path());
    ASSERT_EQ(files.size(), kFiles);
    for (size_t i = 0; i < kFiles; ++i)
        EXPECT_EQ(files.at(i == 0 ? "same.bin" : "same" + std::to_string(i) + ".bin"), bytesOf(i)) << i;
}

namespace {

size_t OpenDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

} // namespace

// A file that is slow to make holds back the names of all after it, not the
// threads: they write the next ones, but hold at most kFilesUnnamed files
// open waiting for their turn, and take the rest once names move on.
TEST(BackupWriter, FilesWaitingForTheirNamesAreBounded)
{
    ScratchFolder scratch;
    const auto folder = OutputFolder::Open(scratch.path());
    constexpr size_t kAfter = 3 * BackupWriter::kFilesUnnamed;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const size_t before = OpenDescriptors();
    size_t mostOpen = 0;
    {
        BackupWriter writer(true, 4);
        ASSERT_TRUE(writer.inBackground());
        std::vector<std::future<BackupOutcome>> outcomes;
        outcomes.push_back(writer.Compose(folder, "same.txt", [released](mailstore::ContentSink& sink) {
            released.wait();
            sink.Write(reinterpret_cast<const uint8_t*>("slow"), 4);
        }));
        // Handed over from another thread: once every piece waits in a file
        // not taken, handing over waits too.
        std::thread feeder([&] {
            for (size_t i = 0; i < kAfter; ++i) outcomes.push_back(handOver(writer, folder, "same.txt", std::to_string(i)));
        });
        // The threads take what they may; then the count holds.
        for (int wait = 0; wait < 50; ++wait) {
            mostOpen = std::max(mostOpen, OpenDescriptors());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(filesIn(scratch.path()).empty());
        release.set_value();
        feeder.join();
        for (size_t i = 0; i <= kAfter; ++i) {
            const BackupOutcome got = outcomes[i].get();
            ASSERT_FALSE(got.failure) << *got.failure;
            EXPECT_EQ(std::filesystem::path(got.path).filename(), i == 0 ? "same.txt" : "same" + std::to_string(i) + ".txt");
        }
    }
    // Each thread's files, and the few a thread holds of its own.
    EXPECT_GT(mostOpen, before + 4);
    EXPECT_LE(mostOpen, before + BackupWriter::kFilesUnnamed + 4);
    const auto files = filesIn(scratch.path());
    ASSERT_EQ(files.size(), kAfter + 1);
    EXPECT_EQ(files.at("same.txt"), "slow");
    EXPECT_EQ(files.at("same" + std::to_string(kAfter) + ".txt"), std::to_string(kAfter - 1));
}

// A file whose whole path passes PATH_MAX cannot be named: in the
// background that is its outcome, in line it is thrown, with the same text;
// the files before and after it are written either way.
TEST(BackupWriter, AFileThatCannotBeNamedFailsAloneWithTheTextOfWritingItInLine)
{
    ScratchFolder scratch;
    std::string deep = scratch / "deep";
    std::filesystem::create_directories(deep);
    auto folder = OutputFolder::Open(deep);
    while (folder->path().size() < PATH_MAX - 300) folder = folder->SubFolder(Repeat("d", 250));
    ASSERT_TRUE(folder->usable()) << folder->problem();
    const std::string longName = Repeat("n", 200) + ".bin";
    std::string inLineText;
    {
        BackupWriter writer(false);
        EXPECT_TRUE(handOver(writer, folder, "first.txt", "one").get().path.ends_with("/first.txt"));
        try {
            handOver(writer, folder, longName, "too deep");
            ADD_FAILURE() << "the long name was placed";
        } catch (const std::exception& e) {
            inLineText = mailstore::ErrorText(e);
        }
        EXPECT_TRUE(handOver(writer, folder, "last.txt", "three").get().path.ends_with("/last.txt"));
    }
    EXPECT_NE(inLineText.find("passes the system's limit"), std::string::npos) << inLineText;
    for (const char* name : {"first.txt", "last.txt"}) std::filesystem::remove(folder->PathOf(name));

    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        {
            BackupWriter writer(true, threads);
            auto first = handOver(writer, folder, "first.txt", "one");
            auto failing = handOver(writer, folder, longName, "too deep");
            auto last = handOver(writer, folder, "last.txt", "three");
            EXPECT_FALSE(first.get().failure);
            const BackupOutcome failed = failing.get();
            ASSERT_TRUE(failed.failure);
            EXPECT_EQ(*failed.failure, inLineText);
            EXPECT_TRUE(failed.path.empty());
            EXPECT_FALSE(last.get().failure);
        }
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(folder->path())) left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"first.txt", "last.txt"}));
        for (const char* name : {"first.txt", "last.txt"}) std::filesystem::remove(folder->PathOf(name));
    }
}

TEST(BackupWriter, AnUnusableFolderIsRefusedAtOnce)
{
    ScratchFolder scratch;
    WriteFile(scratch / "file", "not a folder");
    const auto root = OutputFolder::Open(scratch.path());
    const auto unusable = root->SubFolder("file");
    ASSERT_FALSE(unusable->usable());
    for (const bool background : {false, true}) {
        BackupWriter writer(background);
        EXPECT_THROW(writer.Begin(unusable, "a.txt"), std::runtime_error);
        EXPECT_FALSE(handOver(writer, root, "a" + std::to_string(background) + ".txt", "fine").get().failure);
    }
}

namespace {

int RefuseLinks(int, const char*, int, const char*, int)
{
    errno = EXDEV;
    return -1;
}

// Disk blocks the files below folder take, each inode once (as du counts).
uint64_t DiskBytes(const std::string& folder)
{
    std::set<ino_t> seen;
    uint64_t bytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && seen.insert(st.st_ino).second)
            bytes += static_cast<uint64_t>(st.st_blocks) * 512;
    }
    return bytes;
}

} // namespace

// Identical backups, in line or on the thread, in one folder or another,
// become links to the first; different ones of the same size, and a file
// replaced since it was written, do not; where links are refused every file
// is still written whole.
TEST(BackupWriter, IdenticalFilesAreLinkedAndWrittenWhereLinksAreRefused)
{
    const std::string same = content(300000, 'a');
    const std::string other = content(300000, 'b');
    for (const bool background : {false, true}) {
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(background ? "thread" : "in line") + (refused ? ", links refused" : ""));
            ScratchFolder scratch;
            const auto root = OutputFolder::Open(scratch.path());
            const auto inbox = root->SubFolder("Inbox");
            const auto sent = root->SubFolder("Sent");
            attachments::UseLinkCallForTests(refused ? &RefuseLinks : nullptr);
            uint64_t linked = 0;
            {
                BackupWriter writer(background);
                writer.LinkIdentical(true);
                std::vector<std::future<BackupOutcome>> outcomes;
                outcomes.push_back(handOver(writer, inbox, "a.pdf", same));
                outcomes.push_back(handOver(writer, inbox, "a.pdf", same, 4096));
                outcomes.push_back(handOver(writer, sent, "b.pdf", same));
                outcomes.push_back(handOver(writer, sent, "c.pdf", other));
                for (auto& outcome : outcomes) {
                    const BackupOutcome got = outcome.get();
                    EXPECT_FALSE(got.failure) << *got.failure;
                }
                // Replaced by a file of the same size and time: never linked to.
                const std::string replaced = scratch.path() + "/Sent/c.pdf";
                ::unlink(replaced.c_str());
                WriteFile(replaced, other);
                EXPECT_FALSE(handOver(writer, sent, "d.pdf", other).get().failure);
                linked = writer.bytesLinked();
            }
            attachments::UseLinkCallForTests(nullptr);
            const auto inFiles = filesIn(scratch.path() + "/Inbox");
            const auto sentFiles = filesIn(scratch.path() + "/Sent");
            EXPECT_EQ(inFiles, (std::map<std::string, std::string>{{"a.pdf", same}, {"a1.pdf", same}}));
            EXPECT_EQ(sentFiles, (std::map<std::string, std::string>{{"b.pdf", same}, {"c.pdf", other}, {"d.pdf", other}}));
            struct stat first {}, copy {}, d {};
            ASSERT_EQ(::stat((scratch.path() + "/Inbox/a.pdf").c_str(), &first), 0);
            ASSERT_EQ(::stat((scratch.path() + "/Sent/b.pdf").c_str(), &copy), 0);
            ASSERT_EQ(::stat((scratch.path() + "/Sent/d.pdf").c_str(), &d), 0);
            EXPECT_EQ(first.st_ino == copy.st_ino, !refused);
            EXPECT_EQ(d.st_nlink, 1u);
            EXPECT_EQ(linked, refused ? 0u : 2 * same.size());
            const uint64_t disk = DiskBytes(scratch.path());
            if (refused)
                EXPECT_GE(disk, 5 * same.size());
            else
                EXPECT_LT(disk, 4 * same.size());
        }
    }
}
