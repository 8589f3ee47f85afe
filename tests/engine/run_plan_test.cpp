// The plan before a run: its counts agree with what a real run does, its size
// estimate is within 10% of the file a real run writes (fixtures and a
// generated sample, every mode, with and without filters), it writes nothing,
// and `pellicor-cli inspect --plan` reports it as text and JSON and refuses
// bad values.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "engine/run_driver.h"
#include "engine/run_plan.h"
#include "tests/engine/recording_observer.h"
#include "tests/engine/test_mailbox.h"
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
