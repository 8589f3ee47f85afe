/*
 * Derives the program's folder from the /proc/self/exe link: reads the link's target and drops
 * everything from its last slash on.
 */
#include "attachments/module_folder.h"

#include <unistd.h>

#include <vector>

#include "attachments/folder_paths.h"

namespace attachments {

std::string ModuleFolder()
{
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        // readlink cuts a long target silently and adds no terminator, so only a length below the
        // buffer size proves that the whole path was read.
        if (static_cast<size_t>(length) < buffer.size()) {
            const std::string executable(buffer.data(), static_cast<size_t>(length));
            const size_t slash = executable.rfind('/');
            if (slash == std::string::npos) return {};
            const std::string folder = WithoutTrailingSlashes(executable.substr(0, slash));
            return folder.empty() ? std::string("/") : folder;
        }
        if (buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);   // the path may have been cut: try a larger buffer
    }
}

} // namespace attachments
