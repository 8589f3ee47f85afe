#pragma once
// Threads that do a run's background work (archives, backups). They start
// with every signal blocked, so that the signals a run is stopped by reach
// the threads that wait for them and never cut a read or write short.
#include <functional>
#include <thread>

namespace attachments {

// Starts body on a new thread with every signal blocked; false (and thread
// untouched) when the system could not make one.
bool StartQuietThread(std::thread& thread, std::function<void()> body);

} // namespace attachments
