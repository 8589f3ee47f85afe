#pragma once
// What a run has on disk that must not outlive the process when it is ended
// at once (a second Ctrl-C, TERM or HUP): the run's private temporary folder,
// which can hold plaintext copies of attachments, and the hidden file of the
// new PST being written. The run registers them while they exist; the front
// end removes them before it exits without waiting for the run.
#include <string>

namespace engine {

void RegisterLeftover(const std::string& path);
void UnregisterLeftover(const std::string& path);
// Removes every registered path (folders with their content). Safe from any
// thread; not from a signal handler.
void RemoveLeftoversNow();

} // namespace engine
