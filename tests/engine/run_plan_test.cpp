// The plan before a run: its counts agree with what a real run does, its size
// estimate is within 10% of the file a real run writes (fixtures and a
// generated sample, every mode, with and without filters), it writes nothing,
// and `pellicor-cli inspect --plan` reports it as text and JSON and refuses
// bad values.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "engine/run_driver.h"
#include "engine/filter_values.h"
#include "engine/run_plan.h"
#include "tests/engine/recording_observer.h"
#include "mailstore/run_rules.h"
#include "pst/messaging/pst_reader.h"
#include "tests/engine/test_mailbox.h"
#include "tests/pst/check/pst_patcher.h"
#include "tests/support/fixtures.h"

namespace {

const std::string kCli = PELLICOR_CLI;
std::string q(const std::string& s) { return test_support::ShellQuote(s); }

struct Mode {
    const char* name;
    int32_t replaceByArchive, backupAttachments, leaveTextNote;
};
const Mode kModes[] = {{"remove", 0, 1, 0}, {"remove-note", 0, 1, 1}, {"archive", 1, 0, 0}, {"archive-backup", 1, 1, 0}};

engine::ProcessingOptions optionsFor(const Mode& mode, const std::string& target)
{
    engine::ProcessingOptions o;
    o.targetFolder = target;
    o.replaceByArchive = mode.replaceByArchive;
    o.backupAttachments = mode.backupAttachments;
    o.leaveTextNote = mode.leaveTextNote;
    return o;
}

std::vector<std::string> fixtureCopies(const testmail::ScratchDir& dir)
{
    std::vector<std::string> out;
    std::filesystem::create_directories(dir / "sources");
    for (const auto& e : std::filesystem::directory_iterator(test_support::FixturesDir())) {
        if (e.path().extension() != ".pst") continue;
        const std::string copy = dir / ("sources/" + e.path().filename().string());
        std::filesystem::copy_file(e.path(), copy);
        out.push_back(copy);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Plans and runs one source with the options; the plan must agree with the run.
void planAgainstRun(const std::string& source, engine::ProcessingOptions options, const std::string& label)
{
    SCOPED_TRACE(label + ": " + source);
    std::filesystem::create_directories(options.targetFolder);
    const auto before = std::filesystem::last_write_time(source);
    const engine::SourcePlan plan = engine::PlanSource(source, options);
    EXPECT_EQ(std::filesystem::last_write_time(source), before);
    EXPECT_TRUE(std::filesystem::is_empty(options.targetFolder)) << "the plan wrote something";

    testmail::RecordingObserver obs;
    engine::RunDriver driver(obs);
    ASSERT_TRUE(driver.start({source}, options));
    driver.wait();
    const engine::RunSummary summary = driver.summary();
    ASSERT_EQ(summary.sources.size(), 1u);
    const engine::SourceSummary& run = summary.sources[0];
    ASSERT_EQ(plan.opened, run.opened);
    if (!plan.opened) return;
    EXPECT_EQ(plan.totals.itemsCopied, run.itemsCopied + run.itemsFailed);
    EXPECT_EQ(plan.totals.duplicatesLeftOut, run.duplicatesSkipped);
    EXPECT_EQ(plan.totals.attachmentsTreated, run.attachmentsRemoved + run.attachmentsArchived + run.attachmentsFailed);
    ASSERT_GT(run.sizeAfter, 0u);
    int status = -1;
    const std::string verified = testmail::runShell(q(kCli) + " verify --strict " + q(run.destinationPath) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << verified;
    const double error = (static_cast<double>(plan.estimatedSize) - static_cast<double>(run.sizeAfter)) /
                         static_cast<double>(run.sizeAfter);
    EXPECT_LE(std::fabs(error), 0.10) << "estimate " << plan.estimatedSize << ", written " << run.sizeAfter;
}

TEST(RunPlan, EstimateWithinTenPercentOnEveryFixtureInEveryMode)
{
    testmail::ScratchDir dir;
    int n = 0;
    for (const std::string& source : fixtureCopies(dir)) {
        for (const Mode& mode : kModes) {
            auto options = optionsFor(mode, dir / ("out" + std::to_string(++n)));
            options.excludeDuplicates = n % 2;
            options.excludeDeletedItems = (n / 2) % 2;
            planAgainstRun(source, options, mode.name);
        }
    }
}

TEST(RunPlan, EstimateWithinTenPercentOnGeneratedSamplesWithFilters)
{
    testmail::ScratchDir dir;
    struct Sample {
        const char* name;
        const char* options;
    };
    const Sample samples[] = {{"small.pst", "--messages 60"},
                              {"large.pst", "--messages 200 --attachment-size 150000 --seed 7"},
                              {"many.pst", "--messages 900 --attachment-size 3000 --seed 3"}};
    mailstore::AttachmentFilter none, filtered;
    filtered.minSize = 30 * 1024;
    filtered.skipTypes = {"png"};
    int n = 0;
    for (const Sample& s : samples) {
        int status = -1;
        testmail::runShell(q(kCli) + " sample " + q(dir / s.name) + " " + s.options + " >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0) << s.name;
        for (const Mode& mode : kModes) {
            for (const auto* filter : {&none, &filtered}) {
                auto options = optionsFor(mode, dir / ("out" + std::to_string(++n)));
                options.attachmentFilter = *filter;
                options.excludeDuplicates = 1;
                options.excludeDeletedItems = n % 2;
                if (mode.replaceByArchive && n % 3 == 0) options.archivePassword = "secret";
                planAgainstRun(dir / s.name, options, std::string(mode.name) + (filter->active() ? " filtered" : ""));
            }
        }
    }
}

// A store written as a Portuguese Outlook writes one: its Deleted Items and
// Junk E-mail bear other names, found only by the store's designations, and
// ordinary folders happen to bear the English names.
void writeLocalizedStore(const std::string& path)
{
    auto w = pst::PstWriter::create(path);
    const auto add = [&w](uint32_t folder, const std::string& subject) {
        testmail::MessageSource m(testmail::Message{subject, "", {testmail::Attachment{subject + ".txt", "text of " + subject}}});
        w->addMessage(folder, m);
    };
    const uint32_t ipm = w->ipmSubtreeNid(), deleted = w->deletedItemsNid();
    w->setFolderName(deleted, "Itens Excluídos");
    add(deleted, "deleted 1");
    add(deleted, "deleted 2");
    add(w->createFolder(deleted, "Antigos", "IPF.Note"), "old");
    const uint32_t inbox = w->createFolder(ipm, "Caixa de Entrada", "IPF.Note");
    add(inbox, "mail 1");
    add(inbox, "mail 2");
    const uint32_t news = w->createFolder(inbox, "Newsletters", "IPF.Note");
    add(news, "news");
    add(w->createFolder(news, "2023", "IPF.Note"), "older news");
    add(w->createFolder(inbox, "Deleted Items", "IPF.Note"), "kept below the top");
    const uint32_t junk = w->createFolder(ipm, "Lixo Eletrônico", "IPF.Note");
    add(junk, "spam 1");
    add(junk, "spam 2");
    testmail::designateJunkEmail(*w, junk);
    add(w->createFolder(ipm, "Junk E-mail", "IPF.Note"), "not spam");
    w->finish();
}

// Gives every folder of a Unicode PST named `from` the name `to` (as many
// UTF-16 units), in its own object and in its parent's table alike.
void renameFolders(const std::string& path, const std::string& from, const std::string& to)
{
    const pst::Bytes oldName = pst::utf8ToUtf16Bytes(from), newName = pst::utf8ToUtf16Bytes(to);
    ASSERT_EQ(oldName.size(), newName.size());
    pst_check_test::PstPatcher p(path);
    int renamed = 0;
    for (const auto& b : p.blocks) {
        if (b.bid & 2) continue;
        pst::Bytes d = p.blockData(b);
        bool changed = false;
        for (auto at = std::search(d.begin(), d.end(), oldName.begin(), oldName.end()); at != d.end();
             at = std::search(at, d.end(), oldName.begin(), oldName.end())) {
            at = std::copy(newName.begin(), newName.end(), at);
            changed = true;
        }
        if (!changed) continue;
        p.setBlockData(b, d);
        ++renamed;
    }
    ASSERT_GT(renamed, 0) << from;
    p.save(path);
}

TEST(RunPlan, LeavesOutTheSameFoldersAsTheRunInAnyLanguage)
{
    testmail::ScratchDir dir;
    std::filesystem::create_directories(dir / "sources");
    const std::string local = dir / "sources/local.pst";
    writeLocalizedStore(local);
    // Real stores whose Deleted Items and Junk E-mail were named in Hungarian.
    std::vector<std::string> sources = {local};
    for (const char* name : {"aranetic__process-pst__flags_john_doe.pst", "tghanem__PST__user1@test.lab.pst",
                             "libyal__testdata__outlook.pst"}) {
        const std::string copy = dir / ("sources/" + std::string(name));
        std::filesystem::copy_file(test_support::FixturesDir() + "/" + name, copy);
        renameFolders(copy, "Deleted Items", "Törölt elemek");
        renameFolders(copy, "Junk E-mail", "Levélszemét");
        sources.push_back(copy);
    }
    struct Case {
        const char* what;
        int deleted, junk;
        std::vector<std::string> folders;
        uint64_t localCopied, localDeletedOut, localJunkOut, localFoldersOut;
    };
    const Case cases[] = {
        {"nothing left out", 0, 0, {}, 11, 0, 0, 0},
        {"deleted items", 1, 0, {}, 8, 3, 0, 0},
        {"junk", 0, 1, {}, 9, 0, 2, 0},
        {"named folders", 0, 0, {"caixa de entrada\\NEWSLETTERS", "Itens Excluídos\\Antigos"}, 8, 0, 0, 3},
        {"all of them", 1, 1, {"Caixa de Entrada\\Newsletters"}, 4, 3, 2, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const std::string& source : sources) {
            ++n;
            auto options = optionsFor(kModes[n % 4], dir / ("out" + std::to_string(n)));
            options.excludeDeletedItems = c.deleted;
            options.excludeJunk = c.junk;
            options.excludeFolders = c.folders;
            planAgainstRun(source, options, c.what);
            if (source != local) continue;
            const engine::SourcePlan plan = engine::PlanSource(source, options);
            EXPECT_EQ(plan.totals.itemsCopied, c.localCopied) << c.what;
            EXPECT_EQ(plan.totals.deletedItemsLeftOut, c.localDeletedOut) << c.what;
            EXPECT_EQ(plan.totals.junkLeftOut, c.localJunkOut) << c.what;
            EXPECT_EQ(plan.totals.foldersLeftOut, c.localFoldersOut) << c.what;
        }
    }
}

// Folders whose names the new file cannot take as they are: blank ones, and
// one named as the new store itself.
TEST(RunPlan, AgreesWithTheRunOnBlankAndStoreNamedFolders)
{
    testmail::ScratchDir dir;
    using testmail::Folder;
    using testmail::Message;
    const std::string source = dir / "odd.pst";
    const auto msg = [](const std::string& subject) {
        return Message{subject, "", {testmail::Attachment{subject + ".txt", "text of " + subject}}};
    };
    testmail::writeMailbox(source, {msg("at the top")},
                           {Folder{"", "IPF.Note", {msg("blank 1"), msg("blank 2")}, {Folder{"Below", "IPF.Note", {msg("below blank")}, {}}}},
                            Folder{"   ", "IPF.Note", {msg("spaces")}, {}},
                            Folder{"odd", "IPF.Note", {msg("store named")}, {Folder{"Inside", "IPF.Note", {msg("inside")}, {}}}},
                            Folder{"Inbox", "IPF.Note", {msg("mail")}, {}}});
    int n = 0;
    for (const std::vector<std::string>& folders : {std::vector<std::string>{}, std::vector<std::string>{"odd\\Inside"}}) {
        for (const Mode& mode : kModes) {
            auto options = optionsFor(mode, dir / ("out" + std::to_string(++n)));
            options.excludeFolders = folders;
            planAgainstRun(source, options, std::string(mode.name) + (folders.empty() ? "" : " without odd\\Inside"));
        }
    }
}

TEST(RunPlan, FolderListsSplitAtCommas)
{
    struct Case {
        const char* text;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"Inbox\\Newsletters", {"Inbox\\Newsletters"}},
        {" Inbox\\Newsletters , Sent Items\\ ,,\\Archive", {"Inbox\\Newsletters", "Sent Items", "Archive"}},
        {" , \\ ,", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(mailstore::SplitFolderList(c.text), c.paths) << c.text;
}

TEST(RunPlan, FolderCountsAddUpAndDeletedItemsAreCountedAsLeftOut)
{
    testmail::ScratchDir dir;
    using testmail::Folder;
    using testmail::Message;
    testmail::writeMailbox(dir / "m.pst", {},
                           {Folder{"Inbox", "IPF.Note", {Message{"a", "<1@x>", {}}, Message{"b", "<1@X> ", {}}}, {}},
                            Folder{"Deleted Items", "IPF.Note", {Message{"gone", "", {}}}, {}}});
    engine::ProcessingOptions options;
    options.excludeDuplicates = 1;
    options.excludeDeletedItems = 1;
    const engine::SourcePlan plan = engine::PlanSource(dir / "m.pst", options);
    ASSERT_TRUE(plan.opened);
    std::map<std::string, engine::PlanCounts> byPath;
    for (const auto& f : plan.folders) byPath[f.path] = f.counts;
    EXPECT_EQ(byPath["Inbox"].itemsCopied, 1u);
    EXPECT_EQ(byPath["Inbox"].duplicatesLeftOut, 1u);
    EXPECT_EQ(byPath["Deleted Items"].deletedItemsLeftOut, 1u);
    EXPECT_EQ(plan.totals.itemsCopied, 1u);
    EXPECT_EQ(plan.totals.deletedItemsLeftOut, 1u);

    // A cancelled plan stops early and says nothing about the size.
    std::atomic<bool> cancel{true};
    const engine::SourcePlan cancelled = engine::PlanSource(dir / "m.pst", options, &cancel);
    EXPECT_EQ(cancelled.totals.itemsCopied, 0u);

    const engine::SourcePlan missing = engine::PlanSource(dir / "none.pst", options);
    EXPECT_FALSE(missing.opened);
    EXPECT_FALSE(missing.error.empty());
}

TEST(PlanCommand, TextJsonAndBadValues)
{
    testmail::ScratchDir dir;
    int status = -1;
    testmail::runShell(q(kCli) + " sample " + q(dir / "s.pst") + " >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);

    std::string out = testmail::runShell(q(kCli) + " inspect --plan --only-types xlsx " + q(dir / "s.pst") + " 2>&1",
                                         &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("0 attachments matched the filters"), std::string::npos) << out;
    EXPECT_NE(out.find("Estimated size of the new PST file:"), std::string::npos) << out;
    EXPECT_NE(out.find("Whole source:"), std::string::npos) << out;

    // JSON that a JSON reader accepts, with the estimate in bytes per source.
    const std::string json = dir / "plan.json";
    testmail::runShell(q(kCli) + " inspect --plan --json --attachments archive --min-size 100K " + q(dir / "s.pst") +
                           " " + q(dir / "s.pst") + " > " + q(json),
                       &status);
    EXPECT_EQ(status, 0);
    out = testmail::runShell("/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                             "print(len(d[\"sources\"]), all(s[\"estimated_size\"] > 0 for s in d[\"sources\"]), "
                             "len(d[\"sources\"][0][\"folders\"]) > 1)' " +
                                 q(json) + " 2>&1",
                             &status);
    EXPECT_EQ(out, "2 True True\n");

    struct Bad {
        const char* args;
        const char* message;
    };
    const Bad bad[] = {
        {"--min-size 5Q", "--min-size needs a size such as 500K or 2M, not '5Q'"},
        {"--min-size", "--min-size needs a size such as 500K or 2M"},
        {"--older-than 2024-02-30", "--older-than needs a date such as 2024-01-01 or an age such as 730d"},
        {"--older-than soon", "--older-than needs a date such as 2024-01-01 or an age such as 730d"},
        {"--only-types 'p/df'", "--only-types needs extensions such as pdf,docx,zip"},
        {"--skip-types ,", "--skip-types needs extensions such as ics,vcf"},
        {"--exclude-folders ' , \\'", "--exclude-folders needs folder paths such as Inbox\\Newsletters"},
    };
    for (const auto& b : bad) {
        for (const std::string& command : std::vector<std::string>{"inspect --plan", "run --target " + q(dir / "out")}) {
            out = testmail::runShell(q(kCli) + " " + command + " " + b.args + " " + q(dir / "s.pst") + " 2>&1", &status);
            EXPECT_EQ(status, 2) << command << " " << b.args;
            EXPECT_NE(out.find(b.message), std::string::npos) << command << " " << b.args << ": " << out;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out/s.pst"));
}

TEST(PlanCommand, RunWithAFilterThatSelectsNothingSaysSoAndCopiesEverything)
{
    testmail::ScratchDir dir;
    int status = -1;
    testmail::runShell(q(kCli) + " sample " + q(dir / "s.pst") + " >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    std::string out = testmail::runShell(
        q(kCli) + " run --target " + q(dir / "out") + " --older-than 1990-01-01 " + q(dir / "s.pst") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("0 attachments matched the filters"), std::string::npos) << out;
    EXPECT_NE(out.find("Attachments removed: 0, archived: 0, backed up: 0"), std::string::npos) << out;
    // Without a filter the line does not appear.
    out = testmail::runShell(q(kCli) + " run --target " + q(dir / "out2") + " " + q(dir / "s.pst") + " 2>&1", &status);
    EXPECT_EQ(out.find("matched the filters"), std::string::npos) << out;
}

} // namespace

TEST(SplitRule, PartsAreKeyedByTheItemsCalendarYearAndNamedByTheirMarks)
{
    // The UTC year of a moment, also at the edges of a year and before 1970.
    struct YearCase {
        int64_t seconds;
        int year;
    };
    const YearCase years[] = {{0, 1970},          {-1, 1969},          {1546300799, 2018}, {1546300800, 2019},
                              {951782400, 2000},  {4102444799, 2099},  {-2208988800, 1900}};
    for (const YearCase& c : years) EXPECT_EQ(mailstore::CalendarYearOf(c.seconds), c.year) << c.seconds;

    mailstore::SplitRule bySize{300u << 20, false}, byYear{0, true}, both{300u << 20, true};
    EXPECT_FALSE((mailstore::SplitRule{}).active());
    // Without the year, every item has the same key, dated or not.
    EXPECT_EQ(mailstore::PartKeyOf(bySize, 1546300800), mailstore::PartKeyOf(bySize, std::nullopt));
    EXPECT_NE(mailstore::PartKeyOf(byYear, 1546300800), mailstore::PartKeyOf(byYear, std::nullopt));
    EXPECT_NE(mailstore::PartKeyOf(byYear, 1546300799), mailstore::PartKeyOf(byYear, 1546300800));
    struct MarkCase {
        mailstore::SplitRule rule;
        std::optional<int64_t> time;
        unsigned number;
        std::string mark;
    };
    const MarkCase marks[] = {
        {bySize, std::nullopt, 1, ""},           {bySize, 1546300800, 2, " (2)"},
        {byYear, 1546300800, 1, " 2019"},        {both, 1546300800, 3, " 2019 (3)"},
        {byYear, std::nullopt, 1, " (no date)"}, {both, std::nullopt, 2, " (no date) (2)"},
    };
    for (const MarkCase& c : marks)
        EXPECT_EQ(mailstore::PartNameMark(c.rule, mailstore::PartKeyOf(c.rule, c.time), c.number), c.mark) << c.mark;
    EXPECT_TRUE(mailstore::SplitByNamed(" Year"));
    EXPECT_FALSE(mailstore::SplitByNamed("month"));
}

TEST(SplitRule, ThePartSizeIsNoSmallerThanAnEmptyPstFile)
{
    testmail::ScratchDir dir;
    testmail::writeMailbox(dir / "empty.pst", {}, {});
    const uint64_t empty = std::filesystem::file_size(dir / "empty.pst");
    EXPECT_EQ(mailstore::SmallestPartBytes(), empty);
    EXPECT_EQ(engine::PartSizeProblem(empty), "");
    EXPECT_NE(engine::PartSizeProblem(empty - 1).find("at least 265 KiB"), std::string::npos);
}
