#pragma once
// Every thread of the program other than the main one starts here, with
// every signal blocked: the signals a run is stopped by (INT, TERM, HUP)
// then reach the main thread, which waits for them, and never cut a read or
// write of another thread short. The threads of a run and how a stop
// reaches them are described in engine/run_driver.h.
#include <functional>
#include <thread>
#include <utility>

#include <signal.h>

namespace pst {

// Blocks every signal of the calling thread while it lives; a thread made
// meanwhile takes that mask.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// A new thread (std::thread or std::jthread) running body with every signal
// blocked. Throws std::system_error, as the thread's constructor does, when
// the system cannot make one.
template <typename Thread = std::thread, typename Body>
Thread QuietThread(Body&& body)
{
    const SignalsBlocked blocked;
    return Thread(std::forward<Body>(body));
}

// The same, false (and thread untouched) when the system could not make one,
// for a caller that then does the work itself.
bool StartQuietThread(std::thread& thread, std::function<void()> body);

} // namespace pst
