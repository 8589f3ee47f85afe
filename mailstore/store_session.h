#pragma once
// One PST store opened for a run: a source PST, read-only, or the new PST
// being written. It keeps the store's root folder (the IPM subtree), counts its
// folders, and through its FolderContext tells the copy step where copies go
// and where backups are written.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "mailstore/attachment_filter.h"
#include "mailstore/mail_folder.h"
#include "mailstore/output_folder.h"
#include "mailstore/run_rules.h"

namespace pst {
class PstReader;
class RandomAccessFile;
}

namespace mailstore {

// What the copy step does with the attachments of each copy.
struct AttachmentOptions {
    std::string archivePassword;  // empty: archives are not encrypted
    AttachmentMode mode = AttachmentMode::Remove;
    AttachmentFilter filter;      // which attachments are treated at all
};

struct FolderContext {
    std::string inboxName;
    std::string sentItemsName;
    std::string outboxName;
    std::string deletedItemsName;
    std::shared_ptr<MailFolder> currentFolder;  // where copies go; empty when none
    std::shared_ptr<const OutputFolder> backupFolder;  // receives the backups of the item being copied
    // Makes backupFolder when it is empty and a backup is to be saved, so that
    // a folder is made only where something goes.
    std::function<std::shared_ptr<const OutputFolder>()> makeBackupFolder;
    // The new PST's folder: backup paths in its restore records are relative to it.
    std::string storeFolder;
    const AttachmentOptions* options = nullptr; // not owned
};

class StoreSession {
public:
    enum class Role {
        Source,       // an existing PST, opened read-only
        Destination,  // a new PST, created by OpenStore
    };
    explicit StoreSession(Role role) : role_(role) {}
    ~StoreSession();
    StoreSession(const StoreSession&) = delete;
    StoreSession& operator=(const StoreSession&) = delete;

    // Opens a source PST read-only, or creates the new PST at path. True when
    // the root folder is open; on false, errorText says why (or is unchanged
    // when there is nothing to say). For a new PST, nextPathWhenTaken is
    // asked for another path when something takes path before Close puts
    // the file there (see pst::WriterOptions), and folder, when given, is
    // path's folder held open: the new file is made and put in it, never
    // through its path.
    bool OpenStore(const std::string& path, std::string& errorText,
                   std::function<std::string()> nextPathWhenTaken = {}, const OutputFolder* folder = nullptr);
    // Opens a source PST from a file already open (the one its digest was
    // taken of), named path in what is told; as OpenStore otherwise.
    bool OpenSourceFile(const std::string& path, std::shared_ptr<pst::RandomAccessFile> file, std::string& errorText);
    // New PST only: Close puts the file at path (in the same folder) instead,
    // or at the paths nextPathWhenTaken gives while that is taken.
    void PlaceNewFileUnder(const std::string& path, std::function<std::string()> nextPathWhenTaken);
    // Releases the store. For a new PST this writes it out and puts the file
    // in place; false (with errorText) when that failed. A new PST not closed
    // before the session ends is removed unfinished.
    bool Close(std::string& errorText);
    void Close();
    bool OpenRootFolder(std::string& errorText);
    std::shared_ptr<MailFolder> RootFolder();
    // Adds the number of folders below the root to folderCount.
    void CountTree();
    // New store only: a new folder below parent (a folder of this store),
    // named exactly as given (a blank name too, and whatever its siblings
    // are named), with the class NormalizeFolderClass gives sourceClass.
    // Null, with errorText, when it could not be made.
    std::shared_ptr<MailFolder> MakeFolder(MailFolder* parent, const std::string& name, const std::string& sourceClass,
                                           std::string& errorText);

    // The store's own Deleted Items folder, as its wastebasket entry id names
    // it; none when the store names none.
    std::optional<uint32_t> DeletedItemsFolderId() const;
    // The folder the store designates as Junk E-mail, whatever its name;
    // none when it names none.
    std::optional<uint32_t> JunkEmailFolderId() const;
    // That folder itself: a source's wastebasket, or the new store's own
    // Deleted Items (a child of its root); null when there is none or it
    // cannot be read.
    std::shared_ptr<MailFolder> DeletedItemsFolder();
    // New store only: gives its Deleted Items folder this name, so that a
    // source's Deleted Items of another name (another language) is copied
    // into it rather than beside it. False, with errorText, when it failed.
    bool NameDeletedItems(const std::string& name, std::string& errorText);

    bool isOpen() const { return reader_ || newStore_; }
    // A source store's password property (PidTagPstPassword), 0 when it has none.
    uint32_t StorePassword();
    // Gives a new store that password property, so its copy stays protected.
    void KeepStorePassword(uint32_t passwordCrc);
    // Gives a new store the data encoding and the named-property map of the
    // open source store of another session (throws when that map is damaged).
    void FollowSource(const StoreSession& source);
    // A source store's named properties (empty for a new store); throws
    // when its map is damaged.
    pst::NameTable NamedPropertyTable() const;
    // Gives a new store that display name (the name the folder pane shows
    // for it); an empty name keeps the one it has (its file's base name).
    void KeepStoreName(const std::string& name);
    // A new store's hidden file while it is being written; "" otherwise.
    std::string PendingFilePath() const { return NewStorePendingPath(newStore_); }
    // A new store's file that can no longer be written: why; "" otherwise.
    std::string NewFileWriteError() const { return NewStoreWriteError(newStore_); }
    // What a new store's file holds so far; zeros for a source.
    NewFileTally WrittenSoFar() const { return NewStoreTally(newStore_); }
    Role role() const { return role_; }

    static void FillDefaultFolderNames(FolderContext& context);
    static void SetCurrentFolder(FolderContext& context, std::shared_ptr<MailFolder> folder);
    static void SetBackupTarget(FolderContext& context, std::shared_ptr<const OutputFolder> backupFolder,
                                const AttachmentOptions& options);

    std::string storeName;
    // The open store's path; for a new PST after Close, where it was put.
    std::string storePath;
    FolderContext folderContext;
    int32_t folderCount = 0;

private:
    bool open(const std::string& path, std::shared_ptr<pst::RandomAccessFile> sourceFile, std::string& errorText,
              std::function<std::string()> nextPathWhenTaken, const OutputFolder* folder);
    void countBelow(MailFolder& folder, int depth);

    Role role_;
    std::shared_ptr<pst::PstReader> reader_;
    std::shared_ptr<NewStore> newStore_;
    std::shared_ptr<MailFolder> rootFolder_;
    std::unordered_set<uint32_t> counted_;  // folders met by CountTree
};

// Folder levels below the top of a store that are read; deeper folders are
// left out. Neither Outlook nor the PST format sets a limit, and a loop in a
// damaged tree is caught by the folder ids, not by this. It bounds what a
// damaged or hostile file can make a walk hold and tell: a folder's shown
// path grows with its depth, so the text of a whole chain of folders grows
// with the square of it. Far deeper than any tree a mail program makes
// (Exchange refuses more than 300 levels).
constexpr int kMaxFolderDepth = 1000;
// Why a folder deeper than that is left out.
std::string FolderTooDeepReason();

} // namespace mailstore
