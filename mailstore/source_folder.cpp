// Folders of a source PST, read through the PST reader.
#include <stdexcept>

#include "mailstore/mail_folder.h"
#include "pst/messaging/pst_reader.h"

namespace mailstore {
namespace {

// Read-only view of one folder. Its lists of node ids are read once, on first use, and then kept,
// so the counts and indexes of one object agree with each other. A subfolder is a new object with
// lists of its own, sharing only the reader.
class SourceFolder : public MailFolder {
public:
    SourceFolder(std::shared_ptr<pst::PstReader> reader, pst::Folder folder)
        : reader_(std::move(reader)), folder_(std::move(folder))
    {
    }
    uint32_t FolderId() const override { return folder_.nid(); }
    std::string FolderName() override { return folder_.name(); }
    std::string FolderClass() override { return folder_.containerClass(); }
    int32_t SubfolderCount() override { return static_cast<int32_t>(subfolders().size()); }
    std::shared_ptr<MailFolder> Subfolder(int32_t index) override
    {
        const auto& nids = subfolders();
        // Indexes start at 1: with three subfolders, 3 reads nids[2], while 0 and 4 throw. The
        // test against 1 must stay, since 0 would pass the size test and read before the list.
        if (index < 1 || static_cast<size_t>(index) > nids.size())
            throw std::out_of_range("no sub-folder " + std::to_string(index));
        return std::make_shared<SourceFolder>(reader_, reader_->folder(nids[static_cast<size_t>(index - 1)]));
    }
    std::shared_ptr<MailFolder> FoldersAdd(const std::string&, const std::string&) override
    {
        // StoreSession::createFolder catches this, so a path naming a missing folder fails on a
        // source store.
        throw std::logic_error("a source store is opened read-only");
    }
    int32_t ItemCount() override { return static_cast<int32_t>(messages().size()); }
    std::unique_ptr<MailItem> Item(int32_t index) override
    {
        const auto& nids = messages();
        if (index < 1 || static_cast<size_t>(index) > nids.size())
            throw std::out_of_range("no item " + std::to_string(index));
        return std::make_unique<MailItem>(std::shared_ptr<pst::Message>(reader_->message(nids[static_cast<size_t>(index - 1)])));
    }
    std::unique_ptr<ItemCopy> ItemsAdd() override { throw std::logic_error("a source store is opened read-only"); }

private:
    const std::vector<uint32_t>& subfolders()
    {
        // An unset optional means not read yet, which differs from a list read and found empty. A
        // read that throws leaves it unset, so the next call tries again.
        if (!subfolders_) subfolders_ = folder_.subfolderNids();
        return *subfolders_;
    }
    const std::vector<uint32_t>& messages()
    {
        if (!messages_) messages_ = folder_.messageNids();
        return *messages_;
    }

    // Shared, so the reader outlives StoreSession::Close while a folder still holds it.
    std::shared_ptr<pst::PstReader> reader_;
    pst::Folder folder_;
    std::optional<std::vector<uint32_t>> subfolders_;
    std::optional<std::vector<uint32_t>> messages_;
};

} // namespace

std::shared_ptr<MailFolder> OpenSourceFolder(std::shared_ptr<pst::PstReader> reader, uint32_t nid)
{
    pst::Folder folder = reader->folder(nid);
    return std::make_shared<SourceFolder>(std::move(reader), std::move(folder));
}

} // namespace mailstore
