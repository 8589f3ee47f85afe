// Worker counts follow the CPUs the process may run on, not the machine's:
// a child held to one or two CPUs counts that many and its archive worker
// starts that many threads however many archives wait.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "attachments/archive_worker.h"
#include "attachments/usable_cpus.h"

namespace {

size_t ThreadsInProcess()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

struct Counted {
    unsigned cpus = 0;
    unsigned defaultThreads = 0;
    size_t threadsStarted = 0;
};

// In the child: what it counts and how many threads a default worker starts
// for more archives than it may build at once.
Counted CountUnderAffinity()
{
    Counted counted;
    counted.cpus = attachments::UsableCpuCount();
    counted.defaultThreads = attachments::ArchiveWorker::DefaultThreadCount();
    std::mutex m;
    std::condition_variable opened;
    bool open = false;
    // A thread started and ended first: ThreadSanitizer makes a helper
    // thread of its own with the process's first, which is not the worker's.
    std::thread([] {}).join();
    const size_t before = ThreadsInProcess();
    {
        attachments::ArchiveWorker worker(true, [&](const attachments::ArchiveRequest& request) {
            std::unique_lock lock(m);
            opened.wait(lock, [&] { return open; });
            return attachments::PreparedArchive{request.savedPath + ".zip", nullptr};
        });
        std::vector<std::future<attachments::ArchiveOutcome>> outcomes;
        for (int i = 0; i < 12; ++i)
            outcomes.push_back(worker.submit({"/tmp/x", "", "/tmp/x/" + std::to_string(i), "a", "a"}));
        // Threads are started as archives are asked for, so they are all
        // there once the last is queued.
        counted.threadsStarted = ThreadsInProcess() - before;
        {
            std::lock_guard lock(m);
            open = true;
        }
        opened.notify_all();
        for (auto& outcome : outcomes) outcome.get();
    }
    return counted;
}

// The first `cpus` CPUs of this process's mask, or none when it has fewer.
bool FirstCpus(int cpus, cpu_set_t& chosen)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    CPU_ZERO(&chosen);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&chosen) < cpus; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &chosen);
    return CPU_COUNT(&chosen) == cpus;
}

} // namespace

TEST(UsableCpus, CountAndArchiveThreadsFollowTheAffinityMask)
{
    EXPECT_GE(attachments::UsableCpuCount(), 1u);
    for (const int cpus : {1, 2}) {
        SCOPED_TRACE(cpus);
        cpu_set_t chosen;
        if (!FirstCpus(cpus, chosen)) continue;  // a smaller machine
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(channel[0]);
            if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) ::_exit(2);
            const Counted counted = CountUnderAffinity();
            const bool sent = ::write(channel[1], &counted, sizeof counted) == sizeof counted;
            ::_exit(sent ? 0 : 3);
        }
        ::close(channel[1]);
        Counted counted;
        const ssize_t got = ::read(channel[0], &counted, sizeof counted);
        ::close(channel[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof counted));
        EXPECT_EQ(counted.cpus, static_cast<unsigned>(cpus));
        EXPECT_EQ(counted.defaultThreads, static_cast<unsigned>(cpus));
        EXPECT_EQ(counted.threadsStarted, static_cast<size_t>(cpus));
    }
}
