// The archive worker: with one thread, archives built one at a time in the
// order asked for; with several, built at once yet each handed to whoever
// asked for it; at once on the caller's thread when not in the background;
// failures told to whoever waits, and every job asked for done before the
// worker is gone. An archive whose saved copy is still being written waits
// for it; files handed over for removal go after the jobs before them; the
// archive threads' shares of a memory budget wait until they fit, while the
// item loop's are taken only when they fit at once, and the content it holds
// for archives stays within its budget.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "attachments/archive_attachment.h"
#include "attachments/archive_worker.h"
#include "attachments/memory_budget.h"
#include "tests/attachments/file_helpers.h"

namespace {

struct Recorder {
    std::mutex m;
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};  // two builds at once

    attachments::ArchiveWorker::Builder builder()
    {
        return [this](const attachments::ArchiveRequest& request) {
            if (++running > 1) overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            {
                std::lock_guard lock(m);
                order.push_back(request.attachmentName);
                threads.push_back(std::this_thread::get_id());
            }
            --running;
            if (request.attachmentName == "bad") throw std::runtime_error("the saved file is gone");
            return attachments::PreparedArchive{request.savedPath + ".zip", nullptr};
        };
    }
};

// No file need exist, since the builders here only join strings from the request.
attachments::ArchiveRequest named(const std::string& name) { return {"/tmp/x", "", "/tmp/x/" + name, name, name}; }

} // namespace

TEST(ArchiveWorker, BuildsInTheOrderAskedAndHandsFailuresOn)
{
    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "on its own thread" : "at once");
        Recorder r;
        attachments::ArchiveWorker worker(background, r.builder(), 1);
        std::vector<std::future<attachments::ArchiveOutcome>> results;
        for (const char* name : {"a", "b", "bad", "c"}) results.push_back(worker.submit(named(name)));
        std::vector<std::string> outcomes;
        // A builder's exception must arrive as text in the outcome, not come out of get(), so that
        // the loop goes on to c.
        for (auto& f : results) {
            const attachments::ArchiveOutcome o = f.get();
            outcomes.push_back(o.failure ? "failed: " + *o.failure : o.archive.path);
        }
        EXPECT_EQ(outcomes, (std::vector<std::string>{"/tmp/x/a.zip", "/tmp/x/b.zip", "failed: the saved file is gone",
                                                       "/tmp/x/c.zip"}));
        // Read without the lock: every future has been waited for by now, and each build records
        // itself before it returns.
        EXPECT_EQ(r.order, (std::vector<std::string>{"a", "b", "bad", "c"}));
        EXPECT_FALSE(r.overlapped);
        // On its own thread no id may equal the caller's; at once, each must.
        for (const auto& id : r.threads) EXPECT_EQ(id == std::this_thread::get_id(), !background);
    }
}

TEST(ArchiveWorker, JobsStillQueuedAreBuiltBeforeTheWorkerIsGone)
{
    Recorder r;
    std::vector<std::future<attachments::ArchiveOutcome>> results;
    {
        attachments::ArchiveWorker worker(true, r.builder());
        for (int i = 0; i < 20; ++i) results.push_back(worker.submit(named(std::to_string(i))));
    }
    ASSERT_EQ(r.order.size(), 20u);
    // The futures outlive the worker, and a wait of zero seconds passes only if the result was
    // there already.
    for (auto& f : results) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

// Each job's archive goes to the one that asked for it, whatever order they
// are finished in: here every job but the last waits until the last one is
// built, so they end in reverse, on several threads at once.
TEST(ArchiveWorker, SeveralThreadsHandEachArchiveToItsOwnRequest)
{
    std::mutex m;
    std::condition_variable changed;
    bool lastBuilt = false;
    bool waitedInVain = false;
    std::vector<std::string> finished;
    std::set<std::thread::id> threads;
    sigset_t blockedEverywhere;
    sigfillset(&blockedEverywhere);
    bool signalsBlocked = true;
    const auto builder = [&](const attachments::ArchiveRequest& request) {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        std::unique_lock lock(m);
        threads.insert(std::this_thread::get_id());
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            if (!sigismember(&mask, sig)) signalsBlocked = false;
        if (request.attachmentName == "last") {
            lastBuilt = true;
            changed.notify_all();
        } else if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return lastBuilt; })) {
            waitedInVain = true;
        }
        finished.push_back(request.attachmentName);
        if (request.attachmentName == "bad") throw std::runtime_error("no room left for " + request.attachmentName);
        return attachments::PreparedArchive{request.savedPath + ".zip", nullptr};
    };
    const std::vector<std::string> names = {"a", "bad", "last"};
    std::vector<std::string> outcomes;
    {
        attachments::ArchiveWorker worker(true, builder, static_cast<unsigned>(names.size()));
        std::vector<std::future<attachments::ArchiveOutcome>> results;
        for (const auto& name : names) results.push_back(worker.submit(named(name)));
        for (auto& f : results) {
            const attachments::ArchiveOutcome o = f.get();
            outcomes.push_back(o.failure ? "failed: " + *o.failure : o.archive.path);
        }
    }
    EXPECT_FALSE(waitedInVain);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"/tmp/x/a.zip", "failed: no room left for bad", "/tmp/x/last.zip"}));
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished.front(), "last");
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_TRUE(signalsBlocked);
}

// Never more threads than asked for, however many jobs wait, and all of
// them built before the worker is gone.
TEST(ArchiveWorker, ThreadsStayWithinTheirNumberAndDrainTheQueue)
{
    for (const unsigned threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::mutex m;
        std::set<std::thread::id> ids;
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::atomic<int> built{0};
        const auto builder = [&](const attachments::ArchiveRequest& request) {
            const int now = ++running;
            // Raises most to now unless it is already as high. A failed exchange reloads seen:
            // with now 3 and most going from 1 to 2 meanwhile, it tries again; had most become 3,
            // the loop would end.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            {
                std::lock_guard lock(m);
                ids.insert(std::this_thread::get_id());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --running;
            ++built;
            return attachments::PreparedArchive{request.savedPath + ".zip", nullptr};
        };
        std::vector<std::future<attachments::ArchiveOutcome>> results;
        {
            attachments::ArchiveWorker worker(true, builder, threads);
            for (int i = 0; i < 24; ++i) results.push_back(worker.submit(named(std::to_string(i))));
        }
        EXPECT_EQ(built.load(), 24);
        // An upper bound only, as one quick thread may take jobs before another has started.
        EXPECT_LE(ids.size(), threads);
        EXPECT_LE(most.load(), static_cast<int>(threads));
        for (size_t i = 0; i < results.size(); ++i) {
            // Checked before get(), which would otherwise block on a job never built.
            ASSERT_EQ(results[i].wait_for(std::chrono::seconds(0)), std::future_status::ready);
            EXPECT_EQ(results[i].get().archive.path, "/tmp/x/" + std::to_string(i) + ".zip");
        }
    }
}

// An archive whose saved copy is on its way is built only once that copy is
// written, from the path it was given; a copy that could not be saved gets
// no archive at all. A temporary copy goes once its archive is built, or
// failed to be; a backup stays.
TEST(ArchiveWorker, AnArchiveWaitsForItsSavedCopyWhichGoesAfterwardsWhenTemporary)
{
    struct Case {
        const char* name;
        bool removeAfter;
        bool saveFails;     // the saved copy could not be written
        bool unreadable;    // the source was found damaged while saving it
        bool buildFails;
    };
    const std::vector<Case> cases = {
        {"temporary copy", true, false, false, false},
        {"backup", false, false, false, false},
        {"temporary copy, build fails", true, false, false, true},
        {"not saved", true, true, false, false},
        {"unreadable", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        attachments_test::ScratchFolder folder;
        const std::string saved = folder / "report.pdf";
        std::atomic<bool> written{false};
        std::atomic<int> builds{0};
        std::atomic<bool> builtTooSoon{false};
        std::string builtFrom;
        const auto builder = [&](const attachments::ArchiveRequest& request) {
            ++builds;
            if (!written) builtTooSoon = true;
            builtFrom = request.savedPath;
            if (!attachments_test::Exists(request.savedPath)) throw std::runtime_error("no saved copy");
            if (c.buildFails) throw std::runtime_error("no room for the archive");
            return attachments::PreparedArchive{request.savedPath + ".zip", nullptr};
        };
        std::promise<attachments::BackupOutcome> save;
        attachments::ArchiveOutcome outcome;
        {
            attachments::ArchiveWorker worker(true, builder, 2);
            auto result = worker.submit(named("report.pdf"), attachments::PendingSave{save.get_future().share(), c.removeAfter});
            EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
            attachments::BackupOutcome done;
            if (c.saveFails) done.failure = "no room for the copy";
            else if (c.unreadable) done.unreadable = "CRC mismatch";
            else {
                attachments_test::WriteFile(saved, "content");
                done.path = saved;
            }
            written = true;
            save.set_value(done);
            outcome = result.get();
        }
        EXPECT_FALSE(builtTooSoon);
        const bool saveOk = !c.saveFails && !c.unreadable;
        EXPECT_EQ(builds.load(), saveOk ? 1 : 0);
        if (saveOk) {
            EXPECT_EQ(builtFrom, saved);
        }
        EXPECT_EQ(outcome.failure.has_value(), !saveOk || c.buildFails);
        if (saveOk && !c.buildFails) {
            EXPECT_EQ(outcome.archive.path, saved + ".zip");
        }
        EXPECT_EQ(attachments_test::Exists(saved), saveOk && !c.removeAfter);
    }
}

// Files handed over for removal go after every job asked for before them,
// which may still read them; in line, at once.
TEST(ArchiveWorker, FilesRemovedLaterGoAfterTheJobsBeforeThem)
{
    attachments_test::ScratchFolder folder;
    const std::string a = folder / "a.zip", b = folder / "b.zip";
    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "on its own thread" : "at once");
        attachments_test::WriteFile(a, "a");
        attachments_test::WriteFile(b, "b");
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> sawFile{false};
        const auto builder = [&](const attachments::ArchiveRequest& request) {
            if (background) released.wait();
            sawFile = attachments_test::Exists(a);
            return attachments::PreparedArchive{request.savedPath + ".zip", nullptr};
        };
        {
            attachments::ArchiveWorker worker(background, builder, 1);
            auto result = worker.submit(named("x"));
            worker.removeLater({a, b});
            EXPECT_EQ(attachments_test::Exists(a), background);
            release.set_value();
            result.get();
        }
        EXPECT_TRUE(sawFile);
        EXPECT_FALSE(attachments_test::Exists(a));
        EXPECT_FALSE(attachments_test::Exists(b));
    }
}

// A share of a memory budget waits while it does not fit beside the others;
// one alone is given whatever its size.
TEST(MemoryBudget, ASharePastTheBudgetWaitsForTheOthersToEnd)
{
    attachments::MemoryBudget budget(100);
    auto first = std::make_unique<attachments::MemoryBudget::Share>(budget, 60);
    std::atomic<bool> secondHeld{false};
    std::thread second([&] {
        const attachments::MemoryBudget::Share share(budget, 50);
        secondHeld = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(secondHeld);
    {
        // 60 + 40 fits.
        const attachments::MemoryBudget::Share fits(budget, 40);
        EXPECT_EQ(budget.held(), 100u);
    }
    EXPECT_FALSE(secondHeld);
    first.reset();
    second.join();
    EXPECT_TRUE(secondHeld);
    EXPECT_EQ(budget.held(), 0u);
    {
        const attachments::MemoryBudget::Share huge(budget, 1000);
        EXPECT_EQ(budget.held(), 1000u);
    }
    EXPECT_EQ(budget.held(), 0u);
}

// A reservation is taken only when it fits at once, even with nothing held;
// moved, it is still held once; given back, it wakes a share that waits.
TEST(MemoryBudget, AReservationIsTakenOnlyWhenItFitsAtOnce)
{
    attachments::MemoryBudget budget(100);
    EXPECT_FALSE(budget.tryReserve(101));
    attachments::MemoryBudget::Reserved first = budget.tryReserve(60);
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.tryReserve(50));
    attachments::MemoryBudget::Reserved second = budget.tryReserve(40);
    EXPECT_TRUE(second);
    EXPECT_EQ(budget.held(), 100u);
    attachments::MemoryBudget::Reserved moved = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(budget.held(), 100u);
    moved = budget.tryReserve(0);   // the 40 go back as the move replaces them
    EXPECT_EQ(budget.held(), 60u);

    std::atomic<bool> shareHeld{false};
    std::thread waiting([&] {
        const attachments::MemoryBudget::Share share(budget, 70);
        shareHeld = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(shareHeld);
    first.release();
    waiting.join();
    EXPECT_TRUE(shareHeld);
    moved.release();
    EXPECT_EQ(budget.held(), 0u);
}

// Content held in memory for archives stays within a budget: past it, and
// for content too large, none is read (the attachment then goes through a
// saved file). What is given back, or was never read whole, makes room again.
TEST(ContentInMemory, StaysWithinItsBudgetAndMakesRoomWhenGone)
{
    constexpr uint64_t kLargest = 1 << 20;
    bool readCalled = false;
    const auto fill = [&](std::span<uint8_t> out) {
        readCalled = true;
        std::fill(out.begin(), out.end(), uint8_t{0xAB});
    };
    EXPECT_EQ(attachments::ReadIntoMemory(kLargest + 1, fill), nullptr);
    EXPECT_FALSE(readCalled);

    std::vector<std::shared_ptr<const attachments::ContentInMemory>> held;
    for (int i = 0; i < 64; ++i) {
        auto content = attachments::ReadIntoMemory(kLargest, fill);
        if (!content) break;
        ASSERT_EQ(content->bytes.size(), kLargest);
        EXPECT_EQ(content->bytes.data()[kLargest - 1], 0xAB);
        held.push_back(std::move(content));
    }
    // Several at once, but a bounded number of them.
    EXPECT_GE(held.size(), 2u);
    EXPECT_LT(held.size(), 64u);
    readCalled = false;
    EXPECT_EQ(attachments::ReadIntoMemory(kLargest, fill), nullptr);
    EXPECT_FALSE(readCalled);
    // One given back makes room, and a read that throws gives its room back
    // too: the next one fits.
    held.pop_back();
    EXPECT_THROW(attachments::ReadIntoMemory(kLargest, [](std::span<uint8_t>) { throw std::runtime_error("unreadable"); }),
                 std::runtime_error);
    EXPECT_NE(attachments::ReadIntoMemory(kLargest, fill), nullptr);
}
