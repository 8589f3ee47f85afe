/*
 * Starts a thread with signals blocked by blocking them in the caller first, since a new thread
 * inherits its creator's mask, and restores the caller's mask afterwards.
 */
#include "attachments/quiet_thread.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>

namespace attachments {

bool StartQuietThread(std::thread& thread, std::function<void()> body)
{
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

} // namespace attachments
