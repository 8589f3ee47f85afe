#include "cli/hidden_file_on_signal.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "engine/exit_status.h"

namespace cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler, so fixed storage: unlink and _exit are all it may call.
char watchedPath[PATH_MAX + 1];
// A lock-free atomic: the handler may run on any thread, and the path is
// written before the flag is set.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> watching{0};

void onSignal(int)
{
    if (watching.load()) ::unlink(watchedPath);
    _exit(engine::kExitStopped);
}

} // namespace

HiddenFileOnSignal::HiddenFileOnSignal()
{
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

HiddenFileOnSignal::~HiddenFileOnSignal()
{
    watching = 0;
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
}

void HiddenFileOnSignal::watch(const std::string& path)
{
    watching = 0;
    if (path.size() > PATH_MAX) return;  // no such path can have been made
    std::memcpy(watchedPath, path.c_str(), path.size() + 1);
    watching = 1;
}

} // namespace cli
