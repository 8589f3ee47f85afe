#pragma once
// The process's umask, read from /proc/self/status: the umask() call is the
// only other way to learn it, and it changes the umask for every thread.
#include <sys/types.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace test_support {

inline mode_t ProcessUmask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    throw std::runtime_error("no Umask line in /proc/self/status");
}

} // namespace test_support
