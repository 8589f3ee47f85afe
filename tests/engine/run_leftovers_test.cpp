// What an abrupt end removes: the run's files, also while the run's threads
// go on making files in them.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/run_leftovers.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Threads that make files and folders in `folder` by its path as fast as
// they can, until it is gone by that name (or they are told to end).
class BusyThreads {
public:
    explicit BusyThreads(const std::string& folder)
    {
        for (int t = 0; t < 4; ++t)
            threads_.emplace_back([this, folder, t] {
                const std::string sub = folder + "/" + std::to_string(t);
                for (unsigned i = 0; !end_; ++i) {
                    ::mkdir(sub.c_str(), 0700);
                    const std::string name = (i % 2 ? sub : folder) + "/f" + std::to_string(i);
                    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                    if (fd >= 0) {
                        ++made_;
                        ::close(fd);
                    } else if (errno == ENOENT && !fs::exists(folder)) {
                        return;
                    }
                }
            });
    }
    ~BusyThreads()
    {
        end_ = true;
        for (auto& t : threads_) t.join();
    }
    unsigned made() const { return made_; }

private:
    std::atomic<bool> end_{false};
    std::atomic<unsigned> made_{0};
    std::vector<std::thread> threads_;
};

TEST(RunLeftovers, AFolderTheRunsThreadsGoOnFillingIsRemovedWhole)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        test_support::ScratchFolder scratch;
        const std::string folder = scratch / "pellicor-run";
        fs::create_directories(folder);
        engine::RegisterLeftover(folder);
        {
            BusyThreads busy(folder);
            while (busy.made() < 200) std::this_thread::yield();
            engine::RemoveLeftoversNow();
            EXPECT_FALSE(fs::exists(folder)) << "attempt " << attempt;
        }
        engine::UnregisterLeftover(folder);
        EXPECT_TRUE(fs::is_empty(scratch.path())) << "attempt " << attempt << ": nothing left beside it either";
    }
}

// The run's folder is registered until it is gone: removed before it is
// unregistered, never left unregistered for a moment while it is there.
TEST(RunLeftovers, APathIsRemovedBeforeItIsUnregistered)
{
    test_support::ScratchFolder scratch;
    const std::string folder = scratch / "pellicor-run";
    fs::create_directories(folder + "/1");
    std::ofstream(folder + "/1/a.zip") << "archive";
    { engine::LeftoverPath held(folder); }
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
