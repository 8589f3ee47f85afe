#include "engine/restored_item.h"

#include <algorithm>
#include <variant>

#include "engine/file_digest.h"
#include "mailstore/error_text.h"
#include "mailstore/restore_record.h"
#include "mailstore/sha256_digest.h"
#include "pst/io/file_access.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/tags.h"

namespace engine {
namespace {

// An open backup file as an attachment's content.
class BackupContent : public pst::ByteSource {
public:
    explicit BackupContent(std::shared_ptr<pst::RandomAccessFile> file) : file_(std::move(file)), size_(file_->size()) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        if (offset >= size_) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
        file_->readAt(offset, out.first(n), "the backup file");
        return n;
    }

private:
    std::shared_ptr<pst::RandomAccessFile> file_;
    uint64_t size_;
};

class RestoredAttachment : public pst::AttachmentSource {
public:
    explicit RestoredAttachment(pst::PropertyList props) : props_(std::move(props)) {}
    pst::PropertyList properties() override { return props_; }
    std::unique_ptr<pst::MessageSource> embeddedMessage() override { return nullptr; }

private:
    pst::PropertyList props_;
};

class RestoredMessage : public pst::MessageSource {
public:
    // One attachment of the restored item: the smaller item's, by index, or one put back.
    using Slot = std::variant<size_t, pst::PropertyList>;
    RestoredMessage(pst::Message& item, std::vector<Slot> slots) : item_(item), slots_(std::move(slots)) {}

    pst::PropertyList properties() override
    {
        pst::PropertyList props = item_.properties();
        std::erase_if(props, [](const pst::Property& p) { return mailstore::IsRestoreRecord(p); });
        return props;
    }
    std::vector<pst::PropertyList> recipients() override { return item_.recipients(); }
    size_t attachmentCount() override { return slots_.size(); }
    std::unique_ptr<pst::AttachmentSource> attachment(size_t index) override
    {
        const Slot& slot = slots_.at(index);
        if (const size_t* kept = std::get_if<size_t>(&slot)) return item_.attachment(*kept);
        return std::make_unique<RestoredAttachment>(std::get<pst::PropertyList>(slot));
    }

private:
    pst::Message& item_;
    std::vector<Slot> slots_;
};

// Where an entry's backup file is now.
std::string BackupFileOf(const mailstore::RestoreEntry& entry, const RestorePlaces& places)
{
    if (entry.backupPath.starts_with('/')) return entry.backupPath;
    if (places.backups.empty()) return places.storeFolder + "/" + entry.backupPath;
    // The first level is the tree's own name, which a moved tree need not keep.
    const size_t slash = entry.backupPath.find('/');
    return places.backups + "/" + (slash == std::string::npos ? entry.backupPath : entry.backupPath.substr(slash + 1));
}

std::string NameOf(const mailstore::RestoreEntry& entry)
{
    for (uint32_t tag : {pst::Tag::DisplayName, pst::Tag::AttachLongFilename, pst::Tag::AttachFilename})
        if (const pst::Property* p = pst::findProperty(entry.properties, tag))
            if (p->type() == pst::PropType::Unicode) return pst::utf16ToUtf8(p->value);
    return "attachment " + std::to_string(entry.sourcePosition + 1);
}

// The properties of the attachment put back, its content streamed from the
// backup file; why not when the file is not the content taken out.
std::variant<pst::PropertyList, std::string> PutBack(const mailstore::RestoreEntry& entry, const std::string& path)
{
    if (entry.place != mailstore::RestoreEntry::Place::BackupFile)
        return std::string("its archive cannot be unpacked by this version");
    if (entry.savedAsMessageFile) return std::string("an embedded message saved as a .msg file cannot be put back by this version");
    std::shared_ptr<pst::RandomAccessFile> file;
    try {
        file = pst::openReadOnlyFile(path);
    } catch (const std::exception& e) {
        return "its backup " + path + " cannot be read: " + mailstore::ErrorText(e);
    }
    std::string error;
    const std::string digest = Sha256OfFile(*file, {}, error);
    if (digest.empty()) return "its backup " + path + " cannot be read: " + error;
    if (file->size() != entry.size || digest != mailstore::HexOf(entry.sha256))
        return "its backup " + path + " was changed since the run";
    pst::PropertyList props = entry.properties;
    pst::Property content;
    // An OLE object's storage goes back as an object, any other content as bytes.
    const pst::Property* method = pst::findProperty(entry.properties, pst::Tag::AttachMethod);
    const bool ole = method && method->value.size() == 4 && pst::readU32(method->value, 0) == pst::AttachMethod::Ole;
    content.tag = ole ? pst::Tag::AttachDataObject : pst::Tag::AttachDataBinary;
    content.stream = std::make_shared<BackupContent>(std::move(file));
    props.push_back(std::move(content));
    return props;
}

} // namespace

std::unique_ptr<pst::MessageSource> RestoredItem(pst::Message& item, const RestorePlaces& places, RestoreCounts& counts,
                                                 const std::function<void(const std::string& what)>& refused)
{
    const auto entries = mailstore::FindRestoreRecord(item.properties());
    if (!entries || entries->empty()) return nullptr;
    const size_t count = item.attachmentCount();
    std::vector<bool> replaced(count, false);
    std::vector<std::pair<uint32_t, pst::PropertyList>> putBack;
    for (const mailstore::RestoreEntry& entry : *entries) {
        auto outcome = PutBack(entry, BackupFileOf(entry, places));
        if (std::string* why = std::get_if<std::string>(&outcome)) {
            refused("Attachment \"" + NameOf(entry) + "\" was not restored: " + *why);
            ++counts.notRestored;
            continue;
        }
        if (entry.replacement >= 0 && static_cast<size_t>(entry.replacement) < count)
            replaced[static_cast<size_t>(entry.replacement)] = true;
        putBack.emplace_back(entry.sourcePosition, std::move(std::get<pst::PropertyList>(outcome)));
        ++counts.restored;
    }
    std::vector<RestoredMessage::Slot> slots;
    for (size_t i = 0; i < count; ++i)
        if (!replaced[i]) slots.emplace_back(i);
    // Kept attachments are in their old order, so each one put back goes in
    // at its old place once those before it are there.
    std::stable_sort(putBack.begin(), putBack.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [position, props] : putBack) {
        const size_t at = std::min<size_t>(position, slots.size());
        slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(at), std::move(props));
    }
    return std::make_unique<RestoredMessage>(item, std::move(slots));
}

} // namespace engine
