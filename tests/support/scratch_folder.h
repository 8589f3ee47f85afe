#pragma once
// A private scratch folder for one test, removed with its content afterwards
// (even where a test took away its permissions).
#include <filesystem>
#include <string>

namespace test_support {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::filesystem::path file(const std::string& name) const { return std::filesystem::path(path_) / name; }

private:
    std::string path_;
};

} // namespace test_support
