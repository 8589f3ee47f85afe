#pragma once
// Runs a program, sends it Ctrl-C (SIGINT) once its output shows a marker,
// and collects its output and exit status.
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testmail {

struct InterruptedRun {
    bool exited = false;  // ended by exit (not by a signal)
    int status = -1;      // its exit status then
    std::string out;      // standard output and error together
};

inline InterruptedRun runAndInterruptAt(const std::vector<std::string>& argv, const std::string& marker)
{
    bool signalled = false;
    test_support::ProcessOptions options;
    options.mergeErrorIntoOutput = true;
    options.onOutput = [&](const std::string& out, pid_t pid) {
        if (!signalled && out.find(marker) != std::string::npos) {
            kill(pid, SIGINT);
            signalled = true;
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

} // namespace testmail
