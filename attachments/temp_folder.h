#pragma once
// The temporary folder of a run. Each run gets a private folder of its own
// (mode 0700, under $TMPDIR or /tmp), so the content of one mailbox can never
// write, clobber or redirect files in a folder that other users and programs
// share. The folder and everything in it are removed when the run ends.
#include <string>
#include <string_view>

namespace attachments {

// Creates the run's private temporary folder and makes TempFolder() answer it
// on the creating thread for as long as this object lives; removes the folder
// with its content when destroyed. Held by the run, on the stack of the
// thread that drives it; each thread sees only its own. When a thread holds
// several at once, the newest is answered.
class RunTempFolder {
public:
    // Throws std::runtime_error (naming the folder and the reason) when the
    // folder cannot be created.
    RunTempFolder();
    ~RunTempFolder();
    RunTempFolder(const RunTempFolder&) = delete;
    RunTempFolder& operator=(const RunTempFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    const RunTempFolder* previous_ = nullptr;
};

// The temporary folder of the run on this thread, without a trailing "/".
// Throws std::logic_error when this thread holds none: temporary files are never placed
// in a shared folder.
std::string TempFolder();

// TempFolder() + "/" + fileName cleaned like any file name (CleanFileName),
// so a name such as "../../x" stays inside the folder.
std::string TempFilePath(std::string_view fileName);

} // namespace attachments
