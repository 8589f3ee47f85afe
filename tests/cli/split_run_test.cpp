// pellicor-cli run --split-size / --split-by year: every part a whole PST
// that the independent readers and the strict check take, no part past the
// size (but one holding a single larger item, told in red), every item in
// exactly one part, in its folder, its year's part by the date rule of
// --older-than; names taken in the target are passed over, never replaced;
// a size below an empty PST file is refused; a full disk or a stop leaves
// the parts made so far whole, named and reported, and no hidden file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "tests/cli/interrupted_run.h"
#include "tests/engine/test_mailbox.h"
#include "tests/support/file_text.h"

using namespace testmail;

namespace {

const std::string kCli = PELLICOR_CLI;
const std::string kExtractor = std::string(PELLICOR_SOURCE_DIR) + "/tests/pst/messaging/read_with_pst_extractor.js";
const std::string kNodeModules = std::string(PELLICOR_SOURCE_DIR) + "/tests/npm/node_modules";
constexpr uint64_t kPartSize = 600 * 1024;

std::string q(const std::string& s) { return test_support::ShellQuote(s); }

uint64_t fileTime(int year, int month)
{
    // Seconds from 1601 to 1970, then the first of the month at noon, roughly.
    const int64_t days = (year - 1970) * 365 + (year - 1969) / 4 + (month - 1) * 30;
    return static_cast<uint64_t>((11644473600LL + days * 86400 + 43200) * 10000000LL);
}

// Bytes that do not compress, so that an archive is as large as its attachment.
std::string noise(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

Message item(const std::string& subject, size_t attachmentBytes, uint64_t when, unsigned seed)
{
    Message m{subject, "<" + subject + "@example.org>", {}};
    if (attachmentBytes) m.attachments.push_back({subject + ".bin", noise(attachmentBytes, seed)});
    m.deliveryTime = when;
    return m;
}

// Inbox (with a sub-folder), a calendar and an empty folder; items of
// 2019, 2020 and without a date; one item larger than the part size.
void writeSplitMailbox(const std::string& path)
{
    Folder inbox{"Inbox", "IPF.Note", {}, {}};
    for (int i = 0; i < 10; ++i)
        inbox.messages.push_back(item("y2019-inbox-" + std::to_string(i), 90000, fileTime(2019, 1 + i), i));
    inbox.messages.push_back(item("y2020-big", 800000, fileTime(2020, 5), 99));
    Folder sub{"Newsletters", "IPF.Note", {}, {}};
    for (int i = 0; i < 6; ++i)
        sub.messages.push_back(item("y2020-news-" + std::to_string(i), 70000, fileTime(2020, 1 + i), 20 + i));
    inbox.children.push_back(sub);
    Folder calendar{"Calendar", "IPF.Appointment", {}, {}};
    for (int i = 0; i < 4; ++i) calendar.messages.push_back(item("nodate-cal-" + std::to_string(i), 50000, 0, 40 + i));
    Folder empty{"Empty", "IPF.Note", {}, {}};
    writeMailbox(path, {}, {inbox, calendar, empty});
}

struct Seen {
    std::string folder, subject;
    bool operator<(const Seen& o) const { return std::tie(folder, subject) < std::tie(o.folder, o.subject); }
    bool operator==(const Seen& o) const = default;
};

// What pst-extractor reads in a file: its items, by folder, checked to be
// read without a word on its error stream.
std::vector<Seen> readWithExtractor(const std::string& file)
{
    const test_support::ProcessResult r = test_support::Run({"node", kExtractor, kNodeModules, file});
    EXPECT_EQ(r.exitCode, 0) << file << ":\n" << r.err;
    EXPECT_EQ(r.err, "") << file;
    std::vector<Seen> seen;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("M ", 0) != 0) continue;
        // "M <folder path> <subject> recipients=...": the test's subjects hold no blank.
        const size_t end = line.find(" recipients=");
        const size_t space = line.rfind(' ', end - 1);
        const std::string folder = line.substr(2, space - 2);
        if (folder.find('>') != std::string::npos) continue;  // an embedded message
        seen.push_back({folder, line.substr(space + 1, end - space - 1)});
    }
    return seen;
}

// Each part passes the strict check, pffinfo and readpst with no warning.
void expectReadersAccept(const std::string& file)
{
    int status = -1;
    std::string text = runShell(q(kCli) + " verify --strict " + q(file) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << file << ":\n" << text;
    EXPECT_NE(text.find("valid (0 warnings)"), std::string::npos) << text;
    text = runShell("pffinfo " + q(file) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << file;
    EXPECT_EQ(text.find("warning"), std::string::npos) << text;
    const std::string exportDir = file + ".readpst";
    std::filesystem::create_directories(exportDir);
    text = runShell("readpst -q -o " + q(exportDir) + " " + q(file) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << file << ":\n" << text;
    EXPECT_EQ(text, "") << file;
    std::filesystem::remove_all(exportDir);
}

std::vector<std::string> pstFilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".pst") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Names in the folder that start with a dot: hidden files a run left.
std::vector<std::string> hiddenIn(const std::string& folder)
{
    std::vector<std::string> hidden;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().front() == '.') hidden.push_back(e.path().filename().string());
    return hidden;
}

struct CliRun {
    int status = -1;
    std::string out;
};

CliRun runCli(const std::string& args)
{
    CliRun r;
    r.out = runShell(q(kCli) + " run " + args + " 2>&1", &r.status);
    return r;
}

class SplitRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = scratch.path() + "/box.pst";
        target = scratch.path() + "/out";
        std::filesystem::create_directories(target);
        writeSplitMailbox(source);
        sourceItems = readWithExtractor(source);
        ASSERT_EQ(sourceItems.size(), 21u);
    }
    ScratchDir scratch;
    std::string source, target;
    std::vector<Seen> sourceItems;
};

TEST_F(SplitRun, BySizeEveryPartStaysUnderTheSizeAndTheReadersTakeIt)
{
    const CliRun r = runCli("--target " + q(target) + " --attachments archive --split-size 600K --report " +
                         q(scratch.path() + "/report.json") + " " + q(source));
    // The item larger than the part size is a problem of the run, told in red.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Item \"y2020-big\" in folder Inbox: it is larger than the part size (600 KiB), so it is alone in "),
              std::string::npos)
        << r.out;
    const std::vector<std::string> parts = pstFilesIn(target);
    ASSERT_GE(parts.size(), 4u) << r.out;
    EXPECT_EQ(parts.front(), "box (2).pst");  // sorted: "box (2)" < ... < "box.pst"
    EXPECT_EQ(parts.back(), "box.pst");
    std::vector<Seen> all;
    uint64_t largest = 0, oversized = 0;
    for (const std::string& name : parts) {
        const std::string file = target + "/" + name;
        const uint64_t size = std::filesystem::file_size(file);
        const std::vector<Seen> items = readWithExtractor(file);
        const bool holdsBig = std::any_of(items.begin(), items.end(), [](const Seen& s) { return s.subject == "y2020-big"; });
        if (holdsBig) {
            ++oversized;
            EXPECT_EQ(items.size(), 1u) << name << " holds more than the item larger than the part size";
        } else {
            EXPECT_LE(size, kPartSize) << name;
            largest = std::max(largest, size);
        }
        expectReadersAccept(file);
        EXPECT_NE(r.out.find(file + ": "), std::string::npos) << "the summary lists " << name << ":\n" << r.out;
        all.insert(all.end(), items.begin(), items.end());
    }
    EXPECT_EQ(oversized, 1u);
    // The parts come close to the size: at most one allocation interval under it.
    EXPECT_GT(largest + 253952, kPartSize);
    // Every item exactly once, in its own folder.
    std::multiset<Seen> got(all.begin(), all.end()), want(sourceItems.begin(), sourceItems.end());
    EXPECT_EQ(got, want);
    // One backup tree, named after the first part; none for the others.
    EXPECT_FALSE(std::filesystem::exists(target + "/box (2)"));
    const std::string report = test_support::FileText(scratch.path() + "/report.json");
    for (const std::string& name : parts) EXPECT_NE(report.find(name), std::string::npos) << report;
    EXPECT_NE(report.find("\"largerThanPartSize\": true"), std::string::npos);
    EXPECT_EQ(hiddenIn(target), std::vector<std::string>{});
}

TEST_F(SplitRun, ThePlanShowsThePartsTheRunMakesWithTheirSizes)
{
    for (const std::string options : {"--attachments archive --split-size 600K",
                                      "--attachments archive --split-by year --split-size 700K",
                                      "--split-by year"}) {
        SCOPED_TRACE(options);
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        int status = -1;
        const std::string plan = runShell(q(kCli) + " inspect --plan --json " + options + " " + q(source), &status);
        ASSERT_EQ(status, 0) << plan;
        const nlohmann::json parts = nlohmann::json::parse(plan)["sources"][0]["parts"];
        const CliRun r = runCli("--target " + q(target) + " " + options + " " + q(source));
        ASSERT_LE(r.status, 1) << r.out;
        EXPECT_EQ(parts.size(), pstFilesIn(target).size()) << plan << "\n" << r.out;
        for (const auto& p : parts) {
            const std::string file = target + "/" + p["file_name"].get<std::string>();
            ASSERT_TRUE(std::filesystem::exists(file)) << file << "\n" << r.out;
            const double real = static_cast<double>(std::filesystem::file_size(file));
            const double estimated = p["estimated_size"].get<double>();
            EXPECT_NEAR(estimated, real, real * 0.1) << file;
        }
    }
}

TEST_F(SplitRun, EachPartIsRestoredOnItsOwnFromTheOneBackupTree)
{
    const CliRun r = runCli("--target " + q(target) + " --attachments remove-note --split-by year " + q(source));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> parts = pstFilesIn(target);
    ASSERT_EQ(parts.size(), 3u) << r.out;
    // The notes of every part name files in the source's one backup tree.
    EXPECT_TRUE(std::filesystem::is_directory(target + "/box"));
    const std::string restored = scratch.path() + "/restored";
    std::filesystem::create_directories(restored);
    for (const std::string& name : parts) {
        int status = -1;
        const std::string out =
            runShell(q(kCli) + " restore --target " + q(restored) + " " + q(target + "/" + name) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << name << ":\n" << out;
        const std::string back = restored + "/" + name;
        ASSERT_TRUE(std::filesystem::exists(back)) << out;
        expectReadersAccept(back);
        // Each restored item has its attachment again, with its bytes.
        const test_support::ProcessResult read = test_support::Run({"node", kExtractor, kNodeModules, back});
        EXPECT_EQ(read.out.find(".bin 0\n"), std::string::npos) << read.out;
        for (const Seen& s : readWithExtractor(back))
            EXPECT_NE(read.out.find("A " + s.folder + " " + s.subject + ".bin "), std::string::npos) << s.subject;
    }
}

TEST_F(SplitRun, ByYearEachItemGoesToItsYearsPartAndNoDateToItsOwn)
{
    struct Case {
        std::string options;
        std::set<std::string> files;
    };
    // The items without a delivery time are dated by their last
    // modification, which the writer of the test's mailbox set: now.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const std::string thisYear = std::to_string(utc.tm_year + 1900);
    const Case cases[] = {
        {"--split-by year", {"box 2019.pst", "box 2020.pst", "box " + thisYear + ".pst"}},
        // A year's part split by size as well.
        {"--split-by year --split-size 600K --attachments archive",
         {"box 2019.pst", "box 2019 (2).pst", "box 2020.pst", "box 2020 (2).pst", "box " + thisYear + ".pst"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        const CliRun r = runCli("--target " + q(target) + " " + c.options + " " + q(source));
        EXPECT_LE(r.status, 1) << r.out;
        std::set<std::string> files;
        std::vector<Seen> all;
        for (const std::string& name : pstFilesIn(target)) {
            files.insert(name);
            const std::string file = target + "/" + name;
            expectReadersAccept(file);
            const std::string year = name.find("2019") != std::string::npos   ? "y2019"
                                     : name.find("2020") != std::string::npos ? "y2020"
                                                                              : "nodate";
            if (year == "nodate") {
                EXPECT_NE(name.find(thisYear), std::string::npos) << name;
            }
            for (const Seen& s : readWithExtractor(file)) {
                EXPECT_EQ(s.subject.rfind(year, 0), 0u) << s.subject << " in " << name;
                all.push_back(s);
            }
        }
        for (const std::string& f : c.files) EXPECT_TRUE(files.count(f)) << f << " missing:\n" << r.out;
        std::multiset<Seen> got(all.begin(), all.end()), want(sourceItems.begin(), sourceItems.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(hiddenIn(target), std::vector<std::string>{});
    }
}

TEST_F(SplitRun, ANameTakenInTheTargetIsPassedOverAndKept)
{
    {
        std::ofstream taken(target + "/box (2).pst");
        taken << "not ours";
    }
    const CliRun r = runCli("--target " + q(target) + " --attachments archive --split-size 600K " + q(source));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(test_support::FileText(target + "/box (2).pst"), "not ours");
    EXPECT_TRUE(std::filesystem::exists(target + "/box.pst"));
    EXPECT_TRUE(std::filesystem::exists(target + "/box (3).pst")) << r.out;
    EXPECT_EQ(r.out.find("box (2).pst:"), std::string::npos) << r.out;
}

TEST_F(SplitRun, ASizeBelowAnEmptyPstFileIsRefused)
{
    for (const std::string size : {"100K", "264K", "0", "lots"}) {
        const CliRun r = runCli("--target " + q(target) + " --split-size " + size + " " + q(source));
        EXPECT_EQ(r.status, 2) << size << ": " << r.out;
        EXPECT_NE(r.out.find("--split-size"), std::string::npos) << r.out;
        EXPECT_EQ(pstFilesIn(target), std::vector<std::string>{}) << size;
    }
    const CliRun small = runCli("--target " + q(target) + " --split-size 100K " + q(source));
    EXPECT_NE(small.out.find("at least 265 KiB"), std::string::npos) << small.out;
    const CliRun by = runCli("--target " + q(target) + " --split-by month " + q(source));
    EXPECT_EQ(by.status, 2) << by.out;
}

TEST_F(SplitRun, AFullDiskInAPartLosesOnlyThatPartAndLeavesNoHiddenFile)
{
    // Each file may grow to 700 KiB: the parts of 600 KiB are written whole,
    // the one holding the item of 800 KB cannot be.
    int status = -1;
    // bash counts ulimit -f in KiB.
    const std::string out = runShell("bash -c " + q("ulimit -f 700; " + q(kCli) + " run --target " + q(target) +
                                                    " --attachments archive --split-size 600K " + q(source) + " 2>&1"),
                                     &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("could not be written"), std::string::npos) << out;
    const std::vector<std::string> parts = pstFilesIn(target);
    ASSERT_FALSE(parts.empty()) << out;
    std::vector<Seen> all;
    for (const std::string& name : parts) {
        const std::string file = target + "/" + name;
        EXPECT_LE(std::filesystem::file_size(file), kPartSize) << name;
        expectReadersAccept(file);
        const auto items = readWithExtractor(file);
        all.insert(all.end(), items.begin(), items.end());
    }
    // The items before the lost part are all there; nothing is there twice.
    std::set<Seen> unique(all.begin(), all.end());
    EXPECT_EQ(unique.size(), all.size());
    EXPECT_GE(all.size(), 10u) << out;
    EXPECT_EQ(hiddenIn(target), std::vector<std::string>{});
}

TEST_F(SplitRun, AStopAfterAPartLeavesThePartsMadeWholeAndReported)
{
    // Enough items after the first full part that the stop comes before the end.
    Folder inbox{"Inbox", "IPF.Note", {}, {}}, later{"Later", "IPF.Note", {}, {}};
    for (int i = 0; i < 8; ++i) inbox.messages.push_back(item("first-" + std::to_string(i), 90000, 0, i));
    for (int i = 0; i < 3000; ++i) later.messages.push_back(item("later-" + std::to_string(i), 3000, 0, 100 + i));
    std::filesystem::remove(source);
    writeMailbox(source, {}, {inbox, later});
    const std::string report = scratch.path() + "/report.json";
    const InterruptedRun r = runAndInterruptAt({kCli, "run", "--target", target, "--attachments", "archive",
                                                "--split-size", "600K", "--report", report, source},
                                               "the items that follow go into the next part");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 130) << r.out;
    const std::vector<std::string> parts = pstFilesIn(target);
    ASSERT_GE(parts.size(), 2u) << r.out;
    EXPECT_TRUE(std::filesystem::exists(target + "/box.pst"));
    size_t incomplete = 0;
    for (const std::string& name : parts) {
        expectReadersAccept(target + "/" + name);
        if (name.find("(incomplete)") != std::string::npos) ++incomplete;
    }
    // The part open at the stop, if one was, says so in its name.
    EXPECT_LE(incomplete, 1u) << r.out;
    EXPECT_NE(r.out.find("Stopped after "), std::string::npos) << r.out;
    const std::string text = test_support::FileText(report);
    for (const std::string& name : parts) EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_NE(text.find("\"outcome\": \"stopped\""), std::string::npos) << text;
    EXPECT_EQ(hiddenIn(target), std::vector<std::string>{});
}

} // namespace
