#pragma once
// Folders and files that a run writes below its target folder.
//
// A folder is held open. Every level below the folder first opened is
// entered without following links, so a link planted in the tree (before or
// during the run) can never send a write elsewhere. A file is written unnamed
// (or, where the file system cannot, under a hidden temporary name, created
// exclusively), and only then given its name without replacing anything:
// when that name was taken meanwhile, the file takes the next one the caller
// offers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "mailstore/content_sink.h"

namespace mailstore {

class OutputFolder {
public:
    // The folder at an absolute path, following links on the way: it is the
    // folder the user chose. Throws pst::IoError naming the path and why.
    static std::shared_ptr<const OutputFolder> Open(const std::string& path);
    // A folder that could not be made: every file put into it fails with why.
    static std::shared_ptr<const OutputFolder> Unusable(std::string path, std::string why);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // The level `name` (one path component, not "." or "..") below this one,
    // created when missing. A link, a file or anything else that is not a
    // folder of that name is left alone, and the result is then unusable
    // with the reason; so is a level whose whole path the system could not
    // take (longer than PATH_MAX).
    std::shared_ptr<const OutputFolder> SubFolder(const std::string& name) const;
    // Creates the level `name` only when nothing of that name exists; false
    // when something does. Throws pst::IoError for any other failure.
    bool CreateNewSubFolder(const std::string& name) const;
    // Whether anything (also a dangling link) is at `name` in this folder.
    bool Has(const std::string& name) const;
    // Removes the folder `name` below this one when it is empty (a claimed
    // backup root nothing went into); anything else is left as it is.
    void RemoveIfEmpty(const std::string& name) const;
    // Where this folder is now: path() while that still names it, otherwise
    // its new path (it was moved or renamed); "" when it is gone.
    std::string CurrentPath() const;

    bool usable() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    const std::string& problem() const { return problem_; }
    // path() + "/" + name (no double "/" below the root).
    std::string PathOf(const std::string& name) const;

private:
    friend class NewFile;
    OutputFolder(int fd, std::string path, std::string problem);
    // The series of names a file may take (see NewFile::Place) is known by
    // its first name. Once that is found taken, the next attempt to try: the
    // numbered attempts below it were all found taken, or were taken by a
    // file placed here, so thousands of files of one name do not try each
    // other's names again one by one. At least 1.
    unsigned NumberedAttemptAfter(const std::string& firstName) const;
    // Attempt `attempt` of the series named firstName was just taken. Never
    // throws: short of memory, the shortcut is simply not kept.
    void NoteAttemptTaken(const std::string& firstName, unsigned attempt) const;

    int fd_;
    std::string path_;
    std::string problem_;
    // Series that went past their first name; forgotten when it holds many,
    // which costs only the tries it saved.
    mutable std::mutex attemptsMutex_;
    mutable std::unordered_map<std::string, unsigned> nextAttempt_;
};

// A new file in an OutputFolder, written unnamed (or, where the file system
// cannot, under a hidden temporary name) and gone again unless Place() gave
// it its name.
class NewFile : public ContentSink {
public:
    // Throws pst::IoError (naming shownPath) when the folder is unusable or
    // the temporary file cannot be created.
    NewFile(std::shared_ptr<const OutputFolder> folder, const std::string& shownPath);
    ~NewFile() override;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return fd_; }
    // Appends size bytes. Throws pst::IoError naming shownPath() when the
    // system refuses them.
    void Write(const uint8_t* data, size_t size) override;
    void WriteAtStart(pst::ByteView data) override;
    const std::string& shownPath() const override { return shownPath_; }
    // Closes the file and gives it the first name of nameFor(0), nameFor(1),
    // ... that nothing holds, going on after a taken nameFor(0) where the
    // folder's last file of that series went (NumberedAttemptAfter). nameFor
    // gives "" when there is no further name to try. Gives the file's full path. Throws pst::IoError when the
    // content could not be written, when no offered name was free, or when
    // the system refused a name (a name beyond 255 bytes, a whole path beyond
    // PATH_MAX); the temporary file is removed then.
    std::string Place(const std::function<std::string(unsigned attempt)>& nameFor);

private:
    void closeOrThrow();

    std::shared_ptr<const OutputFolder> folder_;
    std::string shownPath_;
    std::string tempName_;
    int fd_ = -1;
    bool unnamed_ = false;
    bool placed_ = false;
};

// Writes a new file at path through write(), its folder taken as given and
// nothing ever replaced. Throws pst::IoError naming path when path is taken
// or cannot be written; no partial file stays then.
void WriteNewFileAt(const std::string& path, const std::function<void(NewFile&)>& write);

// Tests: true makes new files under hidden temporary names, as on file
// systems that cannot make unnamed ones.
void UseNamedTemporaryFiles(bool named);

} // namespace mailstore
