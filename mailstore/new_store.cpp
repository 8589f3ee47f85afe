// Folders of the new PST: made through the PST writer and remembered here,
// since the writer does not read back what it wrote.
#include <stdexcept>
#include <vector>

#include "mailstore/error_text.h"
#include "mailstore/mail_folder.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/pst_writer.h"

namespace mailstore {

class NewStore {
public:
    std::unique_ptr<pst::PstWriter> writer;
    std::string displayName;

    pst::PstWriter& open()
    {
        if (!writer) throw std::logic_error("the new store is already closed");
        return *writer;
    }
};

namespace {

// Name given by the writer to the Deleted Items folder of a new store.
constexpr const char* kNewStoreDeletedItemsName = "Deleted Items";

class NewFolder : public MailFolder, public std::enable_shared_from_this<NewFolder> {
public:
    NewFolder(std::shared_ptr<NewStore> store, uint32_t nid, std::string name, std::string folderClass)
        : store_(std::move(store)), nid_(nid), name_(std::move(name)), class_(std::move(folderClass))
    {
    }
    uint32_t FolderId() const override { return nid_; }
    std::string FolderName() override { return name_; }
    std::string FolderClass() override { return class_; }
    int32_t SubfolderCount() override { return static_cast<int32_t>(children_.size()); }
    std::shared_ptr<MailFolder> Subfolder(int32_t index) override
    {
        if (index < 1 || static_cast<size_t>(index) > children_.size())
            throw std::out_of_range("no sub-folder " + std::to_string(index));
        return children_[static_cast<size_t>(index - 1)];
    }
    std::shared_ptr<MailFolder> FoldersAdd(const std::string& name, const std::string& folderClass) override
    {
        uint32_t nid = store_->open().createFolder(nid_, name, folderClass);
        return addKnownChild(nid, name, folderClass);
    }
    int32_t ItemCount() override { return itemsWritten_; }
    std::unique_ptr<MailItem> Item(int32_t) override
    {
        throw std::logic_error("items of the new store are not read back");
    }
    std::unique_ptr<ItemCopy> ItemsAdd() override
    {
        store_->open();
        std::weak_ptr<NewFolder> self = weak_from_this();
        return std::make_unique<ItemCopy>([self](pst::MessageSource& message) {
            auto folder = self.lock();
            if (!folder) throw std::logic_error("the destination folder is gone");
            folder->write(message);
        });
    }

    void write(pst::MessageSource& message)
    {
        store_->open().addMessage(nid_, message, false);
        ++itemsWritten_;
    }

    void rename(const std::string& name)
    {
        store_->open().setFolderName(nid_, name);
        name_ = name;
    }

    std::shared_ptr<NewFolder> addKnownChild(uint32_t nid, const std::string& name, const std::string& folderClass)
    {
        auto child = std::make_shared<NewFolder>(store_, nid, name, folderClass);
        children_.push_back(child);
        return child;
    }

private:
    std::shared_ptr<NewStore> store_;
    uint32_t nid_;
    std::string name_;
    std::string class_;
    std::vector<std::shared_ptr<NewFolder>> children_;
    int32_t itemsWritten_ = 0;
};

std::string baseNameOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

} // namespace

std::shared_ptr<NewStore> CreateNewStore(const std::string& path, std::function<std::string()> nextPathWhenTaken,
                                         int folderFd)
{
    auto store = std::make_shared<NewStore>();
    store->displayName = baseNameOf(path);
    pst::WriterOptions opts;
    opts.displayName = store->displayName;
    opts.nextPathWhenTaken = std::move(nextPathWhenTaken);
    opts.folderFd = folderFd;
    store->writer = pst::PstWriter::create(path, opts);
    return store;
}

std::shared_ptr<MailFolder> NewStoreRootFolder(const std::shared_ptr<NewStore>& store)
{
    pst::PstWriter& writer = store->open();
    auto root = std::make_shared<NewFolder>(store, writer.ipmSubtreeNid(), store->displayName, "IPF.Note");
    root->addKnownChild(writer.deletedItemsNid(), kNewStoreDeletedItemsName, "IPF.Note");
    return root;
}

namespace {

std::shared_ptr<NewFolder> deletedItemsBelow(const std::shared_ptr<NewStore>& store, MailFolder& root)
{
    const uint32_t nid = store->open().deletedItemsNid();
    for (int32_t i = 1; i <= root.SubfolderCount(); ++i) {
        auto folder = std::dynamic_pointer_cast<NewFolder>(root.Subfolder(i));
        if (folder && folder->FolderId() == nid) return folder;
    }
    throw std::logic_error("the new store has no Deleted Items folder");
}

} // namespace

void NameNewStoreDeletedItems(const std::shared_ptr<NewStore>& store, MailFolder& root, const std::string& name)
{
    deletedItemsBelow(store, root)->rename(name);
}

std::shared_ptr<MailFolder> NewStoreDeletedItems(const std::shared_ptr<NewStore>& store, MailFolder& root)
{
    return deletedItemsBelow(store, root);
}

std::string NewStoreDisplayName(const std::shared_ptr<NewStore>& store)
{
    return store->displayName;
}

void NewStoreSetDisplayName(const std::shared_ptr<NewStore>& store, const std::string& name)
{
    store->open().setStoreDisplayName(name);
    store->displayName = name;
}

void NewStoreSetPassword(const std::shared_ptr<NewStore>& store, uint32_t passwordCrc)
{
    store->open().setStorePassword(passwordCrc);
}

void NewStoreFollowSource(const std::shared_ptr<NewStore>& store, pst::PstReader& source)
{
    pst::PstWriter& writer = store->open();
    writer.setEncoding(pst::EncodingForCopyOf(source.crypt()));
    writer.keepNamedProperties(source.namedProperties());
}

std::string NewStorePendingPath(const std::shared_ptr<NewStore>& store)
{
    return store && store->writer ? store->writer->temporaryPath() : std::string();
}

std::string NewStoreWriteError(const std::shared_ptr<NewStore>& store)
{
    if (!store || !store->writer) return {};
    try {
        store->writer->checkWrites();
    } catch (const std::exception& e) {
        return ErrorText(e);
    }
    return {};
}

void PlaceNewStoreUnder(const std::shared_ptr<NewStore>& store, const std::string& path,
                        std::function<std::string()> nextPathWhenTaken)
{
    store->open().placeUnder(path, std::move(nextPathWhenTaken));
}

void AbandonNewStore(const std::shared_ptr<NewStore>& store)
{
    if (store) store->writer.reset();
}

NewFileTally NewStoreTally(const std::shared_ptr<NewStore>& store)
{
    if (!store || !store->writer) return {};
    const pst::PstWriter::Tally t = store->writer->tally();
    return {t.end, t.blocks, t.nodes};
}

void WriteIntoNewFolder(MailFolder& folder, pst::MessageSource& message)
{
    auto* target = dynamic_cast<NewFolder*>(&folder);
    if (!target) throw std::logic_error("the folder is not one of a new store");
    target->write(message);
}

std::string FinishNewStore(const std::shared_ptr<NewStore>& store)
{
    if (!store->writer) return {};
    auto writer = std::move(store->writer);
    writer->finish();
    return writer->path();
}

} // namespace mailstore
