#include "pst/io/quiet_thread.h"

#include <pthread.h>

#include <system_error>

namespace pst {

SignalsBlocked::SignalsBlocked()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool StartQuietThread(std::thread& thread, std::function<void()> body)
{
    try {
        thread = QuietThread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

} // namespace pst
