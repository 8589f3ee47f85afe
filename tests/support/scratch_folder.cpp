/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it, content
 * included, on destruction.
 */
#include "tests/support/scratch_folder.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder()
{
    // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "pellicor-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch folder at " + pattern);
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // Tests take permissions away to provoke failures: give them back so
    // that everything below can be removed.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Rights are restored on visiting a folder, before the increment tries to enter it. Links
        // are skipped, as the change would hit their target.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

} // namespace test_support
