#include "attachments/copy_step.h"

#include <exception>
#include <unistd.h>

#include "attachments/archive_attachment.h"
#include "attachments/attachment_selection.h"
#include "attachments/folder_paths.h"
#include "attachments/name_cleaning.h"
#include "attachments/temp_folder.h"
#include "attachments/text_note.h"
#include "attachments/unique_file_path.h"
#include "mailstore/error_text.h"

namespace attachments {
namespace {

// Temporary files of one item (saved copies, archives, notes). Added
// attachments read their content when the item is saved, so the files are
// removed once that is done, whatever happened.
class ItemTempFiles {
public:
    ~ItemTempFiles()
    {
        for (const auto& path : paths_) ::unlink(path.c_str());
    }
    void add(const std::string& path) { paths_.push_back(path); }

private:
    std::vector<std::string> paths_;
};

struct AttachmentStep {
    mailstore::FolderContext& context;
    mailstore::AttachmentList& attachments;
    ItemTempFiles& tempFiles;
    CopyResult& result;
    std::optional<int64_t> itemTime;
};

bool IsAttachmentExempt(mailstore::MailAttachment& attachment)
{
    try {
        if (attachment.AttachmentSkipFlag()) return true;
    } catch (const std::exception&) {
    }
    try {
        if (attachment.BooleanField(mailstore::kAttachmentHiddenFieldTag).value_or(false)) return true;
    } catch (const std::exception&) {
    }
    return false;
}

std::string quoted(const std::string& name) { return "Attachment \"" + name + "\""; }

// A source attachment found unreadable while it was treated: a note takes
// its place (the item lists it), and the note stays where it is.
bool keepUnreadable(AttachmentStep& step, int32_t index, const pst::SourceReadError& e)
{
    step.attachments.AttachmentsMarkUnreadable(index, e.what());
    // Counted as what it is, an unreadable attachment, not as one the filter took.
    const auto* options = step.context.options;
    if (options && options->filter.active() && step.result.attachmentsMatched > 0) --step.result.attachmentsMatched;
    return false;
}

// Treats the attachment at index; true when it was removed from the copy.
bool ProcessAttachment(AttachmentStep& step, mailstore::MailAttachment& attachment, int32_t index)
{
    if (IsAttachmentExempt(attachment)) return false;
    const auto* options = step.context.options;
    if (options && options->filter.active()) {
        try {
            if (!Selects(options->filter, FactsOf(attachment, step.itemTime))) return false;
        } catch (const std::exception& e) {
            step.result.attachmentErrors.push_back("Attachment " + std::to_string(index) +
                                                   " was kept: the filter could not read it: " + mailstore::ErrorText(e));
            return false;
        }
        ++step.result.attachmentsMatched;
    }
    const bool archive = options && options->replaceByArchive == 1;
    const bool backup = options && options->backupAttachments == 1;
    const bool note = options && !archive && options->leaveTextNote == 1;

    std::string attachmentName;
    try {
        attachmentName = attachment.AttachmentDisplayName();
    } catch (const std::exception&) {
    }
    if (attachmentName.empty()) attachmentName = "Unknown";

    // 1. Save it (backup folder, or the temporary folder for an archive alone).
    std::string savedPath;
    std::string saveName = attachment.SaveFileName(attachmentName);
    const std::string entryName = CleanFileName(saveName);
    if (backup || archive) {
        try {
            auto folder = backup ? step.context.backupFolder : mailstore::OutputFolder::Open(TempFolder());
            if (!folder) throw std::runtime_error("there is no backup folder");
            savedPath = WriteUniqueFile(folder, saveName, [&](mailstore::NewFile& file) { attachment.AttachmentSaveTo(file); });
        } catch (const pst::SourceReadError& e) {
            return keepUnreadable(step, index, e);
        } catch (const std::exception& e) {
            step.result.attachmentErrors.push_back(quoted(attachmentName) + " was kept: it could not be saved: " +
                                                   mailstore::ErrorText(e));
            step.result.attachmentFailures.push_back(
                {attachmentName, kAttachmentSave, "could not be saved: " + mailstore::ErrorText(e)});
            return false;
        }
        if (!backup) step.tempFiles.add(savedPath);
    } else {
        // Nothing reads it later: it is read through here, so that damage
        // is told rather than the attachment silently going.
        try {
            attachment.AttachmentCheckReadable();
        } catch (const pst::SourceReadError& e) {
            return keepUnreadable(step, index, e);
        }
    }

    // 2. Make what takes its place before it goes, so a failure keeps it.
    PreparedArchive prepared;
    std::shared_ptr<mailstore::AttachmentFile> noteFile;
    if (archive) {
        try {
            prepared = BuildArchive(step.context, savedPath, attachmentName, entryName);
            step.tempFiles.add(prepared.path);
        } catch (const std::exception& e) {
            step.result.attachmentErrors.push_back(quoted(attachmentName) + " was kept: " + mailstore::ErrorText(e));
            step.result.attachmentFailures.push_back({attachmentName, kAttachmentArchive, mailstore::ErrorText(e)});
            return false;
        }
    } else if (note) {
        try {
            const std::string notePath = WriteUniqueFile(mailstore::OutputFolder::Open(TempFolder()), attachmentName + ".txt",
                                                         [&](mailstore::NewFile& file) { WriteTextNote(file, savedPath); });
            step.tempFiles.add(notePath);
            noteFile = mailstore::AttachmentFile::open(notePath);
        } catch (const std::exception& e) {
            // The attachment is saved, so it still goes; only the note is missing.
            step.result.attachmentErrors.push_back("The text note for " + quoted(attachmentName) +
                                                   " could not be added: " + mailstore::ErrorText(e));
            step.result.attachmentFailures.push_back({attachmentName, kAttachmentNote, mailstore::ErrorText(e), false});
        }
    }

    // 3. Remove it and put the archive or the note in its place.
    try {
        step.attachments.AttachmentsRemove(index);
    } catch (const std::exception& e) {
        step.result.attachmentErrors.push_back(quoted(attachmentName) + " was kept: " + mailstore::ErrorText(e));
        step.result.attachmentFailures.push_back({attachmentName, kAttachmentRemove, mailstore::ErrorText(e)});
        return false;
    }
    if (archive) {
        AddArchiveAttachment(prepared, step.attachments, attachmentName, index);
        ++step.result.attachmentsArchived;
    } else {
        if (noteFile) step.attachments.AttachmentsAdd(noteFile, 1, index - 1, attachmentName, attachmentName + ".txt");
        ++step.result.attachmentsRemoved;
    }
    if (backup) ++step.result.attachmentsBackedUp;
    return true;
}

void ProcessAttachments(AttachmentStep& step)
{
    const int32_t count = step.attachments.AttachmentsCount();
    int32_t index = 1;
    for (int32_t pass = 0; pass < count; ++pass) {
        std::unique_ptr<mailstore::MailAttachment> attachment;
        try {
            attachment = step.attachments.AttachmentsItem(index);
        } catch (const std::exception& e) {
            step.result.attachmentErrors.push_back("Attachment " + std::to_string(pass + 1) +
                                                   " could not be read and was kept as it is: " + mailstore::ErrorText(e));
            step.result.attachmentFailures.push_back(
                {{}, kAttachmentRead, "attachment " + std::to_string(pass + 1) + ": " + mailstore::ErrorText(e)});
            ++index;
            continue;
        }
        if (!ProcessAttachment(step, *attachment, index)) ++index;
    }
}

} // namespace

CopyResult CopyMessage(mailstore::FolderContext& context, mailstore::MailItem& sourceItem)
{
    CopyResult result;
    if (!context.currentFolder) {
        result.itemError = "there is no folder in the new PST file to copy it into";
        return result;
    }
    ItemTempFiles tempFiles;
    try {
        std::unique_ptr<mailstore::ItemCopy> newItem = context.currentFolder->ItemsAdd();
        sourceItem.ItemCopyTo(*newItem);
        std::optional<int64_t> itemTime;
        if (context.options && context.options->filter.olderThan) itemTime = sourceItem.ItemTime();
        AttachmentStep step{context, newItem->ItemAttachments(), tempFiles, result, itemTime};
        ProcessAttachments(step);
        newItem->ItemSave();
        result.copied = true;
    } catch (const std::exception& e) {
        result.copied = false;
        result.itemError = mailstore::SourceProblemText(e);
    }
    return result;
}

} // namespace attachments
