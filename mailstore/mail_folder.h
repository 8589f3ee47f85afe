#pragma once
// A folder of an open store: a folder of a source PST (read-only) or of the
// new PST being written. Operations that can fail throw with a text naming
// the problem.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mailstore/mail_item.h"

namespace pst {
class PstReader;
class PstWriter;
} // namespace pst

namespace mailstore {

class MailFolder {
public:
    virtual ~MailFolder() = default;
    // Identifies the folder within its store (its node id).
    virtual uint32_t FolderId() const = 0;
    virtual std::string FolderName() = 0;
    virtual std::string FolderClass() = 0;
    // Sub-folders in stored order; indexes are 1-based.
    virtual int32_t SubfolderCount() = 0;
    virtual std::shared_ptr<MailFolder> Subfolder(int32_t index) = 0;
    // A new sub-folder, saved at once (new store only).
    virtual std::shared_ptr<MailFolder> FoldersAdd(const std::string& name, const std::string& folderClass) = 0;
    // Items (normal contents, not associated ones); indexes are 1-based.
    virtual int32_t ItemCount() = 0;
    virtual std::unique_ptr<MailItem> Item(int32_t index) = 0;
    // A new, empty item of this folder (new store only).
    virtual std::unique_ptr<ItemCopy> ItemsAdd() = 0;
};

// The IPM subtree of a source store, opened read-only.
std::shared_ptr<MailFolder> OpenSourceFolder(std::shared_ptr<pst::PstReader> reader, uint32_t nid);

// The new store's side: the writer and the folders made so far.
class NewStore;
// nextPathWhenTaken: asked when something took path before the new file was
// put there (see pst::WriterOptions); may be empty. folderFd: the folder of
// path, already held open, in which the file is made and named whatever
// happens to its path meanwhile; -1: opened by path.
std::shared_ptr<NewStore> CreateNewStore(const std::string& path, std::function<std::string()> nextPathWhenTaken = {},
                                         int folderFd = -1);
std::shared_ptr<MailFolder> NewStoreRootFolder(const std::shared_ptr<NewStore>& store);
// Renames the new store's own Deleted Items folder (found below root).
void NameNewStoreDeletedItems(const std::shared_ptr<NewStore>& store, MailFolder& root, const std::string& name);
// The new store's own Deleted Items folder (found below root).
std::shared_ptr<MailFolder> NewStoreDeletedItems(const std::shared_ptr<NewStore>& store, MailFolder& root);
std::string NewStoreDisplayName(const std::shared_ptr<NewStore>& store);
// Gives the new store's store object another display name.
void NewStoreSetDisplayName(const std::shared_ptr<NewStore>& store, const std::string& name);
// Gives the new store the password property of a protected source store.
void NewStoreSetPassword(const std::shared_ptr<NewStore>& store, uint32_t passwordCrc);
// Gives the new store the data encoding and the whole named-property map of
// its source; before any item is copied into it.
void NewStoreFollowSource(const std::shared_ptr<NewStore>& store, pst::PstReader& source);
// The hidden file the new store is written into until it is finished; "" once finished.
std::string NewStorePendingPath(const std::shared_ptr<NewStore>& store);
// Why the new store can no longer be written (a write to its file failed), or
// "" while it can. Once it says why, nothing more can go into the store.
std::string NewStoreWriteError(const std::shared_ptr<NewStore>& store);
// Gives the new store up: its unfinished file is removed, nothing is put in
// place, and its folders and items cannot take anything afterwards.
void AbandonNewStore(const std::shared_ptr<NewStore>& store);
// The file is put at path (in the same folder) instead when it is finished,
// or at the paths nextPathWhenTaken gives while that is taken.
void PlaceNewStoreUnder(const std::shared_ptr<NewStore>& store, const std::string& path,
                        std::function<std::string()> nextPathWhenTaken);
// What the new store's file holds so far (see pst::PstWriter::Tally): the
// offset past its last block, its blocks and node entries.
struct NewFileTally {
    uint64_t end = 0;
    uint64_t blocks = 0;
    uint64_t nodes = 0;
};
NewFileTally NewStoreTally(const std::shared_ptr<NewStore>& store);
// Writes message as a new item of folder, a folder of a new store (as an
// item its ItemsAdd gave would be saved); throws what writing throws.
void WriteIntoNewFolder(MailFolder& folder, pst::MessageSource& message);
// Writes what is left and puts the file in place; throws on failure. Folders
// and items of the store cannot take anything afterwards.
// Gives the path the new file was put at.
std::string FinishNewStore(const std::shared_ptr<NewStore>& store);

} // namespace mailstore
