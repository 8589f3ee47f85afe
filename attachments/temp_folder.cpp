#include "attachments/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "attachments/folder_paths.h"
#include "attachments/name_cleaning.h"

namespace attachments {

namespace {

// Each run's worker thread holds its own folder, so runs that go on side by
// side never share or outlive each other's folders.
thread_local const RunTempFolder* current = nullptr;

// $TMPDIR when it names an absolute path, else /tmp.
std::string SystemTempRoot()
{
    const char* fromEnvironment = std::getenv("TMPDIR");
    if (fromEnvironment != nullptr && fromEnvironment[0] == '/') {
        std::string root = WithoutTrailingSlashes(fromEnvironment);
        if (!root.empty()) return root;
    }
    return "/tmp";
}

} // namespace

RunTempFolder::RunTempFolder()
{
    const std::string pattern = SystemTempRoot() + "/pellicor-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp creates the folder with mode 0700 under a name nobody else can take.
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("cannot create the temporary folder " + pattern + ": " + std::strerror(errno));
    path_ = buffer.data();
    previous_ = current;
    current = this;
}

RunTempFolder::~RunTempFolder()
{
    if (current == this) current = previous_;
    std::error_code ignored;   // a failed removal leaves the folder; nothing else to do
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder()
{
    if (current == nullptr) throw std::logic_error("no run holds a temporary folder");
    return current->path();
}

std::string TempFilePath(std::string_view fileName)
{
    return TempFolder() + "/" + CleanFileName(fileName);
}

} // namespace attachments
