#pragma once
// Runs a program, acts on it at a chosen point (sends it Ctrl-C, or changes a
// file it reads) and collects its output and exit status.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace testmail {

struct InterruptedRun {
    bool exited = false;  // ended by exit (not by a signal)
    int status = -1;      // its exit status then
    std::string out;      // standard output and error together
};

// Runs argv and calls act(pid) once, when `ready` first answers true for the
// output so far.
inline InterruptedRun runAndActWhen(const std::vector<std::string>& argv,
                                    const std::function<bool(const std::string& out, pid_t pid)>& ready,
                                    const std::function<void(pid_t)>& act)
{
    bool acted = false;
    test_support::ProcessOptions options;
    options.mergeErrorIntoOutput = true;
    options.onOutput = [&](const std::string& out, pid_t pid) {
        if (!acted && ready(out, pid)) {
            act(pid);
            acted = true;
        }
        return true;
    };
    const test_support::ProcessResult run = test_support::Run(argv, options);
    InterruptedRun r;
    r.exited = run.exitCode >= 0;
    r.status = run.exitCode;
    r.out = run.out;
    return r;
}

inline InterruptedRun runAndInterruptAt(const std::vector<std::string>& argv, const std::string& marker)
{
    return runAndActWhen(
        argv, [&](const std::string& out, pid_t) { return out.find(marker) != std::string::npos; },
        [](pid_t pid) { kill(pid, SIGINT); });
}

// Whether process pid holds the file at path open (the same device and inode).
inline bool holdsOpen(pid_t pid, const std::string& path)
{
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0) return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        if (e->d_name[0] != '.' && ::stat((fds + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == wanted.st_dev &&
            st.st_ino == wanted.st_ino)
            found = true;
    }
    ::closedir(dir);
    return found;
}

// Runs argv and, once its output shows marker, waits (at most a minute) until
// it holds the file at path open, then calls act(pid) once.
inline InterruptedRun runAndActWhileOpen(const std::vector<std::string>& argv, const std::string& marker,
                                         const std::string& path, const std::function<void(pid_t)>& act)
{
    return runAndActWhen(
        argv,
        [&](const std::string& out, pid_t pid) {
            if (out.find(marker) == std::string::npos) return false;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!holdsOpen(pid, path) && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return true;
        },
        act);
}

} // namespace testmail
