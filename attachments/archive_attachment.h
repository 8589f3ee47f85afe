#pragma once
// The ZIP archive that takes a removed attachment's place: built from the
// saved file in the run's temporary folder or, for a small attachment, from
// its content in memory; a small archive is made in memory itself. It is
// then attached under the removed attachment's name.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "attachments/memory_budget.h"
#include "attachments/wiped_buffer.h"

#include "mailstore/attachment_file.h"
#include "mailstore/mail_item.h"
#include "mailstore/store_session.h"

namespace attachments {

// An archive made and ready to attach: a file in the run's temporary
// folder, or bytes in memory (path then empty).
struct PreparedArchive {
    std::string path;                        // in the run's temporary folder
    std::shared_ptr<pst::ByteSource> file;   // its content, for AttachmentsAddHeld
    uint64_t modificationTime = 0;           // when it was written (a FILETIME)
    std::array<uint8_t, 32> contentSha256{}; // of the attachment's content in it
    uint64_t contentSize = 0;
};

// A small attachment's content, read into memory for its archive, which is
// then made in memory too: nothing of it touches the disk. Wiped when it
// goes. It and the archive made of it hold a share of a budget that bounds
// what all of them take together.
struct ContentInMemory {
    WipedBuffer bytes;
    int64_t readAt = 0;  // Unix seconds: what a saved file's times would be
    std::shared_ptr<MemoryBudget::Reserved> held;
};

// An attachment's content of `size` bytes read into memory through `read`
// (which fills the span it is given, throwing what reading throws); nothing
// when it is too large for that, or when the attachments held in memory
// take the budget already. Then the content goes through a saved file.
using ReadInto = std::function<void(std::span<uint8_t>)>;
std::shared_ptr<const ContentInMemory> ReadIntoMemory(uint64_t size, const ReadInto& read);

// What an archive is made of. It names files only (or holds the content),
// so that an archive can be built on another thread than the one that
// reads the source.
struct ArchiveRequest {
    std::string tempFolder;      // the run's temporary folder: the archive goes there
    std::string password;        // empty: not encrypted
    std::string savedPath;       // the saved attachment
    std::string attachmentName;  // the archive is called attachmentName.zip
    std::string entryName;       // its one entry
    // The content in memory instead of savedPath: the archive is made in memory.
    std::shared_ptr<const ContentInMemory> content = nullptr;
};

// Builds the archive of request.savedPath (or request.content) with one
// entry named after request.entryName: in memory when it is small and there
// is room (PreparedArchive::path is then empty), else in the temporary
// folder. Throws with a text naming the problem when the archive could not
// be made complete; nothing is left on disk then.
PreparedArchive BuildArchive(const ArchiveRequest& request);

// Appends the archive to the collection under attachmentName, at rendering
// position index - 1.
void AddArchiveAttachment(const PreparedArchive& archive, mailstore::AttachmentList& attachments,
                          const std::string& attachmentName, int32_t index);

} // namespace attachments
