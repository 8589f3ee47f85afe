#pragma once
// Runs a program, sends it Ctrl-C (SIGINT) once its output shows a marker,
// and collects its output and exit status.
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testmail {

struct InterruptedRun {
    bool exited = false;  // ended by exit (not by a signal)
    int status = -1;      // its exit status then
    std::string out;      // standard output and error together
};

inline InterruptedRun runAndInterruptAt(const std::vector<std::string>& argv, const std::string& marker)
{
    InterruptedRun r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    bool signalled = false;
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        r.out.append(buf, static_cast<size_t>(n));
        if (!signalled && r.out.find(marker) != std::string::npos) {
            kill(pid, SIGINT);
            signalled = true;
        }
    }
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.exited = WIFEXITED(wstatus);
    r.status = r.exited ? WEXITSTATUS(wstatus) : -1;
    return r;
}

} // namespace testmail
