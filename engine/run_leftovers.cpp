#include "engine/run_leftovers.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

namespace engine {
namespace {

std::mutex leftoversMutex;
std::vector<std::string>& leftovers()
{
    static std::vector<std::string> paths;
    return paths;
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

void RemoveLeftoversNow()
{
    std::lock_guard lock(leftoversMutex);
    for (const auto& path : leftovers()) {
        // The worker may still be adding a file: a few rounds catch it.
        for (int round = 0; round < 3; ++round) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) break;
        }
    }
}

} // namespace engine
