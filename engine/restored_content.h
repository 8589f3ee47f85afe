#pragma once
// Where the content of an attachment a restore puts back comes from: a
// backup file (checked by its SHA-256 and size before it is used), the one
// entry of the archive that took its place (unpacked once to check it, then
// again as it is written), or, for a file made before restore records, the
// backup a text note names. And the attachment made of it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mailstore/restore_record.h"
#include "pst/io/byte_source.h"
#include "pst/messaging/pst_reader.h"

namespace engine {

struct RestoreSettings;

// An attachment put back: its old properties and its content (or, for an
// embedded message, the .msg file it was saved as, read back as a message).
class RestoredAttachment {
public:
    RestoredAttachment(pst::PropertyList properties, std::shared_ptr<pst::ByteSource> content, bool message)
        : properties_(std::move(properties)), content_(std::move(content)), message_(message)
    {
    }
    std::unique_ptr<pst::AttachmentSource> open() const;

private:
    pst::PropertyList properties_;
    std::shared_ptr<pst::ByteSource> content_;
    bool message_;
};

// The backup file's content when it is the content taken out (same size and
// SHA-256 as the entry says); null with why set when not.
std::shared_ptr<pst::ByteSource> BackupFileContent(const std::string& path, const mailstore::RestoreEntry& entry,
                                                   std::string& why);

// The content of the entry's archive, the smaller item's attachment at
// index, once unpacked whole and found to be what was taken out; null with
// why set when it cannot be had (a wrong or missing password, a damaged or
// changed archive).
std::shared_ptr<pst::ByteSource> ArchiveEntryContent(pst::Message& item, size_t index,
                                                     const mailstore::RestoreEntry& entry,
                                                     const std::string& password, std::string& why);

// The attachment of these properties (kept by a record, content left out)
// with this content; null with why set when it cannot be made (a .msg file
// that cannot be read back as a message).
std::shared_ptr<RestoredAttachment> RestoredAttachmentOf(pst::PropertyList properties,
                                                         std::shared_ptr<pst::ByteSource> content, bool message,
                                                         std::string& why);

// Where a record's backup path is now (see RestoreSettings).
std::string BackupFileOf(const std::string& backupPath, const RestoreSettings& places);

// The backup path a text note gives, when the attachment is one a run left;
// nothing for any other attachment.
std::optional<std::string> NotedBackupPath(pst::Attachment& attachment);
// Where the noted backup is now: where the note says, else the same path
// below the backup tree given, or below the smaller PST's folder or its tree
// of the PST's own name there (a PST moved, or renamed, with its tree): the
// longest part of the path that names a file there.
std::string NotedBackupFile(const std::string& notedPath, const RestoreSettings& places);
// The noted backup's content, read as the file's size says; null with why set.
std::shared_ptr<pst::ByteSource> NotedBackupContent(const std::string& path, std::string& why);
// The properties of an attachment put back by its note: the note's own,
// less what only a note has, under the name the note shows.
pst::PropertyList NotedAttachmentProperties(const pst::PropertyList& noteProperties, const std::string& name);

} // namespace engine
