// pellicor-cli run --report and --jobs, end to end: the report over a
// fixture copy with planted faults (a damaged message and a damaged
// attachment), the report after a stop, and two sources of the same file
// name treated side by side.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/file_digest.h"
#include "engine/report_place.h"
#include "pst/io/file_access.h"
#include "pst/messaging/pst_reader.h"
#include "tests/cli/interrupted_run.h"
#include "tests/engine/test_mailbox.h"
#include "tests/pst/check/pst_patcher.h"
#include "tests/support/file_text.h"
#include "tests/support/fixtures.h"

using nlohmann::json;
using testmail::runShell;

namespace {

const std::string kCli = PELLICOR_CLI;
const std::string kFixture = test_support::FixturePath("tghanem__PST__user1@test.lab.pst");

std::string q(const std::string& s) { return test_support::ShellQuote(s); }

json readJson(const std::string& path)
{
    std::ifstream in(path);
    return json::parse(in);
}

uint64_t sizeOf(const std::string& path)
{
    return static_cast<uint64_t>(std::filesystem::file_size(path));
}

// Finds the folder of a top-level folder name below the IPM subtree.
uint32_t folderNid(pst::PstReader& reader, const std::string& name)
{
    for (uint32_t nid : reader.folder(reader.ipmSubtreeNid()).subfolderNids())
        if (reader.folder(nid).name() == name) return nid;
    throw std::runtime_error("no folder " + name);
}

// Faults are planted by changing a byte inside a data block and leaving its
// CRC as it was, so the reader notices.
void damageBlock(pst_check_test::PstPatcher& patcher, const pst_check_test::BbtEntry& b)
{
    patcher.data[b.ib + b.cb / 2] ^= 0x5A;
}

// The first message of a top-level folder cannot be read any more.
void plantMessageFault(const std::string& path, const std::string& folder)
{
    uint32_t message = 0;
    {
        auto reader = pst::PstReader::open(path);
        message = reader->folder(folderNid(*reader, folder)).messageNids().at(0);
    }
    pst_check_test::PstPatcher patcher(path);
    damageBlock(patcher, patcher.block(patcher.node(message).bidData));
    patcher.save(path);
}

struct PlantedAttachment {
    std::string subject;  // of the message that holds it
    std::string name;
};

// A block in the middle of the first attachment of the first message of a
// top-level folder cannot be read any more.
PlantedAttachment plantAttachmentFault(const std::string& path, const std::string& folder)
{
    PlantedAttachment planted;
    pst::Bytes bytes;
    {
        auto reader = pst::PstReader::open(path);
        auto message = reader->message(reader->folder(folderNid(*reader, folder)).messageNids().at(0));
        planted.subject = message->subject();
        auto attachment = message->openAttachment(0);
        planted.name = attachment->displayName();
        bytes = pst::readAll(*attachment->data());
    }
    if (bytes.size() < 64 * 1024) throw std::runtime_error("the attachment is too small to span blocks");
    const pst::Bytes piece(bytes.begin() + static_cast<long>(bytes.size() / 2),
                           bytes.begin() + static_cast<long>(bytes.size() / 2 + 64));
    pst_check_test::PstPatcher patcher(path);
    for (const auto& b : patcher.blocks) {
        if (b.bid & 2) continue;  // internal blocks hold no attachment bytes
        const pst::Bytes d = patcher.blockData(b);
        if (std::search(d.begin(), d.end(), piece.begin(), piece.end()) == d.end()) continue;
        damageBlock(patcher, b);
        patcher.save(path);
        return planted;
    }
    throw std::runtime_error("the attachment's bytes were not found");
}

} // namespace

TEST(CliReport, TellsOptionsSourcesCountsAndEveryPlantedFault)
{
    if (!std::filesystem::exists(kFixture)) GTEST_SKIP() << "no fixtures";
    const std::string fixtures = test_support::FixturesDir();
    testmail::ScratchDir dir;
    std::filesystem::create_directories(dir / "in");
    const std::string brokenMessage = dir / "in/user1.pst";
    const std::string brokenAttachment = dir / "in/photo.pst";
    const std::string sound = dir / "in/names.pst";
    std::filesystem::copy_file(kFixture, brokenMessage);
    std::filesystem::copy_file(fixtures + "/emk__pstsdk__sample1.pst", brokenAttachment);
    std::filesystem::copy_file(fixtures + "/HiraokaHyperTools__pst_to_msg__unicodeAttachmentFilename.pst", sound);
    plantMessageFault(brokenMessage, "FolderWithSingleMessage");
    const PlantedAttachment planted = plantAttachmentFault(brokenAttachment, "Sample1");
    const std::string brokenMessageSha = testmail::sha256File(brokenMessage);

    setenv("PELLICOR_REPORT_PW", "Very Secret 42", 1);
    int status = -1;
    const std::string out = runShell(q(kCli) + " run --target " + q(dir / "out") +
                                         " --attachments archive-backup --password-env PELLICOR_REPORT_PW"
                                         " --exclude-duplicates --exclude-junk --exclude-folders 'Nowhere\\Here, Archive'"
                                         " --exclude-folders Old --report " + q(dir / "report.json") + " " +
                                         q(brokenMessage) + " " + q(brokenAttachment) + " " + q(sound) + " 2>&1",
                                     &status);
    EXPECT_EQ(status, 1) << out;
    // Written by renaming into place: nothing else is left in its folder.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in", "out", "report.json"}));
    std::string text;
    {
        std::ifstream in(dir / "report.json");
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(text.find("Very Secret"), std::string::npos) << "the password must never be written";

    const json report = json::parse(text);
    EXPECT_EQ(report.at("report"), "pellicor-run");
    EXPECT_EQ(report.at("version"), 1);
    EXPECT_EQ(report.at("outcome"), "completed with problems");
    EXPECT_EQ(report.at("exitStatus"), 1);
    const json& options = report.at("options");
    EXPECT_EQ(options.at("target"), dir / "out");
    EXPECT_EQ(options.at("attachments"), "archive-backup");
    EXPECT_EQ(options.at("archiveEncrypted"), true);
    EXPECT_EQ(options.at("excludeDuplicates"), true);
    EXPECT_EQ(options.at("excludeDeletedItems"), false);
    EXPECT_EQ(options.at("excludeJunk"), true);
    EXPECT_EQ(options.at("excludeFolders"), (std::vector<std::string>{"Nowhere\\Here", "Archive", "Old"}));
    EXPECT_EQ(options.at("jobs"), 1);

    const json& sources = report.at("sources");
    ASSERT_EQ(sources.size(), 3u);
    for (const auto& s : sources) {
        const std::string path = s.at("path");
        EXPECT_EQ(s.at("started"), true);
        EXPECT_EQ(s.at("opened"), true);
        EXPECT_EQ(s.at("size"), sizeOf(path));
        EXPECT_EQ(s.at("sha256"), testmail::sha256File(path));
        const std::string newFile = dir / ("out/" + std::filesystem::path(path).filename().string());
        EXPECT_EQ(s.at("newFile").at("path"), newFile);
        EXPECT_EQ(s.at("newFile").at("size"), sizeOf(newFile));
        // The backup tree is named when something was saved there; else there is none.
        const std::string tree = dir / ("out/" + std::filesystem::path(path).stem().string());
        if (std::filesystem::exists(tree)) EXPECT_EQ(s.at("backupFolder"), tree);
        else EXPECT_TRUE(s.at("backupFolder").is_null()) << s.dump();
        EXPECT_EQ(std::filesystem::exists(tree), s.at("attachments").at("backedUp").get<int>() > 0) << s.dump();
        for (const auto& f : s.at("failures")) {
            EXPECT_EQ(f.at("source"), path);
            EXPECT_FALSE(f.at("why").get<std::string>().empty()) << f.dump();
            // Each failure was a red line in the log too.
            EXPECT_NE(out.find(f.at("why").get<std::string>()), std::string::npos) << f.dump() << "\n" << out;
        }
    }
    EXPECT_EQ(sources[0].at("sha256"), brokenMessageSha);  // taken before the run, and the source is unchanged

    // The damaged message: opened lazily, so it fails as its copy is made.
    const json& first = sources[0];
    EXPECT_EQ(first.at("items").at("copied"), 5);
    EXPECT_EQ(first.at("items").at("failed"), 1);
    ASSERT_EQ(first.at("failures").size(), 1u) << first.dump(2);
    const json& message = first.at("failures")[0];
    EXPECT_EQ(message.at("folder"), "FolderWithSingleMessage");
    EXPECT_EQ(message.at("what"), "copy item");
    EXPECT_EQ(message.at("item").at("index"), 1);
    EXPECT_TRUE(message.at("attachment").is_null());

    // The damaged attachment: folder, item subject and index, attachment name.
    const json& second = sources[1];
    ASSERT_GE(second.at("failures").size(), 1u) << second.dump(2);
    const json& attachment = second.at("failures")[0];
    EXPECT_EQ(attachment.at("folder"), "Sample1");
    EXPECT_EQ(attachment.at("item").at("subject"), planted.subject);
    EXPECT_EQ(attachment.at("item").at("index"), 1);
    // Unreadable, so a note takes its place in the copy rather than the
    // damaged attachment being kept.
    EXPECT_EQ(attachment.at("what"), "read attachment");
    EXPECT_EQ(attachment.at("attachment"), planted.name);
    EXPECT_EQ(second.at("attachments").at("keptBecauseFailed"), 0);
    EXPECT_GE(second.at("attachments").at("problems"), 1);

    const json& third = sources[2];
    EXPECT_EQ(third.at("items").at("copied"), 1);
    EXPECT_EQ(third.at("attachments").at("archived"), 3);
    EXPECT_EQ(third.at("attachments").at("backedUp"), 3);
    EXPECT_EQ(third.at("failures").size(), 0u);
    // The summary on screen tells the same figures.
    EXPECT_NE(out.find("Attachments removed: 0, archived: 3, backed up: 3, kept because they failed: 0"),
              std::string::npos) << out;
}

TEST(CliReport, WrittenAfterAStopWithTheSourcesNotStarted)
{
    testmail::ScratchDir dir;
    const std::string big = dir / "big.pst";
    int status = -1;
    runShell(q(kCli) + " sample " + q(big) + " --folders 3 --messages 1500 --seed 5 >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    std::filesystem::copy_file(big, dir / "later.pst");
    const std::string target = dir / "out";
    const std::string reportPath = dir / "stopped.json";
    const std::string later = dir / "later.pst";
    const testmail::InterruptedRun r = testmail::runAndInterruptAt(
        {kCli, "run", "--target", target, "--report", reportPath, big, later}, "Process Start Folder");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 130) << r.out;
    const json report = readJson(reportPath);
    EXPECT_EQ(report.at("outcome"), "stopped");
    EXPECT_EQ(report.at("exitStatus"), 130);
    ASSERT_EQ(report.at("sources").size(), 2u);
    EXPECT_EQ(report.at("sources")[0].at("started"), true);
    EXPECT_LT(report.at("sources")[0].at("items").at("copied").get<int>(), 4500);
    EXPECT_EQ(report.at("sources")[1].at("started"), false);
    EXPECT_EQ(report.at("sources")[1].at("size"), sizeOf(later));
    EXPECT_FALSE(report.at("sources")[1].contains("newFile"));
}

// A source that does not open as a PST, also one whose names the jobs
// settled beforehand, gets nothing in the target, and is told as not
// treated, without sizes, in the summary and the report.
TEST(CliReport, ASourceThatIsNoPstIsNotTreatedAndGetsNothingInTheTarget)
{
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        testmail::ScratchDir dir;
        const std::string good = dir / "good.pst";
        int status = -1;
        runShell(q(kCli) + " sample " + q(good) + " --folders 1 --messages 5 --seed 3 >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        const std::string bad = dir / "notes.pst";
        { std::ofstream(bad) << "ten bytes\n"; }
        const std::string target = dir / "out";
        const std::string out = runShell(q(kCli) + " run --jobs " + jobs + " --target " + q(target) + " --report " +
                                             q(dir / "report.json") + " " + q(bad) + " " + q(good) + " 2>&1",
                                         &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_FALSE(std::filesystem::exists(target + "/notes.pst"));
        EXPECT_FALSE(std::filesystem::exists(target + "/notes"));
        EXPECT_NE(out.find("Summary of " + bad + "\n    Not treated: the source could not be opened as a PST.\n"
                           "    No new file was made.\n  Summary of " + good),
                  std::string::npos)
            << out;
        const json report = readJson(dir / "report.json");
        const json& s = report.at("sources")[0];
        EXPECT_EQ(s.at("outcome"), "not treated");
        EXPECT_EQ(s.at("opened"), false);
        EXPECT_TRUE(s.at("newFile").is_null());
        EXPECT_TRUE(s.at("backupFolder").is_null());
        EXPECT_EQ(report.at("sources")[1].at("outcome"), "completed");
        EXPECT_EQ(report.at("sources")[1].at("newFile").at("complete"), true);
    }
}

TEST(CliJobs, SourcesOfTheSameNameGetSettledNamesAndTheirOwnBlocks)
{
    testmail::ScratchDir dir;
    // Three sources called box.pst and one called box1.pst, each with its own content.
    const std::vector<std::string> folders = {"a", "b", "c", "d"};
    std::vector<std::string> sources;
    for (size_t i = 0; i < folders.size(); ++i) {
        std::filesystem::create_directories(dir / folders[i]);
        const std::string path = dir / (folders[i] + (i == 3 ? "/box1.pst" : "/box.pst"));
        const std::string subject = "from " + folders[i];
        testmail::writeMailbox(path, {}, {testmail::Folder{"Inbox", "IPF.Note",
                                                           {testmail::Message{subject, "", {testmail::Attachment{folders[i] + ".txt", subject, false, false}}}},
                                                           {}}});
        sources.push_back(path);
    }
    std::string args;
    for (const auto& s : sources) args += " " + q(s);
    // Twice, so that different timings give the same names.
    for (int round = 0; round < 2; ++round) {
        const std::string target = dir / ("out" + std::to_string(round));
        int status = -1;
        const std::string out = runShell(q(kCli) + " run --jobs 2 --target " + q(target) + " --report " +
                                             q(target + ".json") + args + " 2>&1",
                                         &status);
        ASSERT_EQ(status, 0) << out;
        // New files and backup trees by list position, whatever finished first.
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"box.pst", "box"}, {"box1.pst", "box1"}, {"box2.pst", "box2"}, {"box11.pst", "box11"}};
        const json report = readJson(target + ".json");
        ASSERT_EQ(report.at("sources").size(), 4u);
        for (size_t i = 0; i < expected.size(); ++i) {
            const json& s = report.at("sources")[i];
            EXPECT_EQ(s.at("path"), sources[i]);
            EXPECT_EQ(s.at("newFile").at("path"), target + "/" + expected[i].first) << i;
            EXPECT_EQ(s.at("backupFolder"), target + "/" + expected[i].second) << i;
            // The new file holds its own source's item, the backup tree its own attachment.
            auto reader = pst::PstReader::open(target + "/" + expected[i].first);
            auto inbox = reader->folder(folderNid(*reader, "Inbox"));
            EXPECT_EQ(reader->message(inbox.messageNids().at(0))->subject(), "from " + folders[i]);
            EXPECT_TRUE(std::filesystem::exists(target + "/" + expected[i].second + "/Inbox/" + folders[i] + ".txt"))
                << i;
        }
        // Each source's log is one block from its start line to the next
        // one: the sources have the same folders, so lines of two sources
        // mixed into one block would show a folder line twice.
        std::vector<std::vector<std::string>> blocks;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line) && line.rfind("Process completed", 0) != 0) {
            if (line.rfind("Start Process : ", 0) == 0) blocks.emplace_back();
            if (!line.empty() && !blocks.empty()) blocks.back().push_back(line);
        }
        ASSERT_EQ(blocks.size(), 4u) << out;
        for (auto& block : blocks) {
            EXPECT_GE(block.size(), 3u) << out;  // start line, Inbox start and end
            std::sort(block.begin(), block.end());
            EXPECT_EQ(std::adjacent_find(block.begin(), block.end()), block.end()) << out;
        }
        EXPECT_NE(out.find("New file: " + target + "/box11.pst"), std::string::npos) << out;
    }
}

namespace {

// A real PST followed by a long hole: its digest takes a while to read,
// while the run itself reads only the PST at the front.
std::string writeSlowToDigest(const std::string& path)
{
    std::filesystem::copy_file(test_support::FixturePath("emk__pstsdk__sample1.pst"), path);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + (512ull << 20));
    return path;
}

std::string digestOf(const std::string& path)
{
    std::string error;
    const std::string digest = engine::Sha256OfFile(*pst::openReadOnlyFile(path), {}, error);
    if (digest.empty()) throw std::runtime_error(error);
    return digest;
}

std::vector<std::string> topFolderNames(const std::string& path)
{
    auto reader = pst::PstReader::open(path);
    std::vector<std::string> names;
    for (uint32_t nid : reader->folder(reader->ipmSubtreeNid()).subfolderNids())
        names.push_back(reader->folder(nid).name());
    return names;
}

struct DigestedRun {
    testmail::InterruptedRun run;
    json report;
    std::string slow;        // the source whose digest is read while act runs
    std::string slowDigest;  // its digest before the run
};

// Runs a small source, then one slow to digest, and calls act on the slow
// one's path once the program holds it open to take its digest.
DigestedRun runActingDuringTheDigest(const testmail::ScratchDir& dir, const std::function<void(pid_t, const std::string&)>& act)
{
    DigestedRun r;
    const std::string first = dir / "first.pst";
    std::filesystem::copy_file(test_support::FixturePath("HiraokaHyperTools__pst_to_msg__unicodeAttachmentFilename.pst"),
                               first);
    r.slow = writeSlowToDigest(dir / "slow.pst");
    r.slowDigest = digestOf(r.slow);
    const std::string reportPath = dir / "report.json";
    r.run = testmail::runAndActWhileOpen({kCli, "run", "--target", dir / "out", "--report", reportPath, first, r.slow},
                                         "Start Process : ", r.slow, [&](pid_t pid) { act(pid, r.slow); });
    r.report = readJson(reportPath);
    return r;
}

} // namespace

// The digest in the report is of the bytes the run copied: taken from the
// same open file, and given up when that file changed during the run.
TEST(CliReport, TheDigestIsOfTheFileCopiedEvenWhenItsPathIsSwappedOrItChanges)
{
    if (!std::filesystem::exists(kFixture)) GTEST_SKIP() << "no fixtures";
    {
        SCOPED_TRACE("another file renamed over the source while its digest is taken");
        testmail::ScratchDir dir;
        const std::string other = dir / "other.pst";
        std::filesystem::copy_file(kFixture, other);
        const DigestedRun r = runActingDuringTheDigest(
            dir, [&](pid_t, const std::string& slow) { std::filesystem::rename(other, slow); });
        EXPECT_EQ(r.run.status, 0) << r.run.out;
        const json& s = r.report.at("sources").at(1);
        EXPECT_EQ(s.at("sha256"), r.slowDigest) << s.dump(2);
        // What was digested is what was copied: the first file, not the one
        // its name holds now.
        const auto digested = topFolderNames(test_support::FixturePath("emk__pstsdk__sample1.pst"));
        ASSERT_NE(topFolderNames(r.slow), digested);
        EXPECT_EQ(topFolderNames(s.at("newFile").at("path")), digested) << r.run.out;
    }
    {
        SCOPED_TRACE("the source written to in place while its digest is taken");
        testmail::ScratchDir dir;
        const DigestedRun r = runActingDuringTheDigest(dir, [](pid_t, const std::string& slow) {
            std::fstream f(slow, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(-1, std::ios::end);
            f.put('x');
        });
        EXPECT_EQ(r.run.status, 0) << r.run.out;
        const json& s = r.report.at("sources").at(1);
        EXPECT_TRUE(s.at("sha256").is_null()) << s.dump(2);
        EXPECT_NE(s.value("sha256Error", "").find("changed"), std::string::npos) << s.dump(2);
        // The first source is untouched and keeps its digest.
        EXPECT_EQ(r.report.at("sources").at(0).at("sha256"), digestOf(dir / "first.pst"));
    }
}

// A stop asked while a source's digest is taken ends the digest there, as
// it ends every other step: the source is not started and has no digest.
TEST(CliReport, AStopDuringADigestEndsItAndTheSourceIsNotStarted)
{
    if (!std::filesystem::exists(kFixture)) GTEST_SKIP() << "no fixtures";
    testmail::ScratchDir dir;
    const DigestedRun r = runActingDuringTheDigest(dir, [](pid_t pid, const std::string&) { kill(pid, SIGINT); });
    ASSERT_TRUE(r.run.exited);
    EXPECT_EQ(r.run.status, 130) << r.run.out;
    EXPECT_EQ(r.report.at("outcome"), "stopped");
    const json& s = r.report.at("sources").at(1);
    EXPECT_EQ(s.at("started"), false) << s.dump(2);
    EXPECT_TRUE(s.at("sha256").is_null()) << s.dump(2);
    EXPECT_EQ(s.at("sha256Error"), engine::kDigestStopped);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/slow.pst"));
}

// A report replaces only an earlier report: a path that is a source (under
// any name), a new file or backup folder of the run, a folder, a link or any
// other file is refused before the run makes anything.
TEST(CliReport, RefusedBeforeTheRunWhereItWouldReplaceAnythingButAnEarlierReport)
{
    if (!std::filesystem::exists(kFixture)) GTEST_SKIP() << "no fixtures";
    const std::string small = test_support::FixturePath("HiraokaHyperTools__pst_to_msg__unicodeAttachmentFilename.pst");
    struct Case {
        std::string reportPath;  // in the scratch folder
        std::string why;         // in the message
        std::string about;       // the source the message names, when it names one
        std::function<void(const testmail::ScratchDir&)> prepare;
    };
    auto writeText = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    const std::vector<Case> cases = {
        {"a/box.pst", "is the source", "a/box.pst", {}},
        {"hard.json", "is the source", "a/box.pst",
         [](const auto& d) { std::filesystem::create_hard_link(d / "a/box.pst", d / "hard.json"); }},
        {"soft.json", "is the source", "a/box.pst",
         [](const auto& d) { std::filesystem::create_symlink(d / "a/box.pst", d / "soft.json"); }},
        {"out/box.pst", "is where the new file of", "a/box.pst", {}},
        {"out/box", "is where the backup folder of", "a/box.pst", {}},
        // The second source of the same name, and names numbered past a taken one.
        {"out/box1.pst", "is where the new file of", "b/box.pst", {}},
        {"out/box2.pst", "is where the new file of", "b/box.pst",
         [&](const auto& d) { writeText(d / "out/box1.pst", "taken"); }},
        {"out", "is a folder", "", {}},
        {"notes.txt", "exists and is not a report of a run", "",
         [&](const auto& d) { writeText(d / "notes.txt", "my notes"); }},
        {"other.json", "exists and is not a report of a run", "",
         [&](const auto& d) { writeText(d / "other.json", "{\"report\": \"something else\"}"); }},
        {"dangling.json", "is a link", "",
         [](const auto& d) { std::filesystem::create_symlink(d / "nowhere", d / "dangling.json"); }},
        {"fifo.json", "is not a regular file", "",
         [](const auto& d) { ASSERT_EQ(mkfifo((d / "fifo.json").c_str(), 0600), 0); }},
        {"missing/report.json", "cannot be written there", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reportPath);
        testmail::ScratchDir dir;
        for (const char* folder : {"a", "b", "out"}) std::filesystem::create_directory(dir / folder);
        std::filesystem::copy_file(small, dir / "a/box.pst");
        std::filesystem::copy_file(kFixture, dir / "b/box.pst");
        if (c.prepare) c.prepare(dir);
        // What is at the report's path before, to see that it is left alone.
        std::error_code ec;
        const auto before = std::filesystem::symlink_status(dir / c.reportPath, ec).type();
        // Read only from a file: a FIFO would wait, a folder throws.
        auto text = [&] {
            return before == std::filesystem::file_type::regular ? test_support::FileText(dir / c.reportPath) : "";
        };
        const std::string textBefore = text();
        std::vector<std::string> outBefore;
        for (const auto& e : std::filesystem::directory_iterator(dir / "out")) outBefore.push_back(e.path().filename());

        const test_support::ProcessResult r = test_support::Run(
            {kCli, "run", "--target", dir / "out", "--report", dir / c.reportPath, dir / "a/box.pst", dir / "b/box.pst"},
            test_support::ErrorIntoOutput());
        EXPECT_EQ(r.exitCode, 2) << r.out;
        const std::string named = c.about.empty() ? "" : " " + dir / c.about;
        EXPECT_NE(r.out.find("the report file " + dir / c.reportPath + " " + c.why + named), std::string::npos) << r.out;
        EXPECT_EQ(std::filesystem::symlink_status(dir / c.reportPath, ec).type(), before);
        EXPECT_EQ(text(), textBefore);
        std::vector<std::string> outAfter;
        for (const auto& e : std::filesystem::directory_iterator(dir / "out")) outAfter.push_back(e.path().filename());
        EXPECT_EQ(outAfter, outBefore) << "nothing is made before the report's path is refused";
        EXPECT_EQ(testmail::sha256File(dir / "a/box.pst"), testmail::sha256File(small));
    }
}

// An earlier report is replaced; a file put at the report's path during the
// run is not, and the run says so.
TEST(CliReport, ReplacesAnEarlierReportButNothingPutThereDuringTheRun)
{
    if (!std::filesystem::exists(kFixture)) GTEST_SKIP() << "no fixtures";
    testmail::ScratchDir dir;
    const std::string source = dir / "box.pst";
    std::filesystem::copy_file(test_support::FixturePath("HiraokaHyperTools__pst_to_msg__unicodeAttachmentFilename.pst"),
                               source);
    const std::string reportPath = dir / "report.json";
    auto run = [&](const std::string& target) {
        return test_support::Run({kCli, "run", "--target", target, "--report", reportPath, source},
                                 test_support::ErrorIntoOutput());
    };
    const test_support::ProcessResult first = run(dir / "out1");
    ASSERT_EQ(first.exitCode, 0) << first.out;
    ASSERT_TRUE(engine::IsRunReport(reportPath));
    const test_support::ProcessResult second = run(dir / "out2");
    EXPECT_EQ(second.exitCode, 0) << second.out;
    EXPECT_EQ(readJson(reportPath).at("options").at("target"), dir / "out2");

    // The second source, slow to digest, leaves the run a while to go after
    // the first source's start.
    const testmail::InterruptedRun third = testmail::runAndActWhen(
        {kCli, "run", "--target", dir / "out3", "--report", reportPath, source, writeSlowToDigest(dir / "slow.pst")},
        [](const std::string& out, pid_t) { return out.find("Start Process : ") != std::string::npos; },
        [&](pid_t) {
            std::filesystem::remove(reportPath);
            std::ofstream(reportPath) << "precious";
        });
    EXPECT_EQ(third.status, 1) << third.out;
    EXPECT_NE(third.out.find("the report could not be written: the report file " + reportPath +
                             " exists and is not a report of a run"),
              std::string::npos)
        << third.out;
    EXPECT_EQ(test_support::FileText(reportPath), "precious");
}
