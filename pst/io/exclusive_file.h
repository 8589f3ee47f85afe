#pragma once
// A new file under a hidden temporary name, for a file that is written whole
// before it is renamed into place.
#include <string>

namespace pst {

// Creates prefix + 16 random characters (prefix is "folder/.name."),
// exclusively: never over an existing name, never through a link. The system
// gives it the mode of any new file (0666 less the umask): the umask is
// process-wide, so reading it (which means changing it) while other threads
// make files would hand them the wrong mode. Gives the descriptor, open for
// reading and writing, and the file's path in `path`; -1 with errno set when
// no file could be made.
int CreateExclusiveFile(const std::string& prefix, std::string& path);

// The same relative to the folder open as folderFd (AT_FDCWD: prefix is a
// path), with the given mode; the name made, as given to openat, in `name`.
int CreateExclusiveFileAt(int folderFd, const std::string& prefix, std::string& name, unsigned mode = 0666);

} // namespace pst
