#include "engine/run_leftovers.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace engine {
namespace {

// Enough for every thread of a run to finish the file it has in hand.
constexpr int kRemovalRounds = 1000;

std::mutex leftoversMutex;
std::vector<std::string>& leftovers()
{
    static std::vector<std::string> paths;
    return paths;
}

// Renames path to a name of its own beside it (a dot name, no other name
// taken); path itself when it cannot be renamed.
std::string PathOutOfTheWay(const std::string& path)
{
    const std::filesystem::path p(path);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string other = (p.parent_path() / ("." + p.filename().string() + ".ending-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(attempt)))
                                      .string();
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_NOREPLACE) == 0) return other;
        if (errno != EEXIST) break;
    }
    return path;
}

} // namespace

void RegisterLeftover(const std::string& path)
{
    if (path.empty()) return;
    std::lock_guard lock(leftoversMutex);
    leftovers().push_back(path);
}

void UnregisterLeftover(const std::string& path)
{
    std::lock_guard lock(leftoversMutex);
    auto& paths = leftovers();
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

LeftoverPath::LeftoverPath(std::string path) : path_(std::move(path)) { RegisterLeftover(path_); }

LeftoverPath::~LeftoverPath()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    UnregisterLeftover(path_);
}

void RemoveLeftoversNow()
{
    std::lock_guard lock(leftoversMutex);
    for (const auto& path : leftovers()) {
        // The run's threads go on meanwhile, and each of them makes its
        // files by the folder's path: once the folder has another name they
        // can add at most the file each has in hand, so that the removal
        // below ends. In its place it could be filled without end.
        const std::string gone = PathOutOfTheWay(path);
        for (int round = 0; round < kRemovalRounds; ++round) {
            std::error_code ec;
            std::filesystem::remove_all(gone, ec);
            if (!std::filesystem::exists(std::filesystem::symlink_status(gone, ec))) break;
        }
    }
}

} // namespace engine
