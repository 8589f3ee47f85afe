// The run driven through RunDriver over small mailboxes written for each
// test: log texts and colours, labels, bars, walk order, duplicates, Deleted
// Items, root items, stop requests, sources that cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <new>

#include "engine/run_driver.h"
#include "engine/status_texts.h"
#include "engine/summary_text.h"
#include "pst/messaging/pst_reader.h"
#include "tests/engine/recording_observer.h"
#include "tests/engine/test_mailbox.h"
#include "tests/pst/check/pst_patcher.h"

namespace LogColour = engine::LogColour;
using testmail::Folder;
using testmail::Message;

namespace {

// Sets only the target and the backup flag and leaves the rest at the defaults of
// ProcessingOptions. A test that wants duplicates or Deleted Items left out switches that on in
// the returned value.
engine::ProcessingOptions removeOptions(const std::string& target)
{
    engine::ProcessingOptions o;
    o.targetFolder = target;
    o.backupAttachments = 1;
    return o;
}

// Runs to the end within the call: start, wait, then hand back the summary. The observer belongs
// to the caller, so its records can be compared after the driver itself is gone.
engine::RunSummary runOnce(testmail::RecordingObserver& obs, std::vector<std::string> sources,
                           const engine::ProcessingOptions& options, engine::RunDriver** driverOut = nullptr)
{
    engine::RunDriver driver(obs);
    if (driverOut) *driverOut = &driver;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(driver.start(std::move(sources), options));
    // The summary and the observer's records are read only after this returns, when the run has
    // come to its end.
    driver.wait();
    EXPECT_FALSE(driver.running());
    return driver.summary();
}

// Item counts of the folders of a PST, by shown path ("" for the root).
std::map<std::string, uint32_t> itemCounts(const std::string& path)
{
    std::map<std::string, uint32_t> out;
    auto reader = pst::PstReader::open(path);
    // A std::function, because the lambda calls itself by name for each subfolder, which a plain
    // auto lambda cannot do.
    std::function<void(uint32_t, const std::string&)> walk = [&](uint32_t nid, const std::string& p) {
        pst::Folder f = reader->folder(nid);
        // A folder without items gets an entry of 0 too, so the size of the map is the number of
        // folders, the root included. One test counts folders that way.
        out[p] = static_cast<uint32_t>(f.messageNids().size());
        for (uint32_t child : f.subfolderNids()) {
            std::string name = reader->folder(child).name();
            // Below the root the bare name is the path, which avoids a leading backslash: "" and
            // "Inbox" give "Inbox", then "Inbox" and "Projects" give "Inbox\Projects".
            walk(child, p.empty() ? name : p + "\\" + name);
        }
    };
    walk(reader->ipmSubtreeNid(), "");
    return out;
}

// Subjects of the items in one folder, in the order the file lists them. The path goes down from
// the root one segment at a time with names compared exactly, and an empty path means the root
// itself. Pass a path that exists, since the walk moves on only at a match.
std::vector<std::string> subjectsIn(const std::string& path, const std::string& folderPath)
{
    auto reader = pst::PstReader::open(path);
    uint32_t nid = reader->ipmSubtreeNid();
    std::string rest = folderPath;
    while (!rest.empty()) {
        // For "Inbox\Deleted Items" the first turn takes "Inbox" and leaves "Deleted Items". On
        // the second turn find gives npos, so substr takes all that is left, and the next line
        // empties rest, which ends the loop.
        std::string seg = rest.substr(0, rest.find('\\'));
        rest = rest.find('\\') == std::string::npos ? "" : rest.substr(rest.find('\\') + 1);
        // The children are those of the folder reached so far. The break keeps the first match, so
        // a later sibling of the same name does not replace it.
        for (uint32_t c : reader->folder(nid).subfolderNids())
            if (reader->folder(c).name() == seg) { nid = c; break; }
    }
    std::vector<std::string> out;
    for (uint32_t m : reader->folder(nid).messageNids()) out.push_back(reader->message(m)->subject());
    return out;
}

// An item without attachments. An empty id stands for an item without a message id, and the
// duplicates test relies on two of those not counting as the same item.
Message msg(const std::string& subject, const std::string& id = "") { return Message{subject, id, {}}; }

} // namespace

TEST(RunDriver, LogsLabelsAndBarsFollowTheWalk)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "Box.pst";
    testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note", {msg("a"), msg("b")}, {Folder{"Projects", "IPF.Note", {msg("c")}, {}}}},
                                     Folder{"Calendar", "IPF.Appointment", {}, {}}});
    const std::string before = testmail::sha256File(src);
    testmail::RecordingObserver obs;
    auto options = removeOptions(dir / "out");
    options.excludeDeletedItems = 1;
    auto summary = runOnce(obs, {src}, options);

    const std::vector<std::string> expected = {
        "Start Process : " + src,
        "\rProcess Start Folder : Inbox", "Process End Folder : Inbox",
        "\rProcess Start Folder : Inbox\\Projects", "Process End Folder : Inbox\\Projects",
        "\rProcess Start Folder : Calendar", "Process End Folder : Calendar",
    };
    EXPECT_EQ(obs.texts(), expected);
    ASSERT_EQ(obs.lines.size(), expected.size());
    EXPECT_EQ(obs.lines[0].colour, (engine::Rgb{0, 159, 0}));
    for (size_t i = 1; i < obs.lines.size(); ++i) EXPECT_EQ(obs.lines[i].colour, (engine::Rgb{0, 0, 0}));

    // Four folders below the root (Deleted Items counted, then skipped): the bar never reaches 100.
    EXPECT_EQ(obs.folderBar, (std::vector<int>{0, 25, 50, 75}));
    EXPECT_EQ(obs.fileBar, (std::vector<int>{0, 100}));
    EXPECT_EQ(obs.counters, (std::vector<std::string>{"Process \"0\" Items From \"2\"", "Process \"1\" Items From \"2\"",
                                                      "Process \"2\" Items From \"2\"", "Process \"0\" Items From \"1\"",
                                                      "Process \"1\" Items From \"1\"", "Process \"0\" Items From \"0\""}));
    EXPECT_EQ(obs.folderLabels, (std::vector<std::string>{"Inbox", "Inbox\\Projects", "Calendar"}));
    EXPECT_EQ(obs.pstLabels, (std::vector<std::string>{src}));
    EXPECT_EQ(obs.finished, (std::vector<bool>{false}));

    ASSERT_EQ(summary.sources.size(), 1u);
    EXPECT_TRUE(summary.sources[0].opened);
    EXPECT_EQ(summary.sources[0].itemsCopied, 3u);
    EXPECT_EQ(summary.sources[0].destinationPath, dir / "out/Box.pst");
    EXPECT_FALSE(summary.hadFailures());
    EXPECT_FALSE(summary.stopped);
    auto counts = itemCounts(dir / "out/Box.pst");
    EXPECT_EQ(counts["Inbox"], 2u);
    EXPECT_EQ(counts["Inbox\\Projects"], 1u);
    EXPECT_EQ(counts["Calendar"], 0u);
    // Backup folders are made only where a backup is saved: none here.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/Box"));
    EXPECT_EQ(summary.sources[0].backupFolder, "");
    EXPECT_EQ(testmail::sha256File(src), before);
}

TEST(RunDriver, DuplicatesAreLeftOutWithinOneFolderOnly)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "d.pst";
    testmail::writeMailbox(src, {}, {
        Folder{"Inbox", "IPF.Note", {msg("first", "<A@x.org>"), msg("same, other case", "  <a@X.ORG> "), msg("no id 1"),
                                     msg("no id 2"), msg("other", "<b@x.org>")}, {}},
        Folder{"Sent Items", "IPF.Note", {msg("same id, other folder", "<A@x.org>")}, {}},
    });
    // The same source is run with the option on and off. Each pass has a target of its own, out1
    // and out0, so d.pst is read back from the right run.
    for (int exclude : {1, 0}) {
        testmail::RecordingObserver obs;
        auto options = removeOptions(dir / ("out" + std::to_string(exclude)));
        options.excludeDuplicates = exclude;
        auto summary = runOnce(obs, {src}, options);
        const std::string out = dir / ("out" + std::to_string(exclude) + "/d.pst");
        if (exclude) {
            // Of the five items only the second is gone. The two without an id both stay, although
            // their empty ids are equal.
            EXPECT_EQ(subjectsIn(out, "Inbox"), (std::vector<std::string>{"first", "no id 1", "no id 2", "other"}));
            EXPECT_EQ(summary.sources.at(0).duplicatesSkipped, 1u);
        } else {
            EXPECT_EQ(subjectsIn(out, "Inbox").size(), 5u);
            EXPECT_EQ(summary.sources.at(0).duplicatesSkipped, 0u);
        }
        // Holds for both passes: the id was already seen in Inbox, but that does not count in Sent
        // Items.
        EXPECT_EQ(subjectsIn(out, "Sent Items"), (std::vector<std::string>{"same id, other folder"}));
        // The counter counts every item, copied or not.
        EXPECT_NE(std::find(obs.counters.begin(), obs.counters.end(), "Process \"5\" Items From \"5\""), obs.counters.end());
    }
}

TEST(RunDriver, ADuplicateWhoseFirstCopyFailedIsCopiedInItsPlace)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "d.pst";
    // The first item's body is streamed from blocks of its own (over 64 KiB), one of them damaged:
    // its id reads, its copy fails.
    std::string body;
    while (body.size() < 40000) body += "unreadable body " + std::to_string(body.size()) + "\n";
    Message first = msg("first", "<A@x.org>");
    first.body = body;
    testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note",
                                            {first, msg("second", "<a@x.org>"), msg("third", " <A@x.org>"),
                                             msg("other", "<b@x.org>"), msg("fourth", "<A@X.org>")},
                                            {}}});
    {
        pst_check_test::PstPatcher patcher(src);
        ASSERT_TRUE(patcher.damageBlockHolding(pst::utf8ToUtf16Bytes("unreadable body 2")));
        patcher.save(src);
    }
    // One item at a time, and with the next items met before the first is done.
    for (int archive : {0, 1}) {
        SCOPED_TRACE(archive ? "archive" : "remove");
        testmail::RecordingObserver obs;
        auto options = removeOptions(dir / ("out" + std::to_string(archive)));
        options.excludeDuplicates = 1;
        options.replaceByArchive = archive;
        auto summary = runOnce(obs, {src}, options);
        const auto& s = summary.sources.at(0);
        EXPECT_EQ(s.itemsFailed, 1u);
        EXPECT_EQ(s.itemsCopied, 2u);
        EXPECT_EQ(s.duplicatesSkipped, 2u);
        EXPECT_EQ(subjectsIn(dir / ("out" + std::to_string(archive) + "/d.pst"), "Inbox"),
                  (std::vector<std::string>{"second", "other"}));
    }
}

TEST(RunDriver, DeletedItemsLeftOutOnlyAtTheTopAndRootItemsCopied)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "r.pst";
    testmail::writeMailbox(src, {msg("in the root 1"), msg("in the root 2")},
                           {Folder{"Deleted Items", "IPF.Note", {msg("deleted")}, {Folder{"Below", "IPF.Note", {msg("x")}, {}}}},
                            Folder{"Inbox", "IPF.Note", {msg("kept")}, {Folder{"Deleted Items", "IPF.Note", {msg("nested")}, {}}}},
                            Folder{"deleted items", "IPF.Note", {msg("other case")}, {}}});
    testmail::RecordingObserver obs;
    auto options = removeOptions(dir / "out");
    options.excludeDeletedItems = 1;
    auto summary = runOnce(obs, {src}, options);
    const std::string out = dir / "out/r.pst";
    EXPECT_EQ(subjectsIn(out, ""), (std::vector<std::string>{"in the root 1", "in the root 2"}));
    EXPECT_EQ(subjectsIn(out, "Inbox\\Deleted Items"), (std::vector<std::string>{"nested"}));
    // The folder that differs only in case is walked, and stays a folder of
    // its own beside the new store's (empty) Deleted Items.
    EXPECT_EQ(subjectsIn(out, "deleted items"), (std::vector<std::string>{"other case"}));
    EXPECT_EQ(subjectsIn(out, "Deleted Items"), (std::vector<std::string>{}));
    for (const auto& line : obs.texts()) EXPECT_EQ(line.find("Below"), std::string::npos) << line;
    EXPECT_EQ(summary.sources.at(0).itemsCopied, 5u);

    // Without the option everything is copied, the root items first.
    testmail::RecordingObserver all;
    runOnce(all, {src}, removeOptions(dir / "all"));
    auto counts = itemCounts(dir / "all/r.pst");
    EXPECT_EQ(counts[""], 2u);
    EXPECT_EQ(counts["Deleted Items"], 1u);
    EXPECT_EQ(counts["Deleted Items\\Below"], 1u);
    EXPECT_EQ(counts["deleted items"], 1u);
}

TEST(RunDriver, StopRequestFinishesTheCurrentTopLevelFolderWalkWithoutItems)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "s.pst";
    testmail::writeMailbox(src, {}, {Folder{"A", "IPF.Note", {msg("a1"), msg("a2"), msg("a3")},
                                            {Folder{"A1", "IPF.Note", {msg("x"), msg("y")}, {}}, Folder{"A2", "IPF.Note", {msg("z")}, {}}}},
                                     Folder{"B", "IPF.Note", {msg("b1")}, {}}});
    const std::string second = dir / "t.pst";
    std::filesystem::copy_file(src, second);
    testmail::RecordingObserver obs;
    engine::RunDriver driver(obs);
    obs.onCounter = [&](const std::string& text) {
        if (text == "Process \"1\" Items From \"3\"") driver.requestStop();
    };
    auto options = removeOptions(dir / "out");
    options.excludeDeletedItems = 1;
    ASSERT_TRUE(driver.start({src, second}, options));
    driver.wait();
    const std::vector<std::string> expected = {
        "Start Process : " + src,
        "\rProcess Start Folder : A", "Process End Folder : A",
        "\rProcess Start Folder : A\\A1", "Process End Folder : A\\A1",
        "\rProcess Start Folder : A\\A2", "Process End Folder : A\\A2",
        // The file cut short by the stop is named, in red, by a name that
        // says it is incomplete.
        "The new PST file " + (dir / "out/s (incomplete).pst") + " holds the items copied before the stop",
    };
    EXPECT_EQ(obs.texts(), expected);
    EXPECT_EQ(obs.lines.back().colour, LogColour::Failure);
    EXPECT_EQ(obs.finished, (std::vector<bool>{true}));
    auto summary = driver.summary();
    EXPECT_TRUE(summary.stopped);
    ASSERT_EQ(summary.sources.size(), 2u);
    EXPECT_EQ(summary.sources[0].itemsCopied, 1u);
    EXPECT_TRUE(summary.sources[0].incomplete);
    EXPECT_EQ(summary.sources[0].itemsInSource, 7u);  // the Deleted Items left out are not counted
    // The second source is listed as not started; it counts as no problem.
    EXPECT_FALSE(summary.sources[1].started);
    EXPECT_EQ(summary.sources[1].sourcePath, second);
    EXPECT_EQ(summary.problemCount(), 0u);
    EXPECT_EQ(engine::text::SourceSummaryLines(summary.sources[0], true).at(1),
              "Stopped after 1 of 7 items: the new file holds only the items copied before the stop.");
    EXPECT_EQ(engine::text::SourceSummaryLines(summary.sources[1], false),
              (std::vector<std::string>{"Summary of " + second, "Not started: the run was stopped before its turn."}));
    // The files bar does not count the source the stop cut short.
    EXPECT_EQ(obs.fileBar, (std::vector<int>{0}));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/s.pst"));
    // The counter of the stopped folder keeps the last item handled.
    EXPECT_EQ(obs.counters.at(1), "Process \"1\" Items From \"3\"");
    EXPECT_EQ(obs.counters.at(2), "Process \"0\" Items From \"2\"");
    // The new file holds what was copied before the stop.
    EXPECT_EQ(itemCounts(dir / "out/s (incomplete).pst")["A"], 1u);
    EXPECT_FALSE(driver.running());
}

TEST(RunDriver, SourcesThatCannotBeOpenedAndSourcesOfTheSameName)
{
    testmail::ScratchDir dir;
    std::filesystem::create_directories(dir / "one");
    std::filesystem::create_directories(dir / "two");
    testmail::writeMailbox(dir / "one/box.pst", {}, {Folder{"Inbox", "IPF.Note", {msg("from one")}, {}}});
    testmail::writeMailbox(dir / "two/box.pst", {}, {Folder{"Inbox", "IPF.Note", {msg("from two")}, {}}});
    { std::ofstream(dir / "notes.pst") << "these are not the folders you are looking for\n"; }
    // A PST cut off after its first 20 KiB: its header still reads.
    std::filesystem::copy_file(dir / "one/box.pst", dir / "cut.pst");
    std::filesystem::resize_file(dir / "cut.pst", 20 * 1024);
    const std::vector<std::string> sources = {dir / "one/box.pst", dir / "notes.pst", dir / "missing.pst",
                                              dir / "cut.pst", dir / "two/box.pst"};
    testmail::RecordingObserver obs;
    auto summary = runOnce(obs, sources, removeOptions(dir / "out"));

    const auto red = obs.texts(LogColour::Failure);
    ASSERT_EQ(red.size(), 4u);
    // The run ends its log with the count of what failed.
    EXPECT_EQ(red[3], "Process completed with 3 problems. The red lines in the log name them.");
    // The library says why; no generic text when it has one.
    EXPECT_NE(red[0].find("not a PST"), std::string::npos) << red[0];
    EXPECT_NE(red[1].find("missing.pst"), std::string::npos) << red[1];
    EXPECT_EQ(obs.fileBar, (std::vector<int>{0, 20, 40, 60, 80, 100}));
    ASSERT_EQ(summary.sources.size(), 5u);
    EXPECT_TRUE(summary.sources[0].opened);
    EXPECT_FALSE(summary.sources[1].opened);
    EXPECT_FALSE(summary.sources[2].opened);
    EXPECT_FALSE(summary.sources[3].opened);
    EXPECT_TRUE(summary.hadFailures());
    // The second box.pst is numbered against the first one's file only.
    EXPECT_EQ(summary.sources[4].destinationPath, dir / "out/box1.pst");
    EXPECT_EQ(subjectsIn(dir / "out/box.pst", "Inbox"), (std::vector<std::string>{"from one"}));
    EXPECT_EQ(subjectsIn(dir / "out/box1.pst", "Inbox"), (std::vector<std::string>{"from two"}));
    // A source that does not exist is not created.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.pst"));
    // Nothing is made for a source that does not open as a PST: no empty
    // new file that could pass for a copy, no backup folder, no size.
    std::set<std::string> made;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out")) made.insert(e.path().filename().string());
    EXPECT_EQ(made, (std::set<std::string>{"box.pst", "box1.pst"}));
    for (size_t i : {1, 2, 3}) {
        SCOPED_TRACE(summary.sources[i].sourcePath);
        EXPECT_TRUE(summary.sources[i].destinationPath.empty());
        EXPECT_TRUE(summary.sources[i].backupFolder.empty());
        const auto lines = engine::text::SourceSummaryLines(summary.sources[i], false);
        EXPECT_EQ(lines, (std::vector<std::string>{"Summary of " + summary.sources[i].sourcePath,
                                                   "Not treated: the source could not be opened as a PST.",
                                                   "No new file was made."}));
    }
}

// With nothing to do, start still accepts the run and the end is still told once, as not stopped.
// A front end that waits for that call is not left hanging, and the log stays empty.
TEST(RunDriver, EmptyListCompletesAtOnce)
{
    testmail::ScratchDir dir;
    testmail::RecordingObserver obs;
    auto summary = runOnce(obs, {}, removeOptions(dir.path()));
    EXPECT_TRUE(obs.lines.empty());
    EXPECT_EQ(obs.finished, (std::vector<bool>{false}));
    EXPECT_FALSE(summary.hadFailures());
}

TEST(RunDriver, AttachmentsThatCannotBeSavedStayAndAreCounted)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "l.pst";
    testmail::Attachment linked{"plan.doc", "", false, false, true};
    testmail::Attachment file{"data.csv", "a,b\n1,2\n", false, false, false};
    testmail::writeMailbox(src, {}, {Folder{"Inbox", "IPF.Note", {Message{"mixed", "", {linked, file}}, Message{"", "", {linked}}}, {}}});
    testmail::RecordingObserver obs;
    engine::ProcessingOptions options;
    options.targetFolder = dir / "out";
    options.replaceByArchive = 1;
    // The run's private temporary folder goes below TMPDIR and leaves nothing there.
    std::filesystem::create_directories(dir / "tmp");
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    auto summary = runOnce(obs, {src}, options);
    if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    const auto red = obs.texts(LogColour::Failure);
    ASSERT_EQ(red.size(), 3u);
    EXPECT_EQ(red[0].rfind("Item \"mixed\" in folder Inbox: Attachment \"plan.doc\" was kept", 0), 0u) << red[0];
    // One without a subject is named by its place in the folder.
    EXPECT_EQ(red[1].rfind("Item 2 (no subject) in folder Inbox: Attachment \"plan.doc\" was kept", 0), 0u) << red[1];
    EXPECT_EQ(red[2], "Process completed with 2 problems. The red lines in the log name them.");
    const auto& s = summary.sources.at(0);
    EXPECT_EQ(s.itemsCopied, 2u);
    EXPECT_EQ(s.attachmentsArchived, 1u);
    EXPECT_EQ(s.attachmentsFailed, 2u);
    EXPECT_TRUE(summary.hadFailures());
    // The link stays first and untouched; the file's archive follows it.
    auto reader = pst::PstReader::open(dir / "out/l.pst");
    uint32_t inbox = 0;
    for (uint32_t nid : reader->folder(reader->ipmSubtreeNid()).subfolderNids())
        if (reader->folder(nid).name() == "Inbox") inbox = nid;
    auto m = reader->message(reader->folder(inbox).messageNids().at(0));
    ASSERT_EQ(m->attachmentCount(), 2u);
    EXPECT_EQ(m->openAttachment(0)->method(), 2u);
    EXPECT_EQ(m->openAttachment(0)->displayName(), "plan.doc");
    EXPECT_EQ(m->openAttachment(1)->longFilename(), "data.csv.zip");
    EXPECT_EQ(m->openAttachment(1)->displayName(), "data.csv");
    // Archive mode alone keeps no file of the attachments, and makes no
    // backup folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/l"));
}

TEST(RunDriver, TheTargetIsResolvedOnceAndHoldsTheNewFileAndItsBackups)
{
    // The desktop program hands the folder over as chosen; the run resolves it.
    testmail::ScratchDir dir;
    const std::string src = dir / "in.pst";
    testmail::Attachment file{"data.csv", "a,b\n", false, false, false};
    testmail::writeMailbox(src, {}, {Folder{"In/Out", "IPF.Note", {Message{"m", "", {file}}}, {}}});
    testmail::RecordingObserver obs;
    auto summary = runOnce(obs, {src}, removeOptions(dir / "mail: 2024/../a*b/"));
    // The target has a "..", a trailing slash and the characters ":" and "*". Resolved, "mail:
    // 2024/.." cancels out and the slash goes, which leaves a*b inside the scratch folder.
    EXPECT_TRUE(obs.texts(LogColour::Failure).empty());
    ASSERT_EQ(summary.sources.size(), 1u);
    EXPECT_EQ(summary.sources[0].destinationPath, dir / "a*b/in.pst");
    // A folder name holding "/" is one level.
    std::ifstream saved(dir / "a*b/in/InOut/data.csv");
    // A file that is missing reads as an empty string, so this checks both that the backup is
    // there and that its content is right. In the backup path the folder name In/Out has lost its
    // slash, which would otherwise make two levels.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "a,b\n");
    // Neither the step that ".." takes back nor a form of the name without the "*" may be made on
    // disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "mail: 2024"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ab"));
}

// A failure the run cannot go on after (memory running out) ends it there:
// the new file it was writing is removed unfinished rather than put in place
// as if it were whole, and the log says why in words a user knows.
TEST(RunDriver, ARunThatCannotGoOnLeavesNoUnfinishedNewFile)
{
    testmail::ScratchDir dir;
    testmail::writeMailbox(dir / "in.pst", {}, {Folder{"A", "IPF.Note", {msg("a1"), msg("a2"), msg("a3")}, {}}});
    testmail::RecordingObserver obs;
    obs.onCounter = [](const std::string& text) {
        if (text == "Process \"2\" Items From \"3\"") throw std::bad_alloc();
    };
    auto summary = runOnce(obs, {dir / "in.pst"}, removeOptions(dir / "out"));
    const auto red = obs.texts(LogColour::Failure);
    ASSERT_EQ(red.size(), 2u);
    EXPECT_EQ(red[0], "The run could not go on: not enough memory");
    EXPECT_EQ(red[1], "Process completed with 1 problem. The red line in the log names it.");
    EXPECT_EQ(obs.finished, (std::vector<bool>{false}));
    ASSERT_EQ(summary.sources.size(), 1u);
    EXPECT_FALSE(summary.sources[0].destinationWritten);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "out"))
        EXPECT_TRUE(e.is_directory()) << e.path() << " is left";
}

TEST(RunDriver, ATargetThatCannotBeMadeEndsTheRunInRed)
{
    testmail::ScratchDir dir;
    { std::ofstream(dir / "file") << "not a folder"; }
    testmail::writeMailbox(dir / "in.pst", {}, {});
    testmail::RecordingObserver obs;
    auto summary = runOnce(obs, {dir / "in.pst"}, removeOptions(dir / "file/out"));
    // The reason, then the final line that counts it.
    const auto red = obs.texts(LogColour::Failure);
    ASSERT_EQ(red.size(), 2u);
    EXPECT_NE(red[0].find("the target folder " + dir / "file/out" + " cannot be made: "), std::string::npos) << red[0];
    EXPECT_EQ(red[1], "Process completed with 1 problem. The red line in the log names it.");
    EXPECT_TRUE(summary.hadFailures());
}

namespace {

// Every entry below folder, as paths relative to it, links not followed.
std::set<std::string> treeOf(const std::string& folder)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.insert(std::filesystem::relative(it->path(), folder).string());
    return out;
}

void writeBoxWithAttachment(const std::string& path, const std::string& label)
{
    testmail::writeMailbox(path, {}, {Folder{"Inbox", "IPF.Note",
                                             {Message{label, "", {testmail::Attachment{label + ".txt", "from " + label}}},
                                              msg(label + " 2")},
                                             {}}});
}

} // namespace

// The target folder is held for the whole run: renamed while a source is
// copied, it still gets the new file and its backups, with nothing hidden
// left, and the summary and log say where they are now.
TEST(RunDriver, ATargetRenamedDuringTheRunGetsTheNewFileAndItsBackups)
{
    testmail::ScratchDir dir;
    writeBoxWithAttachment(dir / "box.pst", "mail");
    testmail::RecordingObserver obs;
    bool moved = false;
    obs.onCounter = [&](const std::string&) {
        if (moved) return;
        moved = true;
        std::filesystem::rename(dir / "out", dir / "moved");
    };
    auto summary = runOnce(obs, {dir / "box.pst"}, removeOptions(dir / "out"));
    ASSERT_TRUE(moved);
    EXPECT_FALSE(summary.hadFailures());
    EXPECT_EQ(treeOf(dir / "moved"), (std::set<std::string>{"box", "box.pst", "box/Inbox", "box/Inbox/mail.txt"}));
    ASSERT_EQ(summary.sources.size(), 1u);
    EXPECT_EQ(summary.sources[0].destinationPath, dir / "moved/box.pst");
    EXPECT_EQ(summary.sources[0].backupFolder, dir / "moved/box");
    EXPECT_TRUE(summary.sources[0].destinationWritten);
    EXPECT_EQ(itemCounts(dir / "moved/box.pst")["Inbox"], 2u);
    const auto lines = obs.texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "The target folder " + (dir / "out") + " was moved or renamed during the run: the new files and "
                        "backups are in " + (dir / "moved") + "."),
              lines.end());
}

// A folder above the target swapped for a link between two sources: the
// second source's new file and backups still go to the target resolved when
// the run started, never through the link.
TEST(RunDriver, ALinkPutAboveTheTargetBetweenTwoSourcesIsNotFollowed)
{
    testmail::ScratchDir dir;
    writeBoxWithAttachment(dir / "a.pst", "first");
    writeBoxWithAttachment(dir / "b.pst", "second");
    std::filesystem::create_directories(dir / "parent/out");
    std::filesystem::create_directories(dir / "decoy/out");
    testmail::RecordingObserver obs;
    obs.onLine = [&](const std::string& line) {
        if (line != "Start Process : " + (dir / "b.pst")) return;
        std::filesystem::rename(dir / "parent", dir / "held");
        std::filesystem::create_directory_symlink(dir / "decoy", dir / "parent");
    };
    auto summary = runOnce(obs, {dir / "a.pst", dir / "b.pst"}, removeOptions(dir / "parent/out"));
    EXPECT_FALSE(summary.hadFailures());
    EXPECT_TRUE(treeOf(dir / "decoy").count("out"));
    EXPECT_EQ(treeOf(dir / "decoy/out"), std::set<std::string>{});
    EXPECT_EQ(treeOf(dir / "held/out"),
              (std::set<std::string>{"a", "a.pst", "a/Inbox", "a/Inbox/first.txt", "b", "b.pst", "b/Inbox",
                                     "b/Inbox/second.txt"}));
    EXPECT_EQ(itemCounts(dir / "held/out/b.pst")["Inbox"], 2u);
}
