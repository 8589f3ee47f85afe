// The archive worker: archives built one at a time in the order asked for,
// on a second thread or at once, failures told to whoever waits, and every
// job asked for done before the worker is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "attachments/archive_worker.h"

namespace {

struct Recorder {
    std::mutex m;
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    bool overlapped = false;  // two builds at once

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
            return attachments::PreparedArchive{request.tempFolder + "/" + request.attachmentName + ".zip", nullptr};
        };
    }
};

attachments::ArchiveRequest named(const std::string& name) { return {"/tmp/x", "", "/tmp/x/" + name, name, name}; }

} // namespace

TEST(ArchiveWorker, BuildsInTheOrderAskedAndHandsFailuresOn)
{
    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "on its own thread" : "at once");
        Recorder r;
        attachments::ArchiveWorker worker(background, r.builder());
        std::vector<std::future<attachments::ArchiveOutcome>> results;
        for (const char* name : {"a", "b", "bad", "c"}) results.push_back(worker.submit(named(name)));
        std::vector<std::string> outcomes;
        for (auto& f : results) {
            const attachments::ArchiveOutcome o = f.get();
            outcomes.push_back(o.failure ? "failed: " + *o.failure : o.archive.path);
        }
        EXPECT_EQ(outcomes, (std::vector<std::string>{"/tmp/x/a.zip", "/tmp/x/b.zip", "failed: the saved file is gone",
                                                       "/tmp/x/c.zip"}));
        EXPECT_EQ(r.order, (std::vector<std::string>{"a", "b", "bad", "c"}));
        EXPECT_FALSE(r.overlapped);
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
    for (auto& f : results) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}
