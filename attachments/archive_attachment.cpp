#include "attachments/archive_attachment.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "attachments/name_cleaning.h"
#include "attachments/unique_file_path.h"
#include "attachments/zip_archive.h"

namespace attachments {

PreparedArchive BuildArchive(const ArchiveRequest& request)
{
    // A name of its own in the private temporary folder: archives of an item
    // stay there until the item is saved, so two of the same name must not meet.
    const std::string& savedPath = request.savedPath;
    ZipArchiveWriter writer;
    // The system's own words for why, when it gave any.
    auto why = [&writer] { return writer.lastError() ? ": " + std::string(std::strerror(writer.lastError())) : std::string(); };
    std::string archivePath;
    for (;;) {
        std::string fileName = request.attachmentName + ".zip";
        archivePath = UniqueFilePath(request.tempFolder, fileName);
        if (writer.CreateZipArchive(archivePath, ArchivePassword(request.password))) break;
        // A name taken since it was found free: the next free one.
        if (writer.lastError() != EEXIST)
            throw std::runtime_error("the archive " + archivePath + " could not be created" + why());
    }
    const bool added = writer.AddFileToZip(request.entryName, savedPath);
    const std::string addError = why();
    const bool closed = writer.CloseZipArchive();
    if (!added) {
        ::unlink(archivePath.c_str());
        throw std::runtime_error("the saved file " + savedPath + " could not be put into the archive" + addError);
    }
    if (!closed) throw std::runtime_error("the archive " + archivePath + " could not be written" + why());
    PreparedArchive archive;
    archive.path = archivePath;
    try {
        archive.file = mailstore::AttachmentFile::open(archivePath);
    } catch (...) {
        ::unlink(archivePath.c_str());
        throw;
    }
    return archive;
}

void AddArchiveAttachment(const PreparedArchive& archive, mailstore::AttachmentList& attachments,
                          const std::string& attachmentName, int32_t index)
{
    attachments.AttachmentsAdd(archive.file, 1, index - 1, attachmentName, attachmentName + ".zip");
}

} // namespace attachments
