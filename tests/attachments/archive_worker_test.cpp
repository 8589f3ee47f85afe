// The archive worker: with one thread, archives built one at a time in the
// order asked for; with several, built at once yet each handed to whoever
// asked for it; at once on the caller's thread when not in the background;
// failures told to whoever waits, and every job asked for done before the
// worker is gone.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "attachments/archive_worker.h"

namespace {

// Notes the name and thread of each build. The builder captures this, so a Recorder must outlive
// the worker; the tests declare it first, and it is destroyed after the worker.
struct Recorder {
    std::mutex m;
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};  // two builds at once

    attachments::ArchiveWorker::Builder builder()
    {
        return [this](const attachments::ArchiveRequest& request) {
            // The count includes this build, so 2 or more means another has not finished. The
            // sleep gives an overlap time to show.
            if (++running > 1) overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            {
                std::lock_guard lock(m);
                order.push_back(request.attachmentName);
                threads.push_back(std::this_thread::get_id());
            }
            // Lowered before the throw, or a failed build would stay counted and the next one
            // would look like an overlap.
            --running;
            if (request.attachmentName == "bad") throw std::runtime_error("the saved file is gone");
            return attachments::PreparedArchive{request.tempFolder + "/" + request.attachmentName + ".zip", nullptr};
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
        // With no new set given, this only reads the calling thread's mask.
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        // Held until the builder returns, except inside wait_for, which lets go of it so that the
        // other builds can get in.
        std::unique_lock lock(m);
        threads.insert(std::this_thread::get_id());
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            if (!sigismember(&mask, sig)) signalsBlocked = false;
        // The first two jobs hold their threads until this one runs, so it needs a third thread.
        // Were there fewer, the wait would end after 60 seconds and set waitedInVain instead of
        // hanging the test.
        if (request.attachmentName == "last") {
            lastBuilt = true;
            changed.notify_all();
        } else if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return lastBuilt; })) {
            waitedInVain = true;
        }
        // The last job keeps the lock from setting lastBuilt to here, so it is always first in the
        // list; the order of the other two is left open.
        finished.push_back(request.attachmentName);
        if (request.attachmentName == "bad") throw std::runtime_error("no room left for " + request.attachmentName);
        return attachments::PreparedArchive{request.tempFolder + "/" + request.attachmentName + ".zip", nullptr};
    };
    const std::vector<std::string> names = {"a", "bad", "last"};
    std::vector<std::string> outcomes;
    {
        attachments::ArchiveWorker worker(true, builder, static_cast<unsigned>(names.size()));
        std::vector<std::future<attachments::ArchiveOutcome>> results;
        for (const auto& name : names) results.push_back(worker.submit(named(name)));
        // The futures are in the order asked, not finished, so outcomes that match the names by
        // position show that none were swapped.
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
