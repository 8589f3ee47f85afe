/*
 * Gives tests a temporary working directory and small functions to write, read and probe files by
 * path. Reads and writes are binary, so content compares byte for byte, and a failed write throws,
 * which lets a test prove that a save could not happen. The existence and folder probes look at
 * the entry itself and do not follow a final symbolic link.
 */
#pragma once
// Small file helpers for the attachment tests.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace attachments_test {

using test_support::ScratchFolder;

// Runs the test body with the current directory set to `folder`.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& folder) : previous_(std::filesystem::current_path())
    {
        // If this throws, the destructor does not run, and the directory is still the old one.
        std::filesystem::current_path(folder);
    }
    ~CurrentDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

// part, times times over.
inline std::string Repeat(const std::string& part, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool IsFolder(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Because lstat does not follow the link, a dangling symbolic link counts as existing.
inline bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

} // namespace attachments_test
