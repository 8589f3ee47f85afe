#include "ui/end_on_signal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "engine/exit_status.h"
#include "engine/run_leftovers.h"

namespace ui {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int wakePipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
    errno = saved;
}

} // namespace

EndOnSignal::EndOnSignal(std::function<void()> end, QObject* parent) : QObject(parent), end_(std::move(end))
{
    if (!end_) end_ = [] { _exit(engine::kExitStopped); };
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the defaults stay
    notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &EndOnSignal::signalled);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

EndOnSignal::~EndOnSignal()
{
    if (notifier_)
        for (int sig : kSignals) std::signal(sig, SIG_DFL);
}

void EndOnSignal::signalled()
{
    char bytes[16];
    while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
    engine::RemoveLeftoversNow();
    end_();
}

} // namespace ui
