#include "attachments/copy_step.h"

#include <exception>
#include <future>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "attachments/archive_attachment.h"
#include "attachments/archive_worker.h"
#include "attachments/backup_writer.h"
#include "attachments/attachment_selection.h"
#include "attachments/folder_paths.h"
#include "attachments/name_cleaning.h"
#include "attachments/temp_folder.h"
#include "attachments/text_note.h"
#include "attachments/unique_file_path.h"
#include "attachments/zip_archive.h"
#include "mailstore/error_text.h"
#include "pst/ndb/format.h"

namespace attachments {
namespace {

// Temporary files of one item (saved copies, archives). Added
// attachments read their content when the item is saved, so the files are
// removed once that is done, whatever happened.
class ItemTempFiles {
public:
    ~ItemTempFiles() { removeAll(); }
    void add(const std::string& path) { paths_.push_back(path); }
    void removeAll()
    {
        for (const auto& path : paths_) ::unlink(path.c_str());
        paths_.clear();
    }
    // Once the item is saved: the worker removes them in the background.
    void removeLater(ArchiveWorker& worker)
    {
        worker.removeLater(std::move(paths_));
        paths_.clear();
    }

private:
    std::vector<std::string> paths_;
};

// A failure of one attachment, which then stays in the copy: the record,
// and the sentence the log tells of it after the item's name.
mailstore::Failure AttachmentFailure(std::string name, const char* what, std::string why, std::string told)
{
    return {.attachmentName = std::move(name), .what = what, .why = std::move(why), .told = std::move(told)};
}

// What treating one attachment gave in the first phase. The second phase
// applies these in order, so that texts and counts come out as if each
// attachment had been treated whole before the next.
struct TreatedAttachment {
    int32_t index = 0;     // its place in the copy while none of the item's is removed yet
    int32_t position = 0;  // its place in the source item
    std::string name;
    std::vector<mailstore::Failure> failures;
    uint32_t matched = 0;
    uint32_t removed = 0;   // remove mode: taken out in the first phase
    uint32_t backedUp = 0;  // saved in the backup folder in the first phase
    std::string backupPath; // its saved copy in the backup folder
    std::optional<std::future<ArchiveOutcome>> archive;  // archive mode: on its way
    // Archive mode with the saved copy written on the backup writer's
    // thread: that copy, on its way. savedIsBackup: it is the backup (else a
    // temporary copy that the archive's job removes).
    std::optional<std::shared_future<BackupOutcome>> saved;
    bool savedIsBackup = false;
    // Remove mode with backups: its backup on its way; the attachment goes
    // in the second phase once the backup is written, and its note (which
    // names the backup) is made then.
    std::optional<std::future<BackupOutcome>> backup;
    bool noteLater = false;
    bool isMessage = false;  // an embedded message, saved as a .msg file
    std::string entryName;   // archive mode: the name of its archive's one entry
    std::shared_ptr<const mailstore::OutputFolder> backupFolder;  // where its backup went
    // The bytes saved for it that the item holds on to: the saved copy an
    // archive is built from, or the content of a backup on its way.
    uint64_t savedBytes = 0;

    void fail(mailstore::Failure failure) { failures.push_back(std::move(failure)); }
    // Kept because it could not be saved, for why.
    void failSaving(const std::string& why)
    {
        fail(AttachmentFailure(name, mailstore::Failure::kSaveAttachment, "could not be saved: " + why,
                               "Attachment \"" + name + "\" was kept: it could not be saved: " + why));
    }
};

struct AttachmentStep {
    mailstore::FolderContext& context;
    mailstore::AttachmentList& attachments;
    ItemTempFiles& tempFiles;
    ArchiveWorker& worker;
    BackupWriter& backups;
    std::optional<int64_t> itemTime;
};

std::string quoted(const std::string& name) { return "Attachment \"" + name + "\""; }

// The attachment stays in the copy as it is: `what` failed, for `why`.
mailstore::Failure Kept(const std::string& name, const char* what, const std::string& why)
{
    return AttachmentFailure(name, what, why, quoted(name) + " was kept: " + why);
}

// A source attachment found unreadable while it was treated: a note takes
// its place (the item lists it), and the note stays where it is.
bool keepUnreadable(AttachmentStep& step, TreatedAttachment& treated, int32_t index, const pst::SourceReadError& e)
{
    step.attachments.AttachmentsMarkUnreadable(index, e.what());
    // Counted as what it is, an unreadable attachment, not as one the filter took.
    treated.matched = 0;
    return false;
}

// The backup folder of the item being copied, made when the first backup goes there.
std::shared_ptr<const mailstore::OutputFolder> BackupFolder(mailstore::FolderContext& context)
{
    if (!context.backupFolder && context.makeBackupFolder) context.backupFolder = context.makeBackupFolder();
    return context.backupFolder;
}

// Where an attachment is saved before it goes: the backup folder, or the
// run's temporary folder when an archive alone is wanted.
std::shared_ptr<const mailstore::OutputFolder> SaveFolder(const AttachmentStep& step, bool backup)
{
    return backup ? BackupFolder(step.context) : mailstore::OutputFolder::Open(TempFolder());
}

// Throws, saying why, when files cannot be saved in folder.
void RequireUsable(const std::shared_ptr<const mailstore::OutputFolder>& folder)
{
    if (!folder) throw std::runtime_error("there is no backup folder");
    if (!folder->usable()) throw pst::IoError(folder->problem());
}

// Hands the attachment's content to the backup writer, to be saved in
// folder; the future tells where it went. bytes: the content handed over
// piece by piece.
std::future<BackupOutcome> SaveBackup(AttachmentStep& step, const std::shared_ptr<const mailstore::OutputFolder>& folder,
                                      mailstore::MailAttachment& attachment, const std::string& saveName, uint64_t& bytes)
{
    RequireUsable(folder);
    // A copy made by the attachment itself (an embedded message's .msg file)
    // is made on the writer's thread, from a second reader of the source,
    // while this one reads the next items.
    if (step.backups.inBackground())
        if (auto make = attachment.AttachmentSaveElsewhere()) return step.backups.Compose(folder, saveName, std::move(make));
    const auto data = attachment.AttachmentDataStream();
    BackupWriter::File file = step.backups.Begin(folder, saveName);
    if (data) {
        mailstore::ReadStreamInPieces(
            *data, [&](uint64_t left) { return file.Room(left); }, [&](size_t n) { file.Filled(n); });
        bytes = data->size();
    } else {
        // Made here as it is read (an embedded message's .msg file).
        attachment.AttachmentSaveTo(file);
    }
    return file.Close();
}

// A small by-value attachment's content, read into memory for its archive;
// nothing when it goes through a saved file instead (too large, an
// embedded message, or the budget for such content spent).
std::shared_ptr<const ContentInMemory> ReadForArchive(mailstore::MailAttachment& attachment)
{
    const auto data = attachment.AttachmentDataStream();
    if (!data) return nullptr;
    return ReadIntoMemory(data->size(), [&](std::span<uint8_t> out) {
        size_t at = 0;
        mailstore::ReadStreamInPieces(
            *data, [&](uint64_t left) { return out.subspan(at, static_cast<size_t>(left)); }, [&](size_t n) { at += n; });
    });
}

// What becomes of one attachment, along two axes: how its content is
// saved before it leaves the copy, and what takes its place there.
enum class Saving {
    None,           // not saved: only read through, so that damage is told
    InMemory,       // read into memory for its archive; its backup, if one, from there on the backup writer
    InLine,         // written here, into the backup folder or the temporary folder
    OnBackupWriter, // handed to the backup writer, which writes it on its thread when in the background
};
enum class Replacement { Nothing, Note, Archive };

struct Treatment {
    Saving saving = Saving::None;
    bool backup = false;  // the saved copy is the attachment's backup (else a temporary copy, or none)
    Replacement replacement = Replacement::Nothing;
};

// The treatment the options ask for. An archive's content goes into memory
// when it is small enough (SaveContent finds out); else, in archive mode,
// through the backup writer when it works in the background, so that the
// item loop only reads the source.
Treatment TreatmentFor(const AttachmentStep& step)
{
    const auto* options = step.context.options;
    Treatment treatment;
    if (!options) return treatment;
    treatment.backup = mailstore::ModeBacksUp(options->mode);
    if (mailstore::ModeArchives(options->mode)) {
        treatment.replacement = Replacement::Archive;
        treatment.saving = step.backups.inBackground() ? Saving::OnBackupWriter : Saving::InLine;
        return treatment;
    }
    treatment.replacement = mailstore::ModeLeavesNote(options->mode) ? Replacement::Note : Replacement::Nothing;
    // The backup is written while the next attachments are read; the note,
    // which names it, follows in the second phase.
    treatment.saving = treatment.backup ? Saving::OnBackupWriter : Saving::None;
    return treatment;
}

// An attachment's content as saved, for what takes its place.
struct SavedContent {
    std::string path;                            // InLine: the file written
    std::shared_ptr<const ContentInMemory> held; // InMemory: the bytes
};

// Saves the attachment as treatment says, changing treatment.saving to
// InMemory when its content was read into memory. Throws
// pst::SourceReadError when the source cannot be read, another exception
// when the content cannot be saved.
SavedContent SaveContent(AttachmentStep& step, TreatedAttachment& treated, mailstore::MailAttachment& attachment,
                         Treatment& treatment, const std::string& saveName)
{
    SavedContent saved;
    if (treatment.replacement == Replacement::Archive) {
        // A small attachment is archived from memory, with no saved copy on
        // the disk but its backup.
        saved.held = ReadForArchive(attachment);
        if (saved.held) treatment.saving = Saving::InMemory;
    }
    switch (treatment.saving) {
    case Saving::None:
        break;
    case Saving::InMemory:
        // Its backup is written from the same bytes on the backup writer's thread.
        treated.savedBytes = saved.held->bytes.size();
        if (treatment.backup) {
            const auto folder = BackupFolder(step.context);
            RequireUsable(folder);
            BackupWriter::File file = step.backups.Begin(folder, saveName);
            file.Write(saved.held->bytes.data(), saved.held->bytes.size());
            treated.saved = file.Close().share();
            treated.savedIsBackup = true;
        }
        break;
    case Saving::OnBackupWriter:
        if (treatment.replacement == Replacement::Archive) {
            treated.saved = SaveBackup(step, SaveFolder(step, treatment.backup), attachment, saveName, treated.savedBytes).share();
            treated.savedIsBackup = treatment.backup;
        } else {
            treated.backupFolder = BackupFolder(step.context);
            treated.backup = SaveBackup(step, treated.backupFolder, attachment, saveName, treated.savedBytes);
        }
        break;
    case Saving::InLine: {
        const auto folder = SaveFolder(step, treatment.backup);
        if (!folder) throw std::runtime_error("there is no backup folder");
        saved.path = WriteUniqueFile(folder, saveName, [&](mailstore::NewFile& file) { attachment.AttachmentSaveTo(file); });
        // A backup stays in the backup folder whatever happens to the
        // attachment next, and is counted as one.
        if (treatment.backup) {
            treated.backupPath = saved.path;
            treated.backedUp = 1;
        } else {
            step.tempFiles.add(saved.path);
        }
        struct stat written {};
        if (::stat(saved.path.c_str(), &written) == 0) treated.savedBytes = static_cast<uint64_t>(written.st_size);
        break;
    }
    }
    return saved;
}

// Its archive is asked of the worker, from the content as it was saved; the
// attachment stays until FinishCopy puts the archive in its place.
void AskForArchive(AttachmentStep& step, TreatedAttachment& treated, const Treatment& treatment, SavedContent saved,
                   const std::string& entryName)
{
    const std::string& password = step.context.options->archivePassword;
    try {
        switch (treatment.saving) {
        case Saving::InMemory:
            treated.archive = step.worker.submit({{}, password, {}, treated.name, entryName, std::move(saved.held)});
            break;
        case Saving::OnBackupWriter:
            // Built once the backup writer's thread has written the saved copy.
            treated.archive = step.worker.submit({TempFolder(), password, {}, treated.name, entryName},
                                                 PendingSave{*treated.saved, !treatment.backup});
            break;
        case Saving::InLine:
            treated.archive = step.worker.submit({TempFolder(), password, saved.path, treated.name, entryName});
            break;
        case Saving::None:
            throw std::logic_error("an archive needs the attachment's content saved");
        }
    } catch (const std::exception& e) {
        treated.fail(Kept(treated.name, mailstore::Failure::kArchiveAttachment, mailstore::ErrorText(e)));
    }
}

// The attachment leaves the copy now, its note (when one is wanted) taking
// its place; false, told, when it stays.
bool RemoveNow(AttachmentStep& step, TreatedAttachment& treated, const Treatment& treatment, int32_t index)
{
    try {
        step.attachments.AttachmentsRemove(index);
    } catch (const std::exception& e) {
        treated.fail(Kept(treated.name, mailstore::Failure::kRemoveAttachment, mailstore::ErrorText(e)));
        return false;
    }
    if (treatment.replacement == Replacement::Note)
        step.attachments.AttachmentsAddContent(TextNoteContent({}), index - 1, treated.name, treated.name + ".txt");
    treated.removed = 1;
    return true;
}

// Whether an active attachment filter takes the attachment (counted as
// matched); one the filter cannot read stays, told.
bool FilterTakes(AttachmentStep& step, TreatedAttachment& treated, mailstore::MailAttachment& attachment)
{
    const auto* options = step.context.options;
    if (!options || !options->filter.active()) return true;
    try {
        if (!Selects(options->filter, FactsOf(attachment, step.itemTime))) return false;
    } catch (const std::exception& e) {
        const std::string why = "the filter could not read it: " + mailstore::ErrorText(e);
        treated.fail(AttachmentFailure({}, mailstore::Failure::kReadAttachment,
                                       "attachment " + std::to_string(treated.position) + ": " + why,
                                       "Attachment " + std::to_string(treated.position) + " was kept: " + why));
        return false;
    }
    treated.matched = 1;
    return true;
}

// The attachment's display name, "Unknown" when it has none or it cannot be read.
std::string DisplayNameOf(mailstore::MailAttachment& attachment)
{
    std::string name;
    try {
        name = attachment.AttachmentDisplayName();
    } catch (const std::exception&) {
    }
    return name.empty() ? "Unknown" : name;
}

// Treats the attachment at index: saves its content, then makes what takes
// its place before it goes, so that a failure keeps it. True when it was
// removed from the copy (remove mode: archives, and attachments whose
// backups are written on the backup writer's thread, leave their places in
// FinishCopy).
bool ProcessAttachment(AttachmentStep& step, TreatedAttachment& treated, mailstore::MailAttachment& attachment,
                       int32_t index)
{
    if (mailstore::IsAttachmentExempt(attachment)) return false;
    if (!FilterTakes(step, treated, attachment)) return false;
    treated.name = DisplayNameOf(attachment);
    treated.isMessage = attachment.IsEmbeddedMessage();
    Treatment treatment = TreatmentFor(step);

    const std::string saveName = attachment.SaveFileName(treated.name);
    SavedContent saved;
    if (treatment.saving == Saving::None) {
        // Nothing reads it later: it is read through here, so that damage
        // is told rather than the attachment silently going.
        try {
            attachment.AttachmentCheckReadable();
        } catch (const pst::SourceReadError& e) {
            return keepUnreadable(step, treated, index, e);
        }
    } else {
        try {
            saved = SaveContent(step, treated, attachment, treatment, saveName);
        } catch (const pst::SourceReadError& e) {
            return keepUnreadable(step, treated, index, e);
        } catch (const std::exception& e) {
            treated.failSaving(mailstore::ErrorText(e));
            return false;
        }
    }

    if (treatment.replacement == Replacement::Archive) {
        AskForArchive(step, treated, treatment, std::move(saved), CleanFileName(saveName));
        return false;
    }
    if (treatment.saving == Saving::OnBackupWriter) {
        treated.noteLater = treatment.replacement == Replacement::Note;
        return false;
    }
    return RemoveNow(step, treated, treatment, index);
}

void ProcessAttachments(AttachmentStep& step, std::vector<TreatedAttachment>& treated)
{
    const int32_t count = step.attachments.AttachmentsCount();
    int32_t index = 1;
    for (int32_t pass = 0; pass < count; ++pass) {
        TreatedAttachment& one = treated.emplace_back();
        one.index = index;
        one.position = pass + 1;
        std::unique_ptr<mailstore::MailAttachment> attachment;
        try {
            attachment = step.attachments.AttachmentsItem(index);
        } catch (const std::exception& e) {
            one.fail(AttachmentFailure({}, mailstore::Failure::kReadAttachment,
                                       "attachment " + std::to_string(one.position) + ": " + mailstore::ErrorText(e),
                                       "Attachment " + std::to_string(one.position) +
                                           " could not be read and was kept as it is: " + mailstore::ErrorText(e)));
            ++index;
            continue;
        }
        if (!ProcessAttachment(step, one, *attachment, index)) ++index;
    }
}

// What was asked of another thread for an attachment, waited for; a
// failure to hand it over counts as its failure.
template <typename Outcome, template <typename> class Future>
Outcome TakeOutcome(std::optional<Future<Outcome>>& asked)
{
    Outcome outcome;
    try {
        outcome = asked->get();
    } catch (const std::exception& e) {
        outcome.failure = mailstore::ErrorText(e);
    }
    asked.reset();
    return outcome;
}

// Takes the attachment out of the copy in the second phase; removedBefore
// counts the item's attachments taken out already, which moved this one
// down. False (told in result) when it stays.
bool TakeOutOfCopy(const TreatedAttachment& treated, mailstore::AttachmentList& attachments, int32_t& removedBefore,
                   CopyResult& result)
{
    try {
        attachments.AttachmentsRemove(treated.index - removedBefore);
    } catch (const std::exception& e) {
        result.attachmentFailures.push_back(Kept(treated.name, mailstore::Failure::kRemoveAttachment, mailstore::ErrorText(e)));
        return false;
    }
    ++removedBefore;
    return true;
}

// Whether the backup writer's thread wrote the attachment's saved copy.
// When not, that is told as when it is saved in line, and the attachment
// stays as it is, or as the note that says it is unreadable (as
// keepUnreadable leaves it).
bool SavedCopyWritten(const BackupOutcome& outcome, TreatedAttachment& treated, mailstore::AttachmentList& attachments,
                      int32_t removedBefore, CopyResult& result)
{
    if (outcome.unreadable) {
        result.attachmentsMatched -= treated.matched;
        treated.matched = 0;
        attachments.AttachmentsMarkUnreadable(treated.index - removedBefore, *outcome.unreadable);
        return false;
    }
    if (outcome.failure) {
        treated.failSaving(*outcome.failure);
        result.attachmentFailures.push_back(treated.failures.back());
        return false;
    }
    return true;
}

// The saved copy an archive is built from, waited for; false when there is
// none. A backup counts as one once it is written, whatever happens to the
// archive.
bool TakeSavedCopy(TreatedAttachment& treated, mailstore::AttachmentList& attachments, int32_t removedBefore,
                   CopyResult& result)
{
    const BackupOutcome outcome = TakeOutcome(treated.saved);
    if (!SavedCopyWritten(outcome, treated, attachments, removedBefore, result)) return false;
    if (treated.savedIsBackup) {
        treated.backupPath = outcome.path;
        ++result.attachmentsBackedUp;
    }
    return true;
}

// Why an archive of `size` bytes cannot go into the new PST, or nothing when
// it can. An attachment just under 4 GiB fits as it is, while its archive
// (the records around it, a few bytes per stored block of content that does
// not shrink) may pass what one value can hold.
std::optional<std::string> ArchiveTooLarge(uint64_t size)
{
    if (size <= pst::kMaxNodeBytes) return std::nullopt;
    return "its archive would be " + std::to_string(size) +
           " bytes, more than a value in a PST file can hold (4 GiB less one byte)";
}

// The archive of an attachment takes its place.
void PutArchiveInPlace(TreatedAttachment& treated, mailstore::AttachmentList& attachments, ItemTempFiles& tempFiles,
                       int32_t& removedBefore, const std::string& storeFolder, CopyResult& result)
{
    if (treated.saved && !TakeSavedCopy(treated, attachments, removedBefore, result)) {
        // Its job built nothing; it is waited for all the same.
        if (treated.archive) TakeOutcome(treated.archive);
        return;
    }
    // Its archive could not even be asked for (told in the first phase).
    if (!treated.archive) return;
    const ArchiveOutcome outcome = TakeOutcome(treated.archive);
    if (outcome.failure) {
        result.attachmentFailures.push_back(Kept(treated.name, mailstore::Failure::kArchiveAttachment, *outcome.failure));
        return;
    }
    const PreparedArchive& prepared = outcome.archive;
    if (!prepared.path.empty()) tempFiles.add(prepared.path);
    if (const auto tooLarge = ArchiveTooLarge(prepared.file ? prepared.file->size() : 0)) {
        result.attachmentFailures.push_back(Kept(treated.name, mailstore::Failure::kArchiveAttachment, *tooLarge));
        return;
    }
    const int32_t index = treated.index - removedBefore;
    const size_t entry = attachments.AttachmentsRecordTaken(
        index, mailstore::ArchiveRestoreEntry(storeFolder, treated.entryName, prepared.contentSha256,
                                              prepared.contentSize, treated.backupPath, treated.isMessage));
    if (!TakeOutOfCopy(treated, attachments, removedBefore, result)) return;
    AddArchiveAttachment(prepared, attachments, treated.name, index);
    attachments.AttachmentsMarkReplacement(entry);
    ++result.attachmentsArchived;
}

// The attachment whose backup is written leaves the copy, its text note (if
// one is wanted) taking its place; one whose backup was not written stays
// (SavedCopyWritten). removedBefore as for PutArchiveInPlace.
void RemoveBackedUp(TreatedAttachment& treated, mailstore::AttachmentList& attachments, int32_t& removedBefore,
                    const std::string& storeFolder, CopyResult& result)
{
    const BackupOutcome outcome = TakeOutcome(treated.backup);
    if (!SavedCopyWritten(outcome, treated, attachments, removedBefore, result)) return;
    treated.backupPath = outcome.path;
    ++result.attachmentsBackedUp;
    const int32_t index = treated.index - removedBefore;
    size_t entry = 0;
    try {
        entry = attachments.AttachmentsRecordTaken(
            index, mailstore::BackupRestoreEntry(storeFolder, treated.backupFolder, outcome.path, treated.isMessage));
    } catch (const std::exception& e) {
        // What cannot be put back is not taken out.
        const std::string why = "its backup could not be read back: " + mailstore::ErrorText(e);
        result.attachmentFailures.push_back(Kept(treated.name, mailstore::Failure::kRemoveAttachment, why));
        return;
    }
    if (!TakeOutOfCopy(treated, attachments, removedBefore, result)) return;
    if (treated.noteLater) {
        attachments.AttachmentsAddContent(TextNoteContent(outcome.path), index - 1, treated.name, treated.name + ".txt");
        attachments.AttachmentsMarkReplacement(entry);
    }
    ++result.attachmentsRemoved;
}

// An attachment whose treatment is dropped: its archive is waited for and
// removed, and its backup goes too.
void Abandon(TreatedAttachment& treated)
{
    if (treated.backup) {
        try {
            const BackupOutcome outcome = treated.backup->get();
            if (!outcome.failure) ::unlink(outcome.path.c_str());
        } catch (const std::exception&) {
            // Nothing was written.
        }
        treated.backup.reset();
    }
    if (treated.archive) {
        try {
            const ArchiveOutcome outcome = treated.archive->get();
            if (!outcome.failure && !outcome.archive.path.empty()) ::unlink(outcome.archive.path.c_str());
        } catch (const std::exception&) {
            // Nothing was built.
        }
        treated.archive.reset();
    }
    // A temporary saved copy went with its archive's job.
    if (treated.saved) {
        try {
            const BackupOutcome& outcome = treated.saved->get();
            if (treated.savedIsBackup && !outcome.failure && !outcome.unreadable) ::unlink(outcome.path.c_str());
        } catch (const std::exception&) {
            // Nothing was written.
        }
        treated.saved.reset();
    }
    if (!treated.backupPath.empty()) ::unlink(treated.backupPath.c_str());
    treated.backupPath.clear();
}

} // namespace

struct PreparedCopy::State {
    CopyResult result;
    std::optional<std::string> prepareError;  // why the first phase stopped short
    std::unique_ptr<mailstore::ItemCopy> newItem;
    ArchiveWorker* worker = nullptr;  // the one PrepareCopy was given
    std::string storeFolder;          // the new PST's folder, as the context gave it
    ItemTempFiles tempFiles;
    std::vector<TreatedAttachment> treated;
    size_t applied = 0;  // treated attachments the second phase has taken over
    bool finished = false;

    ~State()
    {
        // Waits for the archives before the saved copies they read go.
        for (size_t i = applied; i < treated.size(); ++i) Abandon(treated[i]);
    }
};

PreparedCopy::PreparedCopy() = default;
PreparedCopy::~PreparedCopy() = default;
PreparedCopy::PreparedCopy(PreparedCopy&&) noexcept = default;
PreparedCopy& PreparedCopy::operator=(PreparedCopy&&) noexcept = default;

uint64_t PreparedCopy::savedBytes() const
{
    uint64_t total = 0;
    if (!state_ || state_->finished) return total;
    for (const TreatedAttachment& treated : state_->treated) total += treated.savedBytes;
    return total;
}

PreparedCopy PrepareCopy(mailstore::FolderContext& context, mailstore::MailItem& sourceItem, ArchiveWorker& worker,
                         BackupWriter& backups)
{
    PreparedCopy prepared;
    prepared.state_ = std::make_unique<PreparedCopy::State>();
    PreparedCopy::State& state = *prepared.state_;
    state.worker = &worker;
    state.storeFolder = context.storeFolder;
    if (!context.currentFolder) {
        state.prepareError = "there is no folder in the new PST file to copy it into";
        return prepared;
    }
    try {
        state.newItem = context.currentFolder->ItemsAdd();
        sourceItem.ItemCopyTo(*state.newItem);
        std::optional<int64_t> itemTime;
        if (context.options && context.options->filter.olderThan) itemTime = sourceItem.ItemTime();
        AttachmentStep step{context, state.newItem->ItemAttachments(), state.tempFiles, worker, backups, itemTime};
        ProcessAttachments(step, state.treated);
    } catch (const std::exception& e) {
        state.prepareError = mailstore::SourceProblemText(e);
    }
    return prepared;
}

CopyResult FinishCopy(PreparedCopy& prepared)
{
    PreparedCopy::State& state = *prepared.state_;
    if (state.finished) throw std::logic_error("the copy of this item is finished already");
    state.finished = true;
    CopyResult& result = state.result;
    try {
        int32_t removedBefore = 0;
        while (state.applied < state.treated.size()) {
            TreatedAttachment& treated = state.treated[state.applied++];
            result.attachmentFailures.insert(result.attachmentFailures.end(), treated.failures.begin(),
                                             treated.failures.end());
            result.attachmentsMatched += treated.matched;
            result.attachmentsRemoved += treated.removed;
            result.attachmentsBackedUp += treated.backedUp;
            if (treated.archive || treated.saved)
                PutArchiveInPlace(treated, state.newItem->ItemAttachments(), state.tempFiles, removedBefore,
                                  state.storeFolder, result);
            if (treated.backup)
                RemoveBackedUp(treated, state.newItem->ItemAttachments(), removedBefore, state.storeFolder, result);
        }
        if (state.prepareError) {
            result.itemError = *state.prepareError;
        } else {
            state.newItem->ItemSave();
            result.copied = true;
        }
    } catch (const std::exception& e) {
        result.copied = false;
        result.itemError = mailstore::SourceProblemText(e);
    }
    // The attachments the first phase went on to would not have been started.
    for (size_t i = state.applied; i < state.treated.size(); ++i) Abandon(state.treated[i]);
    state.applied = state.treated.size();
    state.tempFiles.removeLater(*state.worker);
    return result;
}

CopyResult CopyMessage(mailstore::FolderContext& context, mailstore::MailItem& sourceItem)
{
    ArchiveWorker archives(false);
    BackupWriter backups(false);
    PreparedCopy prepared = PrepareCopy(context, sourceItem, archives, backups);
    return FinishCopy(prepared);
}

} // namespace attachments
