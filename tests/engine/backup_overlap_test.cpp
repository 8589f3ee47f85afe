// Remove mode with backups writes the backup files on a thread of its own
// while the next items are read, and an attachment leaves the copy only once
// its backup is written. Each run here is compared with the same run made
// one item at a time, backups written on the run's thread: the log, counts,
// the new PST and the backup tree (names included) must be the same; a
// backup that cannot be written keeps its attachment; a stop and an
// exception leave exactly what the one-at-a-time run leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <set>
#include <thread>
#include <tuple>

#include "engine/run_driver.h"
#include "pst/messaging/pst_reader.h"
#include "tests/engine/run_comparison.h"
#include "tests/pst/check/pst_patcher.h"
#include "tests/support/fixtures.h"

using namespace runcompare;
using testmail::Attachment;
using testmail::Folder;
using testmail::Message;

namespace {

engine::ProcessingOptions removeOptions(bool inLine)
{
    engine::ProcessingOptions o;
    o.backupAttachments = 1;
    o.excludeDuplicates = 1;
    o.forTests.backupsInLine = inLine;
    return o;
}

std::set<std::string> backupNames(const RunRecord& run)
{
    std::set<std::string> out;
    for (const auto& [path, content] : run.backups) out.insert(path);
    return out;
}

// A hidden attachment (left alone), a link (which cannot be saved) and an
// embedded message (saved as a .msg file).
std::tuple<Attachment, Attachment, Attachment> otherKinds()
{
    Attachment hidden = file("hidden.png", noise(900, 1));
    hidden.hidden = true;
    return {hidden, Attachment{"plan.doc", "", false, false, true}, Attachment{"Forwarded", "", false, true, false}};
}

} // namespace

TEST(BackupOverlap, LogCountsNewFileAndBackupTreeAreThoseOfOneItemAtATime)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Box.pst";
    const auto [hidden, linked, embedded] = otherKinds();
    std::vector<Message> inbox = {
        Message{"none", "<n@x>", {}},
        Message{"one", "<1@x>", {file("report.pdf", noise(20000, 2))}},
        Message{"same names", "<2@x>", {file("report.pdf", text(30000, "report")), file("empty.txt", "")}},
        Message{"mixed", "<3@x>", {hidden, file("big.bin", noise(300000, 3)), linked, embedded, file("data.csv", "a,b\n")}},
        Message{"one again", "<1@x>", {file("report.pdf", noise(100, 4))}},  // a duplicate: left out
        // Larger than every piece the writer has in flight together.
        Message{"large", "", {file("x.log", text(9 * (1 << 20) + 5, "handed over in pieces")), embedded}},
    };
    for (int i = 0; i < 12; ++i)
        inbox.push_back(Message{"many " + std::to_string(i), "", {file("report.pdf", text(700 + 50 * i, "many"))}});
    testmail::writeMailbox(src, {Message{"at the top", "", {file("top.txt", text(2000, "top"))}}},
                           {Folder{"Inbox", "IPF.Note", inbox,
                                   {Folder{"Sub", "IPF.Note", {Message{"p", "", {file("report.pdf", "sub")}}}, {}}}},
                            Folder{"Empty", "IPF.Note", {}, {}}});
    const RunRecord overlapped = runInto(dir, "overlapped", src, removeOptions(false));
    const RunRecord inLine = runInto(dir, "in-line", src, removeOptions(true));
    expectSameRun(overlapped, inLine);
    const auto& s = overlapped.summary.sources.at(0);
    EXPECT_EQ(s.itemsCopied, 19u);
    EXPECT_EQ(s.duplicatesSkipped, 1u);
    EXPECT_EQ(s.attachmentsBackedUp, 22u);
    EXPECT_EQ(s.attachmentsRemoved, 22u);
    // The link cannot be saved: it stays, and is the one problem.
    EXPECT_EQ(s.attachmentsKept, 1u);
    EXPECT_EQ(overlapped.summary.problemCount(), 1u);
    // Names are numbered in the order of the items.
    EXPECT_EQ(overlapped.backups.at("Inbox/report.pdf"), noise(20000, 2));
    EXPECT_EQ(overlapped.backups.at("Inbox/report1.pdf"), text(30000, "report"));
    EXPECT_EQ(overlapped.backups.at("Inbox/report13.pdf"), text(700 + 50 * 11, "many"));
    EXPECT_EQ(overlapped.backups.at("Inbox/x.log"), text(9 * (1 << 20) + 5, "handed over in pieces"));
    EXPECT_EQ(overlapped.backups.at("Inbox/empty.txt"), "");
    EXPECT_TRUE(overlapped.backups.count("Inbox/Forwarded.msg"));
    EXPECT_TRUE(overlapped.backups.count("Inbox/Forwarded1.msg"));
    const auto places = attachmentPlaces(dir / "overlapped/Box.pst", "Inbox");
    EXPECT_EQ(places.at("mixed"), (std::vector<std::string>{"hidden.png@-1", "plan.doc@-1"}));
    EXPECT_TRUE(places.at("large").empty());
}

// With text notes, backups are written on their thread as well: each note
// is made when its item is finished, once its backup has its name, and
// takes the removed attachment's place as it does one item at a time.
TEST(BackupOverlap, NotesNameTheBackupsAsOneItemAtATimeDoes)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Notes.pst";
    const auto [hidden, linked, embedded] = otherKinds();
    std::vector<Message> inbox = {
        Message{"one", "", {file("report.pdf", noise(20000, 2))}},
        Message{"mixed", "", {hidden, file("big.bin", noise(300000, 3)), linked, embedded, file("data.csv", "a,b\n")}},
        Message{"same name", "", {file("report.pdf", text(3000, "again"))}},
    };
    testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note", inbox, {}}});
    auto options = [](bool inLine) {
        engine::ProcessingOptions o = removeOptions(inLine);
        o.leaveTextNote = 1;
        return o;
    };
    const RunRecord overlapped = runInto(dir, "overlapped", src, options(false));
    const RunRecord inLine = runInto(dir, "in-line", src, options(true));
    expectSameRun(overlapped, inLine);
    const auto& s = overlapped.summary.sources.at(0);
    EXPECT_EQ(s.attachmentsBackedUp, 5u);
    EXPECT_EQ(s.attachmentsRemoved, 5u);
    EXPECT_EQ(s.attachmentsKept, 1u);  // the link, which cannot be saved
    const auto places = attachmentPlaces(dir / "overlapped/Notes.pst", "Inbox");
    // Each note follows the others, at the place its attachment had once
    // those before it were removed; it carries the attachment's name.
    EXPECT_EQ(places.at("mixed"), (std::vector<std::string>{"hidden.png@-1", "plan.doc@-1", "big.bin.txt@1",
                                                           "Forwarded.txt@2", "data.csv.txt@2"}));
    // The note of the second report names the second backup.
    auto reader = pst::PstReader::open(dir / "overlapped/Notes.pst");
    for (uint32_t folder : reader->folder(reader->ipmSubtreeNid()).subfolderNids())
        for (uint32_t nid : reader->folder(folder).messageNids()) {
            auto message = reader->message(nid);
            if (message->subject() != "same name") continue;
            ASSERT_EQ(message->attachmentCount(), 1u);
            const pst::Bytes note = pst::readAll(*message->openAttachment(0)->data());
            const std::string expected = "Save Attachment Path is : " + (dir / "out/Notes/Inbox/report1.pdf");
            const std::string noteText(note.begin(), note.end());
            EXPECT_EQ(noteText.substr(noteText.find("\r\n") + 2), expected);
        }
    EXPECT_EQ(overlapped.backups.at("Inbox/report1.pdf"), text(3000, "again"));
}

// A backup whose whole path passes PATH_MAX cannot be named, which the
// writer's thread finds only after the item loop has gone on: the attachment
// stays in its item, the failure is told at that item's turn, and the other
// attachments go as usual.
TEST(BackupOverlap, ABackupThatCannotBeWrittenKeepsItsAttachment)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Deep.pst";
    // Folder levels of 200 bytes, until a long file name no longer fits below them.
    const std::string level(200, 'f');
    const size_t base = (dir / "out/Deep").size();
    size_t depth = 0;
    while (base + (depth + 1) * (level.size() + 1) < PATH_MAX - 20) ++depth;
    const std::string longName = std::string(240, 'n') + ".bin";
    Folder deepest{level, "IPF.Note",
                   {Message{"first", "", {file("a.txt", "a")}},
                    Message{"second", "", {file("b.txt", text(4000, "b")), file(longName, noise(7000, 5)), file("c.txt", "c")}},
                    Message{"third", "", {file("d.txt", "d")}}},
                   {}};
    for (size_t i = 1; i < depth; ++i) deepest = Folder{level, "IPF.Note", {}, {deepest}};
    testmail::writeMailbox(src, {}, {deepest});
    // In archive mode the backup is the saved copy the archive is built from.
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive and backup" : "remove");
        const auto options = [archive](bool inLine) {
            engine::ProcessingOptions o = removeOptions(inLine);
            o.replaceByArchive = archive ? 1 : 0;
            o.forTests.archivesInLine = inLine;
            return o;
        };
        const std::string tag = archive ? "-archive" : "";
        const RunRecord overlapped = runInto(dir, "overlapped" + tag, src, options(false));
        const RunRecord inLine = runInto(dir, "in-line" + tag, src, options(true));
        expectSameRun(overlapped, inLine);
        const auto& s = overlapped.summary.sources.at(0);
        EXPECT_EQ(s.itemsCopied, 3u);
        EXPECT_EQ(s.attachmentsBackedUp, 4u);
        EXPECT_EQ(s.attachmentsArchived, archive ? 4u : 0u);
        EXPECT_EQ(s.attachmentsKept, 1u);
        ASSERT_EQ(s.failures.size(), 1u);
        EXPECT_EQ(s.failures[0].itemSubject, "second");
        EXPECT_EQ(s.failures[0].attachmentName, longName);
        EXPECT_EQ(s.failures[0].what, "save attachment");
        EXPECT_NE(s.failures[0].why.find("could not be saved: the file "), std::string::npos) << s.failures[0].why;
        EXPECT_NE(s.failures[0].why.find("passes the system's limit"), std::string::npos) << s.failures[0].why;
        EXPECT_EQ(overlapped.backups.size(), 4u);
    }
}

// A stop asked for when item k is told: the items after it were read and
// their backups handed over already, and they go without a trace.
TEST(BackupOverlap, AStopAfterItemKLeavesExactlyTheBackupsOfItemsOneToK)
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
        // The backups seen when the stop is asked for: in the overlapped run,
        // every item's turn up, once the writer has caught up.
        size_t seenAtStop = 0;
        const auto stopAtK = [&](bool inLine) {
            const std::string backups = dir / "out/Stop/Inbox";
            return runInto(dir, (inLine ? "in-line-" : "overlapped-") + std::to_string(k), src, removeOptions(inLine),
                           [&, inLine, backups](testmail::RecordingObserver& obs, engine::RunDriver& driver) {
                               obs.onCounter = [&, inLine, backups](const std::string& t) {
                                   if (t != marker) return;
                                   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                                   while (!inLine && filesBelow(backups).size() < 8 &&
                                          std::chrono::steady_clock::now() < deadline)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                   seenAtStop = filesBelow(backups).size();
                                   driver.requestStop();
                               };
                           });
        };
        const RunRecord overlapped = stopAtK(false);
        EXPECT_EQ(seenAtStop, 8u);
        const RunRecord inLine = stopAtK(true);
        EXPECT_EQ(seenAtStop, static_cast<size_t>(2 * k));
        expectSameRun(overlapped, inLine);
        std::set<std::string> expected;
        for (int i = 1; i <= k; ++i) {
            expected.insert("Inbox/i" + std::to_string(i) + "-a.txt");
            expected.insert("Inbox/i" + std::to_string(i) + "-b.bin");
        }
        EXPECT_EQ(backupNames(overlapped), expected);
        EXPECT_TRUE(overlapped.summary.stopped);
        EXPECT_EQ(overlapped.summary.sources.at(0).itemsCopied, static_cast<uint64_t>(k));
    }
}

// An exception out of the item loop (here from the observer) while the next
// items' backups are on their way: they are waited for and removed, and no
// thread is left running.
TEST(BackupOverlap, AnExceptionRemovesTheBackupsOnTheirWayAndLeavesNoThread)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Throw.pst";
    std::vector<Message> items;
    for (int i = 1; i <= 3; ++i)
        items.push_back(Message{"item " + std::to_string(i), "", {file("i" + std::to_string(i) + ".bin", noise(60000, i))}});
    testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note", items, {}}});
    const size_t threadsBefore = threadCount();
    const auto throwing = [&](bool inLine) {
        return runInto(dir, inLine ? "in-line" : "overlapped", src, removeOptions(inLine),
                       [&](testmail::RecordingObserver& obs, engine::RunDriver&) {
                           obs.onCounter = [](const std::string& t) {
                               if (t == "Process \"1\" Items From \"3\"") throw std::runtime_error("the window went away");
                           };
                       });
    };
    const RunRecord overlapped = throwing(false);
    EXPECT_EQ(threadCount(), threadsBefore);
    const RunRecord inLine = throwing(true);
    expectSameRun(overlapped, inLine);
    EXPECT_EQ(backupNames(overlapped), (std::set<std::string>{"Inbox/i1.bin"}));
}

namespace {

// The middle bytes of the largest value of the first embedded message of
// the file (its body, most likely), to find the block that holds it.
pst::Bytes sliceOfFirstEmbeddedMessage(pst::PstReader& reader, pst::Folder folder)
{
    for (uint32_t nid : folder.messageNids()) {
        auto message = reader.message(nid);
        for (size_t i = 0; i < message->attachmentCount(); ++i) {
            auto embedded = message->openAttachment(i)->openEmbeddedMessage();
            if (!embedded) continue;
            pst::Bytes largest;
            for (const pst::Property& p : embedded->properties()) {
                pst::Bytes value = p.stream ? pst::readAll(*p.stream) : p.value;
                if (value.size() > largest.size()) largest = std::move(value);
            }
            if (largest.size() < 64) return {};
            return pst::Bytes(largest.begin() + static_cast<long>(largest.size() / 2),
                              largest.begin() + static_cast<long>(largest.size() / 2 + 32));
        }
    }
    for (uint32_t nid : folder.subfolderNids())
        if (auto slice = sliceOfFirstEmbeddedMessage(reader, reader.folder(nid)); !slice.empty()) return slice;
    return {};
}

} // namespace

// An embedded message's .msg backup (or, in archive mode, the saved copy its
// archive is built from) is made on the writer's thread. When the message
// turns out damaged there, its attachment stays in the copy as the note that
// says so, exactly as when it is found damaged in line; the item's other
// attachments go as usual, and a filter's count leaves it out.
TEST(BackupOverlap, AnEmbeddedMessageFoundDamagedOnTheWritersThreadStaysAsANote)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Embedded.pst";
    std::filesystem::copy_file(test_support::FixturePath("HiraokaHyperTools__pst_to_msg__msgInMsg.pst"), src);
    {
        pst::Bytes slice;
        {
            auto reader = pst::PstReader::open(src);
            slice = sliceOfFirstEmbeddedMessage(*reader, reader->folder(reader->rootFolderNid()));
        }
        ASSERT_FALSE(slice.empty());
        // Found damaged only when that block is read.
        pst_check_test::PstPatcher patcher(src);
        ASSERT_TRUE(patcher.damageBlockHolding(slice));
        patcher.save(src);
    }
    enum class Mode { Remove, Archive, ArchiveBackup };
    struct Case {
        bool filtered, note;
        Mode mode = Mode::Remove;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{false, false, Mode::Archive},
                         Case{true, false, Mode::ArchiveBackup}}) {
        const bool archive = c.mode != Mode::Remove;
        const bool backup = c.mode != Mode::Archive;
        const std::string name = std::string(c.filtered ? "-filtered" : "") + (c.note ? "-notes" : "") +
                                 (archive ? "-archive" : "") + (archive && backup ? "-backup" : "");
        SCOPED_TRACE(name);
        auto options = [&](bool inLine) {
            engine::ProcessingOptions o = removeOptions(inLine);
            if (c.filtered) o.attachmentFilter.minSize = 1;
            o.leaveTextNote = c.note ? 1 : 0;
            o.replaceByArchive = archive ? 1 : 0;
            o.backupAttachments = backup ? 1 : 0;
            o.forTests.archivesInLine = inLine;
            return o;
        };
        const RunRecord overlapped = runInto(dir, "overlapped" + name, src, options(false));
        const RunRecord inLine = runInto(dir, "in-line" + name, src, options(true));
        expectSameRun(overlapped, inLine);
        const auto& s = overlapped.summary.sources.at(0);
        EXPECT_EQ(s.attachmentsBackedUp, backup ? 1u : 0u);
        EXPECT_EQ(s.attachmentsRemoved, archive ? 0u : 1u);
        EXPECT_EQ(s.attachmentsArchived, archive ? 1u : 0u);
        EXPECT_EQ(s.attachmentsMatched, c.filtered ? 1u : 0u);
        ASSERT_EQ(s.failures.size(), 1u);
        EXPECT_EQ(s.failures[0].what, "read attachment");
        EXPECT_NE(s.failures[0].why.find("CRC"), std::string::npos) << s.failures[0].why;
        for (const auto& [path, content] : overlapped.backups)
            EXPECT_EQ(path.find(".msg"), std::string::npos) << path;
        EXPECT_EQ(overlapped.backups.size(), backup ? 1u : 0u);
        // The item keeps the note for its unreadable message, and gains the
        // text note (or the archive) of its picture when one is wanted.
        auto reader = pst::PstReader::open(dir / ("overlapped" + name + "/Embedded.pst"));
        auto item = reader->message(reader->folder(reader->ipmSubtreeNid()).messageNids().at(0));
        EXPECT_EQ(item->attachmentCount(), c.note || archive ? 2u : 1u);
    }
}

// With --link-identical, attachments that repeat across items and folders
// are stored once, on the thread as one item at a time: the tree keeps its
// names and every backup its content, and the summary counts the repeats.
TEST(BackupOverlap, IdenticalBackupsAreStoredOnceWithTheirOwnNames)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Box.pst";
    const std::string repeated = noise(70000, 5);
    testmail::writeMailbox(src, {},
                           {Folder{"Inbox", "IPF.Note",
                                   {Message{"a", "", {file("deck.pdf", repeated), file("other.pdf", noise(70000, 6))}},
                                    Message{"b", "", {file("deck.pdf", repeated)}}},
                                   {Folder{"Sub", "IPF.Note", {Message{"c", "", {file("copy.pdf", repeated)}}}, {}}}}});
    for (const bool inLine : {false, true}) {
        SCOPED_TRACE(inLine);
        engine::ProcessingOptions options = removeOptions(inLine);
        options.linkIdentical = 1;
        const RunRecord run = runInto(dir, inLine ? "in-line" : "overlapped", src, options);
        EXPECT_EQ(run.summary.sources.at(0).backupBytesLinked, 2 * repeated.size());
        EXPECT_EQ(run.backups.at("Inbox/deck.pdf"), repeated);
        EXPECT_EQ(run.backups.at("Inbox/deck1.pdf"), repeated);
        EXPECT_EQ(run.backups.at("Inbox/Sub/copy.pdf"), repeated);
        EXPECT_EQ(run.backups.at("Inbox/other.pdf"), noise(70000, 6));
    }
}
