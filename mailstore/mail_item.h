#pragma once
// Items and attachments of a source store, and the new item that becomes a
// copy of one in the new store. Every operation that can fail throws
// (pst::FormatError, pst::IoError or std::runtime_error) with a text that says
// what went wrong.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mailstore/attachment_file.h"
#include "mailstore/unreadable_attachment.h"
#include "mailstore/output_folder.h"
#include "mailstore/restore_record.h"
#include "pst/messaging/message_source.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/tags.h"

namespace mailstore {

// PR_ATTACHMENT_CONTACTPHOTO, read as a second "hidden" flag on attachments.
constexpr uint32_t kAttachmentHiddenFieldTag = pst::Tag::AttachmentContactPhoto;

class ItemCopy;

// Bytes of a source attachment's content: the data of a file or OLE object,
// the stored size of an embedded message, 0 for a link.
uint64_t AttachmentContentSize(pst::Attachment& attachment);
// The name a source attachment's type is taken from: the long file name,
// else the short one, else the display name.
std::string AttachmentTypeName(pst::Attachment& attachment);

// Reads the whole of data in turn: room(left) gives where the next bytes go
// (not empty, at most `left` bytes), filled(n) takes the n bytes read there.
// Throws what reading throws, and a pst::FormatError when data ends early.
void ReadStreamInPieces(pst::ByteSource& data, const std::function<std::span<uint8_t>(uint64_t left)>& room,
                        const std::function<void(size_t)>& filled);

// One attachment of an item (or of its copy).
class MailAttachment {
public:
    virtual ~MailAttachment() = default;
    // PR_DISPLAY_NAME, else PR_ATTACH_LONG_FILENAME, else PR_ATTACH_FILENAME; "" when none.
    virtual std::string AttachmentDisplayName() = 0;
    // True for attachments the mail program hides (PR_ATTACHMENT_HIDDEN).
    virtual bool AttachmentSkipFlag() = 0;
    // A boolean property of the attachment; nullopt when absent or not boolean.
    virtual std::optional<bool> BooleanField(uint32_t tag) = 0;
    // The name a saved copy should carry: an embedded message's gets ".msg".
    virtual std::string SaveFileName(const std::string& attachmentName) = 0;
    // Writes the attachment's content into a new file (placed by its caller).
    // Throws on failure: a pst::SourceReadError when the source attachment
    // could not be read (see AttachmentsMarkUnreadable).
    virtual void AttachmentSaveTo(ContentSink& file) = 0;
    // What AttachmentSaveTo writes, to be read in pieces, when that is the
    // attachment's content as it stands (a file or an OLE object); null when
    // the saved copy is made by AttachmentSaveTo alone (an embedded message
    // becomes a .msg file). Throws as AttachmentSaveTo would.
    virtual std::shared_ptr<pst::ByteSource> AttachmentDataStream() { return nullptr; }
    // What AttachmentSaveTo does, to be done on another thread while this one
    // goes on: empty unless the saved copy is made by AttachmentSaveTo alone
    // (an embedded message of a folder's item, whose .msg file is then read
    // through a second reader of the source). The attachment object's own
    // values are read through here; the function throws as AttachmentSaveTo
    // would, and may be called from any thread once.
    virtual std::function<void(ContentSink&)> AttachmentSaveElsewhere() { return {}; }
    // Reads the attachment through without keeping anything, for one that
    // goes without being saved; throws a pst::SourceReadError when it cannot
    // be read, so that it is not lost without a word.
    virtual void AttachmentCheckReadable() {}
    // Writes the content to path, which must name nothing yet (nothing is
    // ever replaced). Throws on failure; no partial file is left behind.
    void AttachmentSaveToFile(const std::string& path);
    // Bytes of the attachment's content: the data of a file or OLE object, the
    // stored size of an embedded message, 0 for a link.
    virtual uint64_t ContentSize() = 0;
    virtual bool IsEmbeddedMessage() = 0;
    // The name its type is taken from: the long file name, else the short
    // one, else the display name.
    virtual std::string TypeSourceName() = 0;
};

// When an item with these properties arrived (delivery time, else submit
// time, else last modification), in seconds since 1970 UTC; nullopt when it
// has none. The one date rule of the attachment filter and of the split by year.
std::optional<int64_t> ItemTimeOf(const pst::PropertyList& props);

// A message of the source store.
class MailItem {
public:
    explicit MailItem(std::shared_ptr<pst::Message> message) : message_(std::move(message)) {}
    // A text property by tag (PT_UNICODE or PT_STRING8 of that id); nullopt when absent.
    std::optional<std::string> ItemField(uint32_t tag);
    std::string Subject();
    // When the item arrived (delivery time, else submit time, else last
    // modification), in seconds since 1970 UTC; nullopt when it has none.
    std::optional<int64_t> ItemTime();
    // The new item becomes a copy of this one, attachments included. An
    // attachment found unreadable (its object when the copy is made, its
    // content when it is saved or when the copy is written) is replaced in
    // the copy by a short text attachment that the copy step leaves alone,
    // and is listed in UnreadableAttachments(), in the source's order.
    void ItemCopyTo(ItemCopy& target);
    const std::vector<UnreadableAttachment>& UnreadableAttachments() const { return *unreadable_; }
    pst::Message& message() { return *message_; }

private:
    std::shared_ptr<pst::Message> message_;
    std::shared_ptr<std::vector<UnreadableAttachment>> unreadable_ =
        std::make_shared<std::vector<UnreadableAttachment>>();
};

// The attachments of a new item: the source's, less the removed ones, plus
// the added files. Indexes are 1-based; removing one moves later ones down.
class AttachmentList {
public:
    int32_t AttachmentsCount() const { return static_cast<int32_t>(slots_.size()); }
    std::unique_ptr<MailAttachment> AttachmentsItem(int32_t index);
    void AttachmentsRemove(int32_t index);
    // Adds a by-value attachment holding the file's content after all others.
    // kind must be 1 (by value). fileName gives PR_ATTACH_LONG_FILENAME,
    // PR_ATTACH_FILENAME and PR_ATTACH_EXTENSION (the file's own name when empty).
    void AttachmentsAdd(std::shared_ptr<AttachmentFile> file, int32_t kind, int32_t position,
                        const std::string& displayName, const std::string& fileName = {});
    // The same for content held in memory (an archive made there), last
    // written at modificationTime (a FILETIME).
    void AttachmentsAddHeld(std::shared_ptr<pst::ByteSource> content, uint64_t modificationTime, int32_t position,
                            const std::string& displayName, const std::string& fileName);
    // The same for content made in memory (a text note): no file is written
    // for it, so nothing can keep it from being added.
    void AttachmentsAddContent(std::string content, int32_t position, const std::string& displayName,
                               const std::string& fileName);
    // The source attachment at index could not be read (reason: the reader's
    // words): a text note that says so takes its place, and the item lists it
    // among its unreadable attachments.
    void AttachmentsMarkUnreadable(int32_t index, const std::string& reason);
    // Before the source attachment at index leaves the copy: what a restore
    // needs to put it back (entry's source position and properties are
    // filled in here). Gives the entry's number for AttachmentsMarkReplacement.
    // The copy's message carries every entry (see restore_record.h).
    size_t AttachmentsRecordTaken(int32_t index, RestoreEntry entry);
    // The attachment added last stands in for entry (its note or archive).
    void AttachmentsMarkReplacement(size_t entry);

private:
    friend class ItemCopy;
    friend class MailItem;
    struct AddedFile {
        std::shared_ptr<pst::ByteSource> content;  // a file, or bytes in memory
        uint64_t modificationTime = 0;             // FILETIME; 0: when the copy is written
        int32_t position = 0;
        std::string displayName;
        std::string fileName;
    };
    struct Slot {
        std::optional<size_t> sourceIndex;  // an attachment of the source item
        // That attachment as opened when the copy was made: its copies share
        // what was read of it, so its object is read once. Not kept for
        // attachments beyond the first kKeptOpen of an item.
        std::shared_ptr<const pst::Attachment> opened;
        AddedFile added;                    // else a file added to the copy
        // else the text that stands for an unreadable source attachment
        std::shared_ptr<pst::MemorySource> placeholder;
        std::optional<size_t> replacesEntry;  // the restore entry it stands in for
    };
    static constexpr size_t kKeptOpen = 64;
    // The source attachment of a slot that has one.
    std::unique_ptr<pst::Attachment> openSource(const Slot& slot) const;
    // Makes the slot the note for an unreadable attachment and lists it.
    void replaceByNote(Slot& slot, UnreadableAttachment missing);

    std::shared_ptr<pst::Message> source_;
    std::vector<Slot> slots_;
    std::shared_ptr<std::vector<UnreadableAttachment>> unreadable_;
    std::vector<RestoreEntry> restoreEntries_;
};

// A new item of a folder of the new store: empty until a source item is
// copied into it; ItemSave writes it.
class ItemCopy : public pst::MessageSource {
public:
    using Saver = std::function<void(pst::MessageSource&)>;
    explicit ItemCopy(Saver saver) : saver_(std::move(saver)) {}

    AttachmentList& ItemAttachments();
    void ItemSave();

    pst::PropertyList properties() override;
    std::vector<pst::PropertyList> recipients() override;
    size_t attachmentCount() override;
    std::unique_ptr<pst::AttachmentSource> attachment(size_t index) override;
    std::unique_ptr<pst::AttachmentSource> replacementFor(size_t index, const pst::SourceReadError& error) override;

private:
    friend class MailItem;
    pst::Message& source();
    Saver saver_;
    std::shared_ptr<pst::Message> source_;
    AttachmentList attachments_;
};

} // namespace mailstore
