// The end-of-run words shared by both front ends, the destinations settled
// before sources run side by side, and the report document and its writing.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "engine/destination_plan.h"
#include "engine/file_digest.h"
#include "engine/run_report.h"
#include "engine/summary_text.h"
#include "tests/engine/test_mailbox.h"

namespace {

TEST(SummaryText, SizesAndTheShareSaved)
{
    struct Case {
        uint64_t before, after;
        const char* text;
    };
    const uint64_t MiB = 1 << 20;
    const Case cases[] = {
        {8598323, 1258291, "8.2 MiB \u2192 1.2 MiB, 85% smaller"},
        {MiB, MiB, "1.0 MiB \u2192 1.0 MiB, the same size"},
        {1000, 1, "1000 bytes \u2192 1 byte, 99% smaller"},   // rounded down, never overstated
        {100, 0, "100 bytes \u2192 0 bytes, 100% smaller"},
        {2048, 3072, "2 KiB \u2192 3 KiB, 50% larger"},
        {0, 5, "0 bytes \u2192 5 bytes, larger"},
        {5ull << 30, 1ull << 29, "5.0 GiB \u2192 512.0 MiB, 90% smaller"},
        {3ull << 40, 1ull << 40, "3.0 TiB \u2192 1.0 TiB, 66% smaller"},
        {UINT64_MAX, UINT64_MAX / 2, "16777216.0 TiB \u2192 8388608.0 TiB, 49% smaller"},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::text::FormatSizeChange(c.before, c.after), c.text);
}

TEST(SummaryText, OneBlockPerSourceInTheSameWords)
{
    engine::SourceSummary s;
    s.sourcePath = "/mail/a.pst";
    s.destinationPath = "/out/a.pst";
    s.opened = true;
    s.itemsCopied = 12, s.duplicatesSkipped = 3, s.itemsFailed = 1;
    s.attachmentsRemoved = 5, s.attachmentsArchived = 0, s.attachmentsBackedUp = 5, s.attachmentsKept = 2;
    s.sizeBefore = 8598323, s.sizeAfter = 1258291;
    EXPECT_EQ(engine::text::SourceSummaryLines(s, true),
              (std::vector<std::string>{"Summary of /mail/a.pst", "New file: /out/a.pst",
                                        "Items copied: 12, duplicates left out: 3, items failed: 1",
                                        "Attachments removed: 5, archived: 0, backed up: 5, kept because they failed: 2",
                                        "Size: 8.2 MiB \u2192 1.2 MiB, 85% smaller"}));
    // A stop cut it short: after how many of how many items, and its size
    // without a share saved.
    s.incomplete = true;
    s.itemsInSource = 400;
    s.destinationPath = "/out/a (incomplete).pst";
    EXPECT_EQ(engine::text::SourceSummaryLines(s, true),
              (std::vector<std::string>{"Summary of /mail/a.pst",
                                        "Stopped after 16 of 400 items: the new file holds only the items copied before the stop.",
                                        "New file (incomplete): /out/a (incomplete).pst",
                                        "Items copied: 12, duplicates left out: 3, items failed: 1",
                                        "Attachments removed: 5, archived: 0, backed up: 5, kept because they failed: 2",
                                        "Size: the source 8.2 MiB, the incomplete new file 1.2 MiB"}));
    s.incomplete = false;
    // Read through, but its new file failed as it was finished: the backups
    // already written are named.
    s.opened = false;
    s.foldersFailed = 2;
    s.backupFolder = "/out/a";
    s.failures.push_back({.what = engine::Failure::kWriteNewFile, .why = "No space left on device"});
    EXPECT_EQ(engine::text::SourceSummaryLines(s, false),
              (std::vector<std::string>{"Summary of /mail/a.pst",
                                        "Not finished: its new file could not be written.",
                                        "No new file was made. The backups already written for it are in /out/a.",
                                        "Items copied: 12, duplicates left out: 3, items failed: 1",
                                        "Attachments removed: 5, archived: 0, backed up: 5, kept because they failed: 2",
                                        "Folders that could not be read: 2"}));
    s.attachmentsBackedUp = 0;
    EXPECT_EQ(engine::text::SourceSummaryLines(s, false).at(2), "No new file was made.");
    // Not treated at all: nothing was made, so nothing is counted or measured.
    struct Case {
        const char* what;  // the failure noted, or "" for none
        const char* line;
    };
    const Case cases[] = {
        {engine::Failure::kOpenSource, "Not treated: the source could not be opened as a PST."},
        {engine::Failure::kCreateNewFile, "Not treated: its new file could not be created."},
        {"", "Not treated: the source or its new file could not be opened."},
    };
    for (const auto& c : cases) {
        engine::SourceSummary n;
        n.sourcePath = "/mail/b.pst";
        n.sizeBefore = 10;
        if (*c.what) n.failures.push_back({.what = c.what, .why = "why"});
        EXPECT_EQ(engine::text::SourceSummaryLines(n, false),
                  (std::vector<std::string>{"Summary of /mail/b.pst", c.line, "No new file was made."}));
    }
    engine::SourceSummary notStarted;
    notStarted.sourcePath = "/mail/c.pst";
    notStarted.started = false;
    EXPECT_EQ(engine::text::SourceSummaryLines(notStarted, false),
              (std::vector<std::string>{"Summary of /mail/c.pst", "Not started: the run was stopped before its turn."}));
}

TEST(DestinationPlan, SameNamesAreSettledInListOrder)
{
    testmail::ScratchDir dir;
    const std::string target = dir / "out";
    std::filesystem::create_directories(target);
    { std::ofstream(target + "/old.pst") << "there before"; }
    struct Case {
        std::string source, newFile, backup;
    };
    const Case cases[] = {
        {"/a/box.pst", "box.pst", "box"},
        {"/b/box.pst", "box1.pst", "box1"},       // the same name again
        {"/c/box1.pst", "box11.pst", "box11"},    // its own name was given away above
        {"/d/old.pst", "old1.pst", "old1"},       // a file in the target keeps its name
        {"/e/box.pst", "box2.pst", "box2"},
    };
    std::vector<std::string> sources;
    for (const auto& c : cases) sources.push_back(c.source);
    const auto plan = engine::PlanDestinations(target, sources);
    ASSERT_EQ(plan.size(), std::size(cases));
    for (size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].place.pstPath, target + "/" + cases[i].newFile) << cases[i].source;
        EXPECT_EQ(plan[i].place.backupRoot->path(), target + "/" + cases[i].backup) << cases[i].source;
    }
    // Planning claims the backup folders and makes no file.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(target)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST(RunReport, DocumentKeepsNoPasswordAndTellsEachFailure)
{
    engine::RunReportInput in;
    in.options.archivePassword = "hunter2";
    in.options.targetFolder = "/out";
    in.options.replaceByArchive = 1;
    in.attachmentMode = "archive";
    in.jobs = 3;
    in.exitStatus = 1;
    in.options.attachmentFilter.minSize = 2 << 20;
    in.options.attachmentFilter.skipTypes = {"ics", "vcf"};
    engine::ReportedSource started;
    started.path = "/in/a.pst";
    started.started = true;
    started.sha256 = std::string(64, 'a');
    started.summary.opened = true;
    started.summary.sizeBefore = 4096;
    started.summary.destinationPath = "/nonexistent/new.pst";
    started.summary.failures.push_back({.folderPath = "Inbox\\Sub", .itemSubject = "Hello \xff", .itemIndex = 7,
                                        .attachmentName = "r.pdf", .what = "save attachment", .why = "disk full"});
    started.summary.failures.push_back({.what = engine::Failure::kOpenSource, .why = "not a PST"});
    engine::ReportedSource waiting;
    waiting.path = "/in/b.pst";
    in.sources = {started, waiting};

    const std::string text = engine::RunReportJson(in);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    const auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc.at("outcome"), "completed with problems");
    EXPECT_EQ(doc.at("options").at("archiveEncrypted"), true);
    EXPECT_EQ(doc.at("options").at("jobs"), 3);
    const auto& filter = doc.at("options").at("filter");
    EXPECT_EQ(filter.at("minSize"), 2 << 20);
    EXPECT_TRUE(filter.at("olderThan").is_null());
    EXPECT_EQ(filter.at("skipTypes"), nlohmann::json({"ics", "vcf"}));
    EXPECT_TRUE(filter.at("onlyTypes").empty());
    const auto& a = doc.at("sources").at(0);
    EXPECT_EQ(a.at("size"), 4096);
    EXPECT_TRUE(a.at("newFile").is_null());  // not on disk
    const auto& f = a.at("failures").at(0);
    EXPECT_EQ(f.at("source"), "/in/a.pst");
    EXPECT_EQ(f.at("folder"), "Inbox\\Sub");
    EXPECT_EQ(f.at("item").at("subject"), "Hello \xef\xbf\xbd");  // bad UTF-8 replaced, not thrown on
    EXPECT_EQ(f.at("item").at("index"), 7);
    EXPECT_EQ(f.at("attachment"), "r.pdf");
    EXPECT_EQ(f.at("what"), "save attachment");
    EXPECT_EQ(f.at("why"), "disk full");
    const auto& g = a.at("failures").at(1);
    EXPECT_TRUE(g.at("item").is_null());
    EXPECT_TRUE(g.at("attachment").is_null());
    const auto& b = doc.at("sources").at(1);
    EXPECT_EQ(b.at("started"), false);
    EXPECT_FALSE(b.contains("failures"));

    in.stopped = true;
    EXPECT_EQ(nlohmann::json::parse(engine::RunReportJson(in)).at("outcome"), "stopped");
}

TEST(RunReport, WrittenWholeInPlaceOrNotAtAll)
{
    testmail::ScratchDir dir;
    const std::string path = dir / "report.json";
    { std::ofstream(path) << "old"; }
    std::string error;
    ASSERT_TRUE(engine::WriteFileInPlace(path, "{\"new\": true}\n", error)) << error;
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"new\": true}\n");
    auto entries = [&] {
        return std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator());
    };
    EXPECT_EQ(entries(), 1);  // no temporary file left
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IRGRP, 0u);  // as readable as any new file under the usual umask

    // A folder that does not exist: an error, and nothing made.
    EXPECT_FALSE(engine::WriteFileInPlace(dir / "missing/report.json", "x", error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    // A path taken by a folder: the rename fails and the temporary file goes.
    std::filesystem::create_directories(dir / "taken");
    { std::ofstream(dir / "taken/inside") << "x"; }
    EXPECT_FALSE(engine::WriteFileInPlace(dir / "taken", "x", error));
    EXPECT_EQ(entries(), 2);
}

// A file of a terabyte of zeros that counts the pieces read from it; its
// identity changes after `changeAfterReads` reads (0: never).
class CountingFile : public pst::RandomAccessFile {
public:
    explicit CountingFile(unsigned changeAfterReads = 0) : changeAfterReads_(changeAfterReads) {}
    uint64_t size() const override { return 1ull << 40; }
    void readAt(uint64_t, std::span<uint8_t> out, const char*) override
    {
        std::fill(out.begin(), out.end(), uint8_t{0});
        ++reads;
    }
    std::optional<pst::FileIdentity> identity() const override
    {
        pst::FileIdentity id{1, 2, size(), 3, 0};
        if (changeAfterReads_ && reads >= changeAfterReads_) id.modifiedNanoseconds = 1;
        return id;
    }
    unsigned reads = 0;

private:
    unsigned changeAfterReads_;
};

TEST(FileDigest, OfTheBytesReadEndedByAStopOrAChange)
{
    std::string error;
    auto abc = pst::memoryFile(pst::Bytes{'a', 'b', 'c'});
    EXPECT_EQ(engine::Sha256OfFile(*abc, {}, error), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(engine::Sha256OfFile(*pst::memoryFile({}), {}, error),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // A stop asked during the digest of a terabyte ends it at the next piece.
    CountingFile huge;
    unsigned asked = 0;
    EXPECT_EQ(engine::Sha256OfFile(huge, [&] { return ++asked > 3; }, error), "");
    EXPECT_EQ(error, engine::kDigestStopped);
    EXPECT_EQ(huge.reads, 3u);

    // Changed while it was read: the digest is of no one state of the file.
    struct FiveMiB : CountingFile {
        using CountingFile::CountingFile;
        uint64_t size() const override { return 5u << 20; }
    } changing(2);
    EXPECT_EQ(engine::Sha256OfFile(changing, {}, error), "");
    EXPECT_EQ(changing.reads, 5u);
    EXPECT_NE(error.find("changed"), std::string::npos) << error;
}

} // namespace
