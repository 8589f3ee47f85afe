// The run's progress beside its bars: items done of the source's total, the
// pace in source bytes a second and the time left, as reported and as told.
#include <gtest/gtest.h>

#include "engine/run_driver.h"
#include "engine/run_progress.h"
#include "tests/engine/recording_observer.h"
#include "tests/engine/test_mailbox.h"

using engine::ProgressMeter;
using engine::RunProgress;
using namespace std::chrono_literals;

TEST(RunProgress, PaceAndTimeLeftFollowTheBytesDone)
{
    const auto t0 = ProgressMeter::Clock::time_point{} + 1h;
    ProgressMeter meter;
    meter.startRun(3000ull << 20, t0);  // two sources: 1000 MiB and 2000 MiB
    meter.startSource(1000ull << 20);
    meter.setSourceItems(100);
    // Nothing to tell about the pace before a second has passed.
    EXPECT_EQ(meter.progress(t0), (RunProgress{0, 100, std::nullopt, std::nullopt}));
    for (int i = 0; i < 50; ++i) meter.itemDone();
    // Half of the first source in 10 s: 50 MiB/s, 2500 MiB to go.
    EXPECT_EQ(meter.progress(t0 + 10s), (RunProgress{50, 100, 50u << 20, 50}));
    for (int i = 0; i < 80; ++i) meter.itemDone();  // more than it has: the count stops at its total
    meter.endSource();
    meter.startSource(2000ull << 20);
    meter.setSourceItems(4);
    meter.itemDone();
    // 1500 MiB in 15 s: 100 MiB/s, 1500 MiB left.
    EXPECT_EQ(meter.progress(t0 + 15s), (RunProgress{1, 4, 100u << 20, 15}));
    // The pace is taken over the last stretch only: after a long stall it falls.
    ProgressMeter stalled;
    stalled.startRun(200, t0);
    stalled.startSource(200);
    stalled.setSourceItems(2);
    stalled.itemDone();
    (void)stalled.progress(t0 + 1s);
    (void)stalled.progress(t0 + 21s);  // the window moves on
    (void)stalled.progress(t0 + 42s);
    const RunProgress late = stalled.progress(t0 + 43s);
    EXPECT_FALSE(late.bytesPerSecond) << "no byte was done in the last stretch";
}

TEST(RunProgress, ReportsAreSpacedAndTold)
{
    const auto t0 = ProgressMeter::Clock::time_point{} + 1h;
    ProgressMeter meter;
    EXPECT_TRUE(meter.due(t0));
    EXPECT_FALSE(meter.due(t0 + 100ms));
    EXPECT_TRUE(meter.due(t0 + 260ms));

    struct Case {
        RunProgress progress;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, std::nullopt, std::nullopt}, ""},
        {{3, 1200, std::nullopt, std::nullopt}, "Items 3 of 1200"},
        {{600, 1200, 12u << 20, 45}, "Items 600 of 1200, 12.0 MiB/s, about 45 s left"},
        {{600, 1200, 900u << 10, 240}, "Items 600 of 1200, 900 KiB/s, about 4 min left"},
        {{1, 9, 512, 7530}, "Items 1 of 9, 512 bytes/s, about 2 h 06 min left"},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::text::FormatRunProgress(c.progress), c.text);
    EXPECT_EQ(engine::text::FormatDuration(59), "59 s");
    EXPECT_EQ(engine::text::FormatDuration(89), "1 min");
    EXPECT_EQ(engine::text::FormatDuration(3600 * 20), "20 h 00 min");
}

TEST(RunProgress, ARunCountsTheItemsOfTheFoldersItWalks)
{
    testmail::ScratchDir dir;
    const std::string src = dir / "box.pst";
    {
        auto w = pst::PstWriter::create(src);
        uint32_t inbox = w->createFolder(w->ipmSubtreeNid(), "Inbox", "IPF.Note");
        uint32_t below = w->createFolder(inbox, "Below", "IPF.Note");
        for (int i = 0; i < 5; ++i) {
            testmail::MessageSource m(testmail::Message{"in " + std::to_string(i), "", {}});
            w->addMessage(i < 3 ? inbox : below, m);
        }
        testmail::MessageSource deleted(testmail::Message{"deleted", "", {}});
        w->addMessage(w->deletedItemsNid(), deleted);
        w->finish();
    }
    for (const int exclude : {0, 1}) {
        SCOPED_TRACE("exclude Deleted Items " + std::to_string(exclude));
        testmail::RecordingObserver obs;
        engine::ProcessingOptions options;
        options.targetFolder = dir / ("out" + std::to_string(exclude));
        options.excludeDeletedItems = exclude;
        engine::RunDriver driver(obs);
        ASSERT_TRUE(driver.start({src}, options));
        driver.wait();
        const uint64_t expected = exclude ? 5 : 6;
        ASSERT_FALSE(obs.progressReports.empty());
        EXPECT_EQ(driver.summary().sources.at(0).itemsCopied, expected);
        // Told when the source is open, and whole at its end.
        EXPECT_EQ(obs.progressReports.front().itemsTotal, expected);
        EXPECT_EQ(obs.progressReports.front().itemsDone, 0u);
        EXPECT_EQ(obs.progressReports.back().itemsDone, expected);
        EXPECT_EQ(obs.progressReports.back().itemsTotal, expected);
    }
}
