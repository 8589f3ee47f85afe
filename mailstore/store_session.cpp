#include "mailstore/store_session.h"

#include <exception>

#include "mailstore/error_text.h"
#include "mailstore/folder_class.h"
#include "pst/messaging/tags.h"
#include "pst/io/error.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/pst_reader.h"

namespace mailstore {


std::string FolderTooDeepReason()
{
    return "folders nested too deeply (more than " + std::to_string(kMaxFolderDepth) + " levels)";
}

StoreSession::~StoreSession()
{
    // A new store still open here was never closed: whatever ended the work
    // early may have left it incomplete, so it is given up, not put in place.
    AbandonNewStore(newStore_);
    Close();
}

bool StoreSession::OpenStore(const std::string& path, std::string& errorText,
                             std::function<std::string()> nextPathWhenTaken, const OutputFolder* folder)
{
    return open(path, nullptr, errorText, std::move(nextPathWhenTaken), folder);
}

bool StoreSession::OpenSourceFile(const std::string& path, std::shared_ptr<pst::RandomAccessFile> file,
                                  std::string& errorText)
{
    return open(path, std::move(file), errorText, {}, nullptr);
}

bool StoreSession::open(const std::string& path, std::shared_ptr<pst::RandomAccessFile> sourceFile,
                        std::string& errorText, std::function<std::string()> nextPathWhenTaken,
                        const OutputFolder* folder)
{
    folderCount = 0;
    if (path.empty()) return false;
    Close();
    try {
        if (role_ == Role::Source) {
            reader_ = std::shared_ptr<pst::PstReader>(sourceFile ? pst::PstReader::openFile(std::move(sourceFile))
                                                                 : pst::PstReader::open(path));
        } else {
            if (folder && !folder->usable()) throw pst::IoError(folder->problem());
            newStore_ = CreateNewStore(path, std::move(nextPathWhenTaken), folder ? folder->fd() : -1);
            const size_t slash = path.find_last_of('/');
            folderContext.storeFolder = folder ? folder->path()
                                        : slash == std::string::npos ? "."
                                                                     : path.substr(0, slash == 0 ? 1 : slash);
        }
        storePath = path;
    } catch (const std::exception& e) {
        errorText = role_ == Role::Source ? FileProblemText(path, e) : ErrorText(e);
        return false;
    }
    if (!rootFolder_) {
        try {
            storeName = reader_ ? reader_->displayName() : NewStoreDisplayName(newStore_);
        } catch (const std::exception&) {
            return false;
        }
        OpenRootFolder(errorText);
    }
    return rootFolder_ != nullptr;
}

void StoreSession::PlaceNewFileUnder(const std::string& path, std::function<std::string()> nextPathWhenTaken)
{
    if (newStore_) PlaceNewStoreUnder(newStore_, path, std::move(nextPathWhenTaken));
}

void StoreSession::Close()
{
    std::string ignored;
    Close(ignored);
}

bool StoreSession::Close(std::string& errorText)
{
    SetCurrentFolder(folderContext, nullptr);
    rootFolder_.reset();
    reader_.reset();
    bool ok = true;
    if (newStore_) {
        auto store = std::move(newStore_);
        try {
            storePath = FinishNewStore(store);
        } catch (const std::exception& e) {
            errorText = ErrorText(e);
            ok = false;
        }
    }
    return ok;
}

bool StoreSession::OpenRootFolder(std::string& errorText)
{
    if (!isOpen() || rootFolder_) return rootFolder_ != nullptr;
    try {
        rootFolder_ = reader_ ? OpenSourceFolder(reader_, reader_->ipmSubtreeNid()) : NewStoreRootFolder(newStore_);
    } catch (const std::exception& e) {
        errorText = ErrorText(e);
    }
    return rootFolder_ != nullptr;
}

std::shared_ptr<MailFolder> StoreSession::RootFolder()
{
    std::string dropped;
    OpenRootFolder(dropped);
    return rootFolder_;
}

uint32_t StoreSession::StorePassword()
{
    if (!reader_) return 0;
    const auto props = reader_->storeProperties();
    const pst::Property* p = pst::findProperty(props, pst::Tag::PstPassword);
    return p && p->value.size() >= 4 ? pst::readU32(p->value, 0) : 0;
}

void StoreSession::KeepStorePassword(uint32_t passwordCrc)
{
    if (newStore_) NewStoreSetPassword(newStore_, passwordCrc);
}

void StoreSession::FollowSource(const StoreSession& source)
{
    if (newStore_ && source.reader_) NewStoreFollowSource(newStore_, *source.reader_);
}

pst::NameTable StoreSession::NamedPropertyTable() const
{
    return reader_ ? reader_->namedProperties() : pst::NameTable{};
}

void StoreSession::KeepStoreName(const std::string& name)
{
    if (!newStore_ || name.empty()) return;
    NewStoreSetDisplayName(newStore_, name);
    storeName = name;
}

void StoreSession::CountTree()
{
    FillDefaultFolderNames(folderContext);
    std::string dropped;
    OpenRootFolder(dropped);
    counted_.clear();
    if (rootFolder_ && !storeName.empty()) countBelow(*rootFolder_, 0);
    counted_.clear();
}

void StoreSession::countBelow(MailFolder& folder, int depth)
{
    // A damaged tree that lists a folder again (even inside itself) is
    // counted once, as the walk visits it once.
    if (depth >= kMaxFolderDepth || !counted_.insert(folder.FolderId()).second) return;
    int32_t n = 0;
    try {
        n = folder.SubfolderCount();
    } catch (const std::exception&) {
        return;
    }
    for (int32_t i = 1; i <= n; ++i) {
        std::shared_ptr<MailFolder> member;
        try {
            member = folder.Subfolder(i);
        } catch (const std::exception&) {
            ++folderCount;  // the walk counts it too, as a folder it could not read
            continue;
        }
        if (counted_.count(member->FolderId())) continue;
        ++folderCount;
        countBelow(*member, depth + 1);
    }
}

std::optional<uint32_t> StoreSession::DeletedItemsFolderId() const
{
    if (reader_) return reader_->deletedItemsNid();
    return std::nullopt;
}

std::optional<uint32_t> StoreSession::JunkEmailFolderId() const
{
    if (reader_) return reader_->junkEmailNid();
    return std::nullopt;
}

std::shared_ptr<MailFolder> StoreSession::DeletedItemsFolder()
{
    std::string dropped;
    OpenRootFolder(dropped);
    try {
        if (reader_) {
            const auto nid = reader_->deletedItemsNid();
            return nid ? OpenSourceFolder(reader_, *nid) : nullptr;
        }
        if (newStore_ && rootFolder_) return NewStoreDeletedItems(newStore_, *rootFolder_);
    } catch (const std::exception&) {
    }
    return nullptr;
}

bool StoreSession::NameDeletedItems(const std::string& name, std::string& errorText)
{
    OpenRootFolder(errorText);
    if (!newStore_ || !rootFolder_) return false;
    try {
        NameNewStoreDeletedItems(newStore_, *rootFolder_, name);
    } catch (const std::exception& e) {
        errorText = ErrorText(e);
        return false;
    }
    return true;
}

void StoreSession::FillDefaultFolderNames(FolderContext& context)
{
    context.inboxName = "Inbox";
    context.outboxName = "Outbox";
    context.sentItemsName = "Sent Items";
    context.deletedItemsName = "Deleted Items";
}

void StoreSession::SetCurrentFolder(FolderContext& context, std::shared_ptr<MailFolder> folder)
{
    context.currentFolder = std::move(folder);
}

void StoreSession::SetBackupTarget(FolderContext& context, std::shared_ptr<const OutputFolder> backupFolder,
                                   const AttachmentOptions& options)
{
    context.backupFolder = std::move(backupFolder);
    context.options = &options;
}

std::shared_ptr<MailFolder> StoreSession::MakeFolder(MailFolder* parent, const std::string& name,
                                                     const std::string& sourceClass, std::string& errorText)
{
    if (!newStore_) {
        errorText = "the store is not a new one";
        return nullptr;
    }
    if (!parent) {
        errorText = "the folder above it is missing from the new PST file";
        return nullptr;
    }
    try {
        return parent->FoldersAdd(name, NormalizeFolderClass(sourceClass));
    } catch (const std::exception& e) {
        errorText = ErrorText(e);
    }
    return nullptr;
}

} // namespace mailstore
