#include "attachments/folder_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "attachments/name_cleaning.h"
#include "attachments/utf8_text.h"
#include "pst/io/error.h"

namespace attachments {

namespace {

std::string CurrentDirectory()
{
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool NothingExistsAt(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

} // namespace

std::string ResolveTargetFolder(std::string_view path)
{
    const std::string absolute = AbsolutePath(path);
    if (absolute.empty()) throw pst::IoError("the target folder " + std::string(path) + " cannot be made: the current folder is unknown");
    std::error_code ec;
    // Links and ".." of the levels that exist are resolved; the rest is taken as written.
    std::string resolved = std::filesystem::weakly_canonical(absolute, ec).lexically_normal().string();
    if (ec) throw pst::IoError("the target folder " + absolute + " cannot be made: " + ec.message());
    resolved = WithoutTrailingSlashes(resolved);
    if (resolved.empty()) resolved = "/";
    std::filesystem::create_directories(resolved, ec);
    if (ec) throw pst::IoError("the target folder " + resolved + " cannot be made: " + ec.message());
    struct stat info;
    if (stat(resolved.c_str(), &info) != 0)
        throw pst::IoError("the target folder " + resolved + " cannot be made: " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) throw pst::IoError("the target folder " + resolved + " cannot be made: it is no folder");
    return resolved;
}

std::string AbsolutePath(std::string_view path)
{
    if (!path.empty() && path.front() == '/') return std::string(path);
    std::string cwd = CurrentDirectory();
    if (cwd.empty()) return {};
    if (path.empty()) return cwd;
    return WithoutTrailingSlashes(cwd) + "/" + std::string(path);
}

std::string WithoutTrailingSlashes(std::string_view path)
{
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

std::string MakeSubFolder(std::string_view parent, std::string_view name)
{
    const std::string cleaned = TrimWhiteSpace(CutToBytes(CleanNamePart(name), kMaxComponentBytes));
    std::string path = WithoutTrailingSlashes(parent) + "/" + cleaned;
    // An existing entry of any kind (also a dangling link) is left alone.
    if (NothingExistsAt(path)) mkdir(path.c_str(), 0777);
    return path;
}

std::string EnsureFolderPath(std::string_view path)
{
    const std::string absolute = AbsolutePath(path);
    if (absolute.empty()) return {};
    // The root, like a drive, is kept as it is; "//" at the start is the root too.
    std::string result;
    const size_t firstLevel = absolute.find_first_not_of('/');
    std::string_view rest =
        firstLevel == std::string::npos ? std::string_view() : std::string_view(absolute).substr(firstLevel);
    for (size_t slash = rest.find('/'); slash != std::string_view::npos && slash > 0; slash = rest.find('/')) {
        result = MakeSubFolder(result, rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
    }
    // A separator at the start of rest (two in a row) stops the walk; cleaning
    // removes the separators of what is left, which becomes one last level.
    if (!rest.empty()) result = MakeSubFolder(result, rest);
    return result.empty() ? std::string("/") : result;
}

std::string EnsureLastFolder(std::string_view path)
{
    const std::string absolute = AbsolutePath(path);
    if (absolute.empty()) return {};
    const std::string trimmed = WithoutTrailingSlashes(absolute);
    if (trimmed.empty()) return "/";
    const size_t slash = trimmed.rfind('/');
    return MakeSubFolder(std::string_view(trimmed).substr(0, slash), std::string_view(trimmed).substr(slash + 1));
}

} // namespace attachments
