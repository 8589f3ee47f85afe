#pragma once
// The ZIP archive that takes a removed attachment's place: built from the
// saved file in the run's temporary folder, then attached under the removed
// attachment's name.
#include <memory>
#include <string>

#include "mailstore/attachment_file.h"
#include "mailstore/mail_item.h"
#include "mailstore/store_session.h"

namespace attachments {

// An archive made and ready to attach.
struct PreparedArchive {
    std::string path;                                // in the run's temporary folder
    std::shared_ptr<mailstore::AttachmentFile> file; // its content, for AttachmentsAdd
};

// What an archive is made of. It names files only, so that an archive can
// be built on another thread than the one that reads the source.
struct ArchiveRequest {
    std::string tempFolder;      // the run's temporary folder: the archive goes there
    std::string password;        // empty: not encrypted
    std::string savedPath;       // the saved attachment
    std::string attachmentName;  // the archive is called attachmentName.zip
    std::string entryName;       // its one entry
};

// Builds the archive of request.savedPath with one entry named after
// request.entryName. Throws with a text naming the problem when the archive
// could not be made complete; nothing is left on disk then.
PreparedArchive BuildArchive(const ArchiveRequest& request);

// Appends the archive to the collection under attachmentName, at rendering
// position index - 1.
void AddArchiveAttachment(const PreparedArchive& archive, mailstore::AttachmentList& attachments,
                          const std::string& attachmentName, int32_t index);

} // namespace attachments
