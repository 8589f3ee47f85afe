// Archive mode builds the archives of items on background threads while the
// next items are read and saved. Each run here is compared with the same run
// made one item at a time (archives built in line): the log, labels, counts,
// the new PST and the backups must be the same; a stop, a failed archive and
// an exception must leave exactly what the one-at-a-time run leaves; how far
// the loop runs ahead stays within its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/run_driver.h"
#include "pst/io/bytes.h"
#include "pst/messaging/pst_reader.h"
#include "tests/engine/run_comparison.h"

using namespace runcompare;
using testmail::Attachment;
using testmail::Folder;
using testmail::Message;

namespace {

engine::ProcessingOptions archiveOptions(bool backup, bool inLine)
{
    engine::ProcessingOptions o;
    o.replaceByArchive = 1;
    o.backupAttachments = backup ? 1 : 0;
    o.forTests.archivesInLine = inLine;
    return o;
}

} // namespace

TEST(ArchiveOverlap, LogCountsNewFileAndBackupsAreThoseOfOneItemAtATime)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Box.pst";
    Attachment hidden = file("hidden.png", noise(900, 1));
    hidden.hidden = true;
    Attachment linked{"plan.doc", "", false, false, true};
    Attachment embedded{"Forwarded", "", false, true, false};
    std::vector<Attachment> many;
    for (int i = 0; i < 7; ++i) many.push_back(file("part" + std::to_string(i % 3) + ".txt", text(500 + 300 * i, "many")));
    testmail::writeMailbox(
        src, {Message{"at the top", "", {file("top.txt", text(2000, "top"))}}},
        {Folder{"Inbox", "IPF.Note",
                {Message{"none", "<n@x>", {}},
                 Message{"one", "<1@x>", {file("report.pdf", noise(20000, 2))}},
                 Message{"same names", "<2@x>", {file("report.pdf", text(30000, "report")), file("notes.txt", "short")}},
                 Message{"mixed", "<3@x>", {hidden, file("big.bin", noise(300000, 3)), linked, embedded, file("data.csv", "a,b\n1,2\n")}},
                 Message{"one again", "<1@x>", {file("report.pdf", noise(100, 4))}},  // a duplicate: left out
                 Message{"many", "", many}},
                {Folder{"Sub", "IPF.Note",
                        {Message{"large", "", {file("x.log", text(4700000, "streamed through fixed buffers"))}},
                         Message{"plain", "", {}}},
                        {}}}},
         Folder{"Projects", "IPF.Note",
                {Message{"p1", "", {file("report.pdf", text(5000, "p1"))}}, Message{"p2", "", {file("report.pdf", text(5000, "p2"))}}},
                {}},
         Folder{"Empty", "IPF.Note", {}, {}}});
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "archive and backup" : "archive");
        auto overlappedOptions = archiveOptions(backup, false);
        overlappedOptions.excludeDuplicates = 1;
        auto inLineOptions = archiveOptions(backup, true);
        inLineOptions.excludeDuplicates = 1;
        const std::string tag = backup ? "-backup" : "";
        const RunRecord overlapped = runInto(dir, "overlapped" + tag, src, overlappedOptions);
        const RunRecord inLine = runInto(dir, "in-line" + tag, src, inLineOptions);
        expectSameRun(overlapped, inLine);
        ASSERT_EQ(overlapped.summary.sources.size(), 1u);
        const auto& s = overlapped.summary.sources[0];
        EXPECT_EQ(s.itemsCopied, 10u);
        EXPECT_EQ(s.attachmentsArchived, 17u);
        EXPECT_EQ(s.duplicatesSkipped, 1u);
        EXPECT_EQ(overlapped.backups.size(), backup ? 17u : 0u);
        // The link cannot be saved: it stays, and is the one problem.
        EXPECT_EQ(s.attachmentsKept, 1u);
        EXPECT_EQ(overlapped.summary.problemCount(), 1u);
        // Each archive takes the place its attachment had when it was
        // removed, the ones before it gone already; kept ones stay first.
        const std::map<std::string, std::vector<std::string>> expected = {
            {"none", {}},
            {"one", {"report.pdf.zip@0"}},
            {"same names", {"report.pdf.zip@0", "notes.txt.zip@0"}},
            {"mixed", {"hidden.png@-1", "plan.doc@-1", "big.bin.zip@1", "Forwarded.zip@2", "data.csv.zip@2"}},
            {"many", std::vector<std::string>(7, "")},
        };
        auto places = attachmentPlaces(dir / (std::string("overlapped") + tag + "/Box.pst"), "Inbox");
        auto& manyPlaces = places["many"];
        for (size_t i = 0; i < manyPlaces.size(); ++i)
            if (manyPlaces[i] == "part" + std::to_string(i % 3) + ".txt.zip@0") manyPlaces[i].clear();
        EXPECT_EQ(places, expected);
    }
}

// A stop asked for when item k is told: the items after it were prepared
// already (their backups saved, their archives asked for), and go without a
// trace.
TEST(ArchiveOverlap, AStopAfterItemKLeavesExactlyTheFilesOfItemsOneToK)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Stop.pst";
    std::vector<Message> items;
    for (int i = 1; i <= 4; ++i) {
        const std::string n = std::to_string(i);
        items.push_back(Message{"item " + n, "", {file("i" + n + "-a.txt", text(3000, n)), file("i" + n + "-b.bin", noise(40000, i))}});
    }
    testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note", items, {}}});
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("stop after item " + std::to_string(k));
        const std::string marker = "Process \"" + std::to_string(k) + "\" Items From \"4\"";
        std::mutex m;
        std::set<std::string> built;
        const auto stopAtK = [&](bool inLine) {
            auto options = archiveOptions(true, inLine);
            options.forTests.archiveBuilder = [&](const attachments::ArchiveRequest& request) {
                {
                    std::lock_guard lock(m);
                    built.insert(request.attachmentName);
                }
                return attachments::BuildArchive(request);
            };
            return runInto(dir, (inLine ? "in-line-" : "overlapped-") + std::to_string(k), src, options,
                           [&](testmail::RecordingObserver& obs, engine::RunDriver& driver) {
                               obs.onCounter = [&driver, marker](const std::string& t) {
                                   if (t == marker) driver.requestStop();
                               };
                           });
        };
        const RunRecord overlapped = stopAtK(false);
        {
            // Every later item was under way when the stop came.
            std::lock_guard lock(m);
            for (int later = k + 1; later <= 4; ++later) {
                EXPECT_TRUE(built.count("i" + std::to_string(later) + "-a.txt")) << later;
                EXPECT_TRUE(built.count("i" + std::to_string(later) + "-b.bin")) << later;
            }
            built.clear();
        }
        const RunRecord inLine = stopAtK(true);
        EXPECT_FALSE(built.count("i" + std::to_string(k + 1) + "-a.txt"));
        expectSameRun(overlapped, inLine);
        std::set<std::string> expected;
        for (int i = 1; i <= k; ++i) {
            expected.insert("Inbox/i" + std::to_string(i) + "-a.txt");
            expected.insert("Inbox/i" + std::to_string(i) + "-b.bin");
        }
        std::set<std::string> left;
        for (const auto& [path, content] : overlapped.backups) left.insert(path);
        EXPECT_EQ(left, expected);
        EXPECT_TRUE(overlapped.summary.stopped);
        EXPECT_EQ(overlapped.summary.sources.at(0).itemsCopied, static_cast<uint64_t>(k));
        EXPECT_EQ(overlapped.summary.sources.at(0).attachmentsArchived, static_cast<uint64_t>(2 * k));
    }
}

// The archive of item 2 fails while item 1 is being finished and told: the
// attachment stays in item 2 as it was, the others of item 2 are replaced,
// and the failure is told at item 2's turn.
TEST(ArchiveOverlap, AnArchiveThatFailsWhileThePreviousItemIsFinishedKeepsItsAttachment)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Fail.pst";
    const std::string kept = noise(5000, 9);
    testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note",
                                            {Message{"first", "", {file("f.txt", text(9000, "first"))}},
                                             Message{"second", "", {file("a.txt", text(4000, "a")), file("broken.bin", kept),
                                                                    file("c.txt", text(4000, "c"))}},
                                             Message{"third", "", {file("t.txt", text(4000, "t"))}}},
                                            {}}});
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "archive and backup" : "archive");
        const auto failing = [&](bool inLine) {
            std::mutex m;
            std::condition_variable told;
            bool firstTold = false;
            auto options = archiveOptions(backup, inLine);
            options.forTests.archiveBuilder = [&](const attachments::ArchiveRequest& request) {
                if (request.attachmentName != "broken.bin") return attachments::BuildArchive(request);
                // Fails only once the first item is told, so that in the
                // overlapped run the failure meets item 1 being finished.
                std::unique_lock lock(m);
                told.wait_for(lock, std::chrono::seconds(60), [&] { return firstTold; });
                throw std::runtime_error("the disk is full");
            };
            return runInto(dir, (inLine ? "in-line" : "overlapped") + std::string(backup ? "-backup" : ""), src, options,
                           [&](testmail::RecordingObserver& obs, engine::RunDriver&) {
                               obs.onCounter = [&](const std::string& t) {
                                   if (t != "Process \"1\" Items From \"3\"") return;
                                   std::lock_guard lock(m);
                                   firstTold = true;
                                   told.notify_all();
                               };
                           });
        };
        const RunRecord overlapped = failing(false);
        const RunRecord inLine = failing(true);
        expectSameRun(overlapped, inLine);
        const std::vector<std::string> red = {
            "Item \"second\" in folder Inbox: Attachment \"broken.bin\" was kept: the disk is full",
            "Process completed with 1 problem. The red line in the log names it.",
        };
        std::vector<std::string> redLines;
        for (size_t i = 0; i < overlapped.lines.size(); ++i)
            if (overlapped.colours[i] == engine::LogColour::Failure) redLines.push_back(overlapped.lines[i]);
        EXPECT_EQ(redLines, red);
        const auto& s = overlapped.summary.sources.at(0);
        EXPECT_EQ(s.itemsCopied, 3u);
        EXPECT_EQ(s.attachmentsArchived, 4u);
        EXPECT_EQ(s.attachmentsKept, 1u);
        // The failed one's backup is written and stays: it is counted too.
        EXPECT_EQ(s.attachmentsBackedUp, backup ? 5u : 0u);
        EXPECT_EQ(overlapped.backups.count("Inbox/broken.bin"), backup ? 1u : 0u);
        // The failed one stays first with its own bytes; the archives follow in order.
        auto reader = pst::PstReader::open(dir / (std::string("overlapped") + (backup ? "-backup" : "") + "/Fail.pst"));
        uint32_t inbox = 0;
        for (uint32_t nid : reader->folder(reader->ipmSubtreeNid()).subfolderNids())
            if (reader->folder(nid).name() == "Inbox") inbox = nid;
        auto second = reader->message(reader->folder(inbox).messageNids().at(1));
        ASSERT_EQ(second->attachmentCount(), 3u);
        EXPECT_EQ(second->openAttachment(0)->longFilename(), "broken.bin");
        const pst::Bytes data = pst::readAll(*second->openAttachment(0)->data());
        EXPECT_EQ(std::string(data.begin(), data.end()), kept);
        EXPECT_EQ(second->openAttachment(1)->longFilename(), "a.txt.zip");
        EXPECT_EQ(second->openAttachment(2)->longFilename(), "c.txt.zip");
    }
}

// An exception out of the item loop (here from the observer) while the next
// items' archives are under way: they are waited for, the next items'
// backups go, and no thread is left running.
TEST(ArchiveOverlap, AnExceptionWaitsForTheArchivesUnderWayAndLeavesNoThread)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Throw.pst";
    std::vector<Message> items;
    for (int i = 1; i <= 3; ++i)
        items.push_back(Message{"item " + std::to_string(i), "", {file("i" + std::to_string(i) + ".bin", noise(60000, i))}});
    testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note", items, {}}});
    const size_t threadsBefore = threadCount();
    const auto throwing = [&](bool inLine, std::atomic<int>& buildsEnded) {
        auto options = archiveOptions(true, inLine);
        options.forTests.archiveBuilder = [&](const attachments::ArchiveRequest& request) {
            if (request.attachmentName == "i2.bin") std::this_thread::sleep_for(std::chrono::milliseconds(200));
            auto archive = attachments::BuildArchive(request);
            ++buildsEnded;
            return archive;
        };
        return runInto(dir, inLine ? "in-line" : "overlapped", src, options,
                       [&](testmail::RecordingObserver& obs, engine::RunDriver&) {
                           obs.onCounter = [](const std::string& t) {
                               if (t == "Process \"1\" Items From \"3\"") throw std::runtime_error("the window went away");
                           };
                       });
    };
    std::atomic<int> overlappedBuilds{0}, inLineBuilds{0};
    const RunRecord overlapped = throwing(false, overlappedBuilds);
    // The archives of items 2 and 3 were asked for, and built before the run ended.
    EXPECT_EQ(overlappedBuilds.load(), 3);
    EXPECT_EQ(threadCount(), threadsBefore);
    const RunRecord inLine = throwing(true, inLineBuilds);
    EXPECT_EQ(inLineBuilds.load(), 1);
    expectSameRun(overlapped, inLine);
    EXPECT_NE(std::find(overlapped.lines.begin(), overlapped.lines.end(), "The run could not go on: the window went away"),
              overlapped.lines.end());
    std::set<std::string> left;
    for (const auto& [path, content] : overlapped.backups) left.insert(path);
    EXPECT_EQ(left, (std::set<std::string>{"Inbox/i1.bin"}));
}

// Many items, several threads, and archives that end out of order: the
// first attachment of every odd item waits until the archive of the next
// item is built. Whatever order they end in, each item takes its own
// archives at its turn.
TEST(ArchiveOverlap, ArchivesEndingOutOfOrderStillGoToTheirItemsInTurn)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Order.pst";
    constexpr int kItems = 13;  // more than the loop runs ahead
    std::vector<Message> items;
    uint64_t attachmentCount = 0;
    for (int i = 1; i <= kItems; ++i) {
        const std::string n = std::to_string(i);
        std::vector<Attachment> files = {file("first" + n + ".txt", text(2000 + 100 * i, "first " + n))};
        attachmentCount += 1 + i % 3;
        for (int extra = 0; extra < i % 3; ++extra)
            files.push_back(file("extra.bin", noise(3000 + 500 * extra, static_cast<uint32_t>(10 * i + extra))));
        items.push_back(Message{"item " + n, "", files});
    }
    testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note", items, {}}});
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "archive and backup" : "archive");
        std::mutex m;
        std::condition_variable changed;
        std::set<int> builtFirsts;
        int overtaken = 0;  // archives that ended after a later one
        const auto run = [&](bool inLine) {
            auto options = archiveOptions(backup, inLine);
            options.forTests.archiveThreads = 3;
            options.forTests.archiveBuilder = [&](const attachments::ArchiveRequest& request) {
                auto archive = attachments::BuildArchive(request);
                if (request.attachmentName.rfind("first", 0) != 0) return archive;
                const int item = std::stoi(request.attachmentName.substr(5));
                std::unique_lock lock(m);
                if (!inLine && item % 2 == 1 && item < kItems &&
                    changed.wait_for(lock, std::chrono::seconds(60), [&] { return builtFirsts.count(item + 1) > 0; }))
                    ++overtaken;
                builtFirsts.insert(item);
                changed.notify_all();
                return archive;
            };
            return runInto(dir, std::string(inLine ? "in-line" : "overlapped") + (backup ? "-backup" : ""), src, options);
        };
        const RunRecord overlapped = run(false);
        EXPECT_EQ(overtaken, kItems / 2);
        builtFirsts.clear();
        const RunRecord inLine = run(true);
        expectSameRun(overlapped, inLine);
        const auto& s = overlapped.summary.sources.at(0);
        EXPECT_EQ(s.itemsCopied, static_cast<uint64_t>(kItems));
        EXPECT_EQ(s.attachmentsArchived, attachmentCount);
        EXPECT_EQ(overlapped.summary.problemCount(), 0u);
    }
}

// How far the loop runs ahead, seen from the backups saved when each item is
// told: the items finished and those prepared after them. An item whose
// saved attachments reach the byte bound is the only one pending while it
// is the current one. The backups are saved in line here, so that each is
// on disk as soon as its item is prepared.
TEST(ArchiveOverlap, TheLoopRunsAheadWithinItsItemAndByteBounds)
{
    struct Case {
        const char* name;
        size_t itemsAhead;
        uint64_t bytesAhead;
        std::vector<size_t> sizes;         // one attachment per item
        std::vector<size_t> savedAtTurn;   // backups saved when item k is told
    };
    // With the default bounds, small items: at item k's turn, k and the
    // kArchiveItemsAhead after it are saved, up to the last.
    const size_t defaultCount = engine::kArchiveItemsAhead + 3;
    std::vector<size_t> defaultSaved;
    for (size_t k = 1; k <= defaultCount; ++k) defaultSaved.push_back(std::min(k + engine::kArchiveItemsAhead, defaultCount));
    const std::vector<Case> cases = {
        {"items bound", 2, 1 << 30, {3000, 3000, 3000, 3000, 3000}, {3, 4, 5, 5, 5}},
        {"default bounds", engine::kArchiveItemsAhead, engine::kArchiveSavedBytesAhead,
         std::vector<size_t>(defaultCount, 2000), defaultSaved},
        {"bytes bound", 8, 100000, {3000, 200000, 3000, 3000, 3000}, {2, 2, 5, 5, 5}},
        {"bytes bound summed", 8, 10000, {4000, 4000, 4000, 4000, 4000, 4000}, {3, 4, 5, 6, 6, 6}},
        {"a huge item first", 8, 100000, {200000, 3000, 3000}, {1, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testmail::ScratchDir dir;
        const std::string src = dir / "Ahead.pst";
        std::vector<Message> items;
        for (size_t i = 0; i < c.sizes.size(); ++i)
            items.push_back(Message{"item " + std::to_string(i + 1), "",
                                    {file("a" + std::to_string(i + 1) + ".bin", noise(c.sizes[i], static_cast<uint32_t>(i + 1)))}});
        testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note", items, {}}});
        const auto run = [&](bool inLine, std::vector<size_t>& saved) {
            auto options = archiveOptions(true, inLine);
            options.forTests.backupsInLine = true;
            options.forTests.itemsAhead = c.itemsAhead;
            options.forTests.savedBytesAhead = c.bytesAhead;
            const std::string backups = dir / "out/Ahead/Inbox";
            const std::string prefix = "Process \"";
            return runInto(dir, inLine ? "in-line" : "overlapped", src, options,
                           [&](testmail::RecordingObserver& obs, engine::RunDriver&) {
                               obs.onCounter = [&saved, backups, prefix](const std::string& t) {
                                   if (t.rfind(prefix, 0) != 0 || t.rfind(prefix + "0\"", 0) == 0) return;
                                   saved.push_back(filesBelow(backups).size());
                               };
                           });
        };
        std::vector<size_t> overlappedSaved, inLineSaved;
        const RunRecord overlapped = run(false, overlappedSaved);
        const RunRecord inLine = run(true, inLineSaved);
        EXPECT_EQ(overlappedSaved, c.savedAtTurn);
        std::vector<size_t> oneAtATime;
        for (size_t k = 1; k <= c.sizes.size(); ++k) oneAtATime.push_back(k);
        EXPECT_EQ(inLineSaved, oneAtATime);
        expectSameRun(overlapped, inLine);
        EXPECT_EQ(overlapped.summary.sources.at(0).attachmentsArchived, c.sizes.size());
    }
}

namespace {

// An archive as large as the one of a 4,294,900,000-byte attachment that
// does not shrink: the content in stored deflate blocks (5 bytes more per
// 65,535) and the records around it pass the 4 GiB a PST value can hold.
// Its bytes are never read when the size is checked first.
class ArchiveOfFourGibibytes : public pst::ByteSource {
public:
    static constexpr uint64_t kSize = 4'294'900'000ull + 5 * (4'294'900'000ull / 65535 + 1) + 200;
    uint64_t size() const override { return kSize; }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        if (offset >= kSize) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), kSize - offset));
        std::fill_n(out.begin(), n, 0);
        return n;
    }
};

} // namespace

// An attachment whose archive would be 4 GiB or more stays as it is (backed
// up in archive-backup mode), its item is copied, and the red line, the
// failure and the counts say so; the others are archived.
TEST(ArchiveOverlap, AnArchiveTooLargeForAPstValueKeepsItsAttachment)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Big.pst";
    const std::string content = noise(7000, 5);
    testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note",
                                            {Message{"big", "", {file("huge.bin", content), file("small.txt", text(3000, "s"))}},
                                             Message{"next", "", {file("n.txt", text(2000, "n"))}}},
                                            {}}});
    for (const bool backup : {false, true}) {
        for (const bool inLine : {false, true}) {
            SCOPED_TRACE(std::string(backup ? "archive and backup" : "archive") + (inLine ? ", in line" : ""));
            auto options = archiveOptions(backup, inLine);
            options.forTests.archiveBuilder = [](const attachments::ArchiveRequest& request) {
                attachments::PreparedArchive archive = attachments::BuildArchive(request);
                if (request.attachmentName == "huge.bin") archive.file = std::make_shared<ArchiveOfFourGibibytes>();
                return archive;
            };
            const std::string name = std::string(backup ? "backup" : "archive") + (inLine ? "-in-line" : "");
            const RunRecord run = runInto(dir, name, src, options);
            const std::string why = "its archive would be " + std::to_string(ArchiveOfFourGibibytes::kSize) +
                                    " bytes, more than a value in a PST file can hold (4 GiB less one byte)";
            std::vector<std::string> red;
            for (size_t i = 0; i < run.lines.size(); ++i)
                if (run.colours[i] == engine::LogColour::Failure) red.push_back(run.lines[i]);
            EXPECT_EQ(red, (std::vector<std::string>{
                               "Item \"big\" in folder Inbox: Attachment \"huge.bin\" was kept: " + why,
                               "Process completed with 1 problem. The red line in the log names it."}));
            ASSERT_EQ(run.summary.sources.size(), 1u);
            const auto& s = run.summary.sources[0];
            EXPECT_EQ(s.itemsCopied, 2u);
            EXPECT_EQ(s.itemsFailed, 0u);
            EXPECT_EQ(s.attachmentsArchived, 2u);
            EXPECT_EQ(s.attachmentsKept, 1u);
            EXPECT_EQ(s.attachmentsBackedUp, backup ? 3u : 0u);
            ASSERT_EQ(s.failures.size(), 1u);
            EXPECT_EQ(s.failures[0].what, "archive attachment");
            EXPECT_EQ(s.failures[0].attachmentName, "huge.bin");
            EXPECT_EQ(s.failures[0].why, why);
            EXPECT_EQ(run.summary.problemCount(), 1u);
            if (backup) {
                EXPECT_EQ(run.backups.at("Inbox/huge.bin"), content);
            }
            // The attachment is in the copy as it was, before the archive of the other.
            const std::string output = dir / (name + "/Big.pst");
            auto reader = pst::PstReader::open(output);
            uint32_t inbox = 0;
            for (uint32_t nid : reader->folder(reader->ipmSubtreeNid()).subfolderNids())
                if (reader->folder(nid).name() == "Inbox") inbox = nid;
            ASSERT_NE(inbox, 0u);
            ASSERT_EQ(reader->folder(inbox).messageNids().size(), 2u);
            auto big = reader->message(reader->folder(inbox).messageNids().at(0));
            ASSERT_EQ(big->attachmentCount(), 2u);
            EXPECT_EQ(big->openAttachment(0)->longFilename(), "huge.bin");
            const pst::Bytes data = pst::readAll(*big->openAttachment(0)->data());
            EXPECT_EQ(std::string(data.begin(), data.end()), content);
            EXPECT_EQ(big->openAttachment(1)->longFilename(), "small.txt.zip");
            int status = -1;
            const std::string checked = testmail::runShell(test_support::ShellQuote(PELLICOR_CLI) + " verify --strict " +
                                                               test_support::ShellQuote(output) + " 2>&1",
                                                           &status);
            EXPECT_EQ(status, 0) << checked;
        }
    }
}
