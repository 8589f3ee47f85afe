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
// Registers a path for as long as it lives, and removes it before it
// unregisters it: an abrupt end in between would find the path no longer
// registered and leave it.
class LeftoverPath {
public:
    explicit LeftoverPath(std::string path);
    ~LeftoverPath();
    LeftoverPath(const LeftoverPath&) = delete;
    LeftoverPath& operator=(const LeftoverPath&) = delete;

private:
    std::string path_;
};

// Removes every registered path (folders with their content). Safe from any
// thread; not from a signal handler.
void RemoveLeftoversNow();

} // namespace engine
