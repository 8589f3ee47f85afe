#include "mailstore/mail_item.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "mailstore/embedded_message_file.h"
#include "mailstore/error_text.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/tags.h"

namespace mailstore {
namespace {

bool endsWithMsg(const std::string& name)
{
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".msg";
}

// Streams a ByteSource into a new file.
void writeStreamToFile(pst::ByteSource* data, ContentSink& file)
{
    if (!data) return;
    // Not zero-filled: every byte written is read into it first.
    constexpr size_t kBufferSize = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
    ReadStreamInPieces(
        *data, [&](uint64_t left) { return std::span<uint8_t>(buffer.get(), std::min<uint64_t>(left, kBufferSize)); },
        [&](size_t n) { file.Write(buffer.get(), n); });
}

// The .msg file of an embedded message, every read of it checked.
void saveEmbeddedMessage(pst::Attachment& attachment, ContentSink& file)
{
    auto embedded = CheckedEmbeddedMessage(attachment);
    if (!embedded) throw pst::FormatError("the embedded message cannot be read");
    SaveMessageAsMsgFile(*embedded, file);
}

class SourceAttachment : public MailAttachment {
public:
    explicit SourceAttachment(std::unique_ptr<pst::Attachment> a) : a_(std::move(a)) {}

    std::string AttachmentDisplayName() override
    {
        std::string name = a_->displayName();
        if (name.empty()) name = a_->longFilename();
        if (name.empty()) name = a_->filename();
        return name;
    }
    bool AttachmentSkipFlag() override { return a_->hidden(); }
    std::optional<bool> BooleanField(uint32_t tag) override
    {
        const auto props = a_->properties();
        const pst::Property* p = pst::findProperty(props, tag);
        if (!p || p->type() != pst::PropType::Boolean || p->value.empty()) return std::nullopt;
        return p->value[0] != 0;
    }
    std::string SaveFileName(const std::string& attachmentName) override
    {
        if (a_->method() == pst::AttachMethod::EmbeddedMessage && !endsWithMsg(attachmentName))
            return attachmentName + ".msg";
        return attachmentName;
    }
    void AttachmentSaveTo(ContentSink& file) override
    {
        if (a_->method() == pst::AttachMethod::EmbeddedMessage) {
            // The .msg writer reads and writes in turn: every read of the
            // embedded message throws a SourceReadError when it fails, so its
            // damage is told from a failed write (the half-written file then
            // goes). The attachment object's own values are not in the .msg:
            // they are read through here, so their damage is told as well.
            ProbeAttachmentProperties(*a_);
            saveEmbeddedMessage(*a_, file);
            return;
        }
        writeStreamToFile(AttachmentDataStream().get(), file);
    }
    std::shared_ptr<pst::ByteSource> AttachmentDataStream() override
    {
        const uint32_t method = a_->method();
        if (method == pst::AttachMethod::EmbeddedMessage) return nullptr;
        if (method == pst::AttachMethod::ByReference || method == pst::AttachMethod::ByRefResolve ||
            method == pst::AttachMethod::ByRefOnly || method == pst::AttachMethod::ByWebReference)
            throw std::runtime_error("a linked attachment holds no content to save");
        auto data = a_->data();
        if (!data && method == pst::AttachMethod::Ole) throw pst::FormatError("the OLE attachment holds no data");
        if (!data) return std::make_shared<pst::MemorySource>(pst::Bytes{});
        return CheckedStream(std::move(data));
    }
    std::function<void(ContentSink&)> AttachmentSaveElsewhere() override
    {
        if (a_->method() != pst::AttachMethod::EmbeddedMessage) return {};
        std::optional<pst::AttachmentReopener> again;
        try {
            again = a_->reopener();
        } catch (const std::exception&) {
            return {};  // no second reader: the copy is made here instead
        }
        if (!again) return {};
        ProbeAttachmentProperties(*a_);
        return [again = std::move(*again)](ContentSink& file) {
            again.use([&file](pst::Attachment& attachment) { saveEmbeddedMessage(attachment, file); });
        };
    }
    void AttachmentCheckReadable() override { ProbeAttachment(*a_); }
    uint64_t ContentSize() override { return AttachmentContentSize(*a_); }
    bool IsEmbeddedMessage() override { return a_->method() == pst::AttachMethod::EmbeddedMessage; }
    std::string TypeSourceName() override { return AttachmentTypeName(*a_); }

private:
    std::unique_ptr<pst::Attachment> a_;
};

class AddedAttachment : public MailAttachment {
public:
    AddedAttachment(std::shared_ptr<pst::ByteSource> content, std::string displayName)
        : content_(std::move(content)), displayName_(std::move(displayName))
    {
    }
    std::string AttachmentDisplayName() override { return displayName_; }
    bool AttachmentSkipFlag() override { return false; }
    std::optional<bool> BooleanField(uint32_t) override { return std::nullopt; }
    std::string SaveFileName(const std::string& attachmentName) override { return attachmentName; }
    void AttachmentSaveTo(ContentSink& file) override { writeStreamToFile(content_.get(), file); }
    std::shared_ptr<pst::ByteSource> AttachmentDataStream() override { return content_; }
    uint64_t ContentSize() override { return content_ ? content_->size() : 0; }
    bool IsEmbeddedMessage() override { return false; }
    std::string TypeSourceName() override { return displayName_; }

private:
    std::shared_ptr<pst::ByteSource> content_;
    std::string displayName_;
};

// The text attachment in the place of an unreadable one. It is marked like a
// hidden attachment, so that the copy step keeps it where it is.
class PlaceholderAttachment : public MailAttachment {
public:
    PlaceholderAttachment(std::shared_ptr<pst::MemorySource> text, std::string name)
        : text_(std::move(text)), name_(std::move(name))
    {
    }
    std::string AttachmentDisplayName() override { return name_; }
    bool AttachmentSkipFlag() override { return true; }
    std::optional<bool> BooleanField(uint32_t) override { return std::nullopt; }
    std::string SaveFileName(const std::string& attachmentName) override { return attachmentName; }
    void AttachmentSaveTo(ContentSink& file) override { writeStreamToFile(text_.get(), file); }
    std::shared_ptr<pst::ByteSource> AttachmentDataStream() override { return text_; }
    uint64_t ContentSize() override { return text_ ? text_->size() : 0; }
    bool IsEmbeddedMessage() override { return false; }
    std::string TypeSourceName() override { return name_; }

private:
    std::shared_ptr<pst::MemorySource> text_;
    std::string name_;
};

class AddedAttachmentSource : public pst::AttachmentSource {
public:
    explicit AddedAttachmentSource(pst::PropertyList props) : props_(std::move(props)) {}
    pst::PropertyList properties() override { return props_; }
    std::unique_ptr<pst::MessageSource> embeddedMessage() override { return nullptr; }

private:
    pst::PropertyList props_;
};

// Properties of a by-value attachment whose content is `data`.
pst::PropertyList byValueProperties(std::shared_ptr<pst::ByteSource> data, int32_t position, const std::string& displayName,
                                    const std::string& fileName, uint64_t modificationTime)
{
    std::string extension;
    size_t dot = fileName.find_last_of('.');
    if (dot != std::string::npos && dot > 0) extension = fileName.substr(dot);
    const uint64_t now = (static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count()) + 11644473600ull) * 10000000ull;

    pst::PropertyList props;
    props.push_back(pst::int32Property(pst::Tag::AttachMethod, pst::AttachMethod::ByValue));
    props.push_back(pst::stringProperty(pst::Tag::DisplayName, displayName));
    props.push_back(pst::stringProperty(pst::Tag::AttachLongFilename, fileName));
    props.push_back(pst::stringProperty(pst::Tag::AttachFilename, fileName));
    if (!extension.empty()) props.push_back(pst::stringProperty(pst::Tag::AttachExtension, extension));
    props.push_back(pst::stringProperty(pst::Tag::AttachMimeTag, MimeTypeForExtension(extension)));
    props.push_back(pst::int32Property(pst::Tag::RenderingPosition, static_cast<uint32_t>(position)));
    props.push_back(pst::timeProperty(pst::Tag::CreationTime, now));
    props.push_back(pst::timeProperty(pst::Tag::LastModificationTime, modificationTime ? modificationTime : now));
    pst::Property content;
    content.tag = pst::Tag::AttachDataBinary;
    content.stream = std::move(data);
    props.push_back(std::move(content));
    return props;
}

std::string fileNameOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void ReadStreamInPieces(pst::ByteSource& data, const std::function<std::span<uint8_t>(uint64_t left)>& room,
                        const std::function<void(size_t)>& filled)
{
    const uint64_t total = data.size();
    for (uint64_t offset = 0; offset < total;) {
        const size_t n = data.read(offset, room(total - offset));
        if (n == 0) throw pst::FormatError("attachment data ends after " + std::to_string(offset) + " of " +
                                           std::to_string(total) + " bytes");
        filled(n);
        offset += n;
    }
}

void MailAttachment::AttachmentSaveToFile(const std::string& path)
{
    WriteNewFileAt(path, [this](NewFile& file) { AttachmentSaveTo(file); });
}

std::optional<std::string> MailItem::ItemField(uint32_t tag)
{
    const auto props = message_->properties();
    const pst::Property* p = pst::findProperty(props, tag);
    if (!p) return std::nullopt;
    if (p->type() == pst::PropType::Unicode) return pst::utf16ToUtf8(pst::propertyBytes(*p));
    if (p->type() == pst::PropType::String8) {
        pst::Bytes raw = pst::propertyBytes(*p);
        return std::string(raw.begin(), raw.end());
    }
    return std::nullopt;
}

std::string MailItem::Subject()
{
    return message_->subject();
}

uint64_t AttachmentContentSize(pst::Attachment& attachment)
{
    if (attachment.method() != pst::AttachMethod::EmbeddedMessage) return attachment.dataSize();
    auto embedded = attachment.openEmbeddedMessage();
    if (embedded) {
        if (auto size = embedded->messageSize()) return *size;
    }
    const auto props = attachment.properties();
    const pst::Property* p = pst::findProperty(props, pst::Tag::AttachSize);
    return p && p->value.size() >= 4 ? pst::readU32(p->value, 0) : 0;
}

std::string AttachmentTypeName(pst::Attachment& attachment)
{
    std::string name = attachment.longFilename();
    if (name.empty()) name = attachment.filename();
    if (name.empty()) name = attachment.displayName();
    return name;
}

std::optional<int64_t> MailItem::ItemTime()
{
    return ItemTimeOf(message_->properties());
}

std::optional<int64_t> ItemTimeOf(const pst::PropertyList& props)
{
    constexpr uint64_t kFileTimeAt1970 = 116444736000000000ULL;  // 100 ns steps from 1601 to 1970
    for (uint32_t tag : {pst::Tag::MessageDeliveryTime, pst::Tag::ClientSubmitTime, pst::Tag::LastModificationTime}) {
        const pst::Property* p = pst::findProperty(props, tag);
        if (!p || p->value.size() != 8) continue;
        const uint64_t ft = pst::readU64(p->value, 0);
        if (ft == 0) continue;
        return static_cast<int64_t>(ft / 10000000) - static_cast<int64_t>(kFileTimeAt1970 / 10000000);
    }
    return std::nullopt;
}

void MailItem::ItemCopyTo(ItemCopy& target)
{
    target.source_ = message_;
    auto& list = target.attachments_;
    list.source_ = message_;
    list.unreadable_ = unreadable_;
    list.slots_.clear();
    list.restoreEntries_.clear();
    unreadable_->clear();
    size_t n = 0;
    try {
        n = message_->attachmentCount();
    } catch (const std::exception& e) {
        UnreadableAttachment missing;
        missing.wholeTable = true;
        missing.reason = ErrorText(e);
        list.replaceByNote(list.slots_.emplace_back(), std::move(missing));
        return;
    }
    // Only each attachment object's own properties are read here; its
    // streams (the content above all) are read once, where the attachment is
    // saved or written, and a failure there brings the note.
    for (size_t i = 0; i < n; ++i) {
        AttachmentList::Slot& slot = list.slots_.emplace_back();
        try {
            std::unique_ptr<pst::Attachment> opened = message_->openAttachment(i);
            opened->properties();
            slot.sourceIndex = i;
            if (i < AttachmentList::kKeptOpen) slot.opened = std::move(opened);
        } catch (const std::exception& e) {
            UnreadableAttachment missing;
            missing.reason = ErrorText(e);
            missing.position = i;
            DescribeAttachment(*message_, i, missing);
            list.replaceByNote(slot, std::move(missing));
        }
    }
}

void AttachmentList::replaceByNote(Slot& slot, UnreadableAttachment missing)
{
    const std::string text = PlaceholderText(missing);
    slot.sourceIndex.reset();
    slot.opened.reset();
    slot.added = {};
    slot.added.displayName = slot.added.fileName = PlaceholderFileName(missing);
    slot.added.position = -1;
    slot.placeholder = std::make_shared<pst::MemorySource>(pst::Bytes(text.begin(), text.end()));
    if (!unreadable_) unreadable_ = std::make_shared<std::vector<UnreadableAttachment>>();
    auto at = std::upper_bound(unreadable_->begin(), unreadable_->end(), missing.position,
                               [](size_t position, const UnreadableAttachment& m) { return position < m.position; });
    unreadable_->insert(at, std::move(missing));
}

void AttachmentList::AttachmentsMarkUnreadable(int32_t index, const std::string& reason)
{
    if (index < 1 || index > AttachmentsCount()) throw std::out_of_range("no attachment " + std::to_string(index));
    Slot& slot = slots_[static_cast<size_t>(index - 1)];
    if (!slot.sourceIndex) throw std::logic_error("only an attachment of the source item can be unreadable");
    UnreadableAttachment missing;
    missing.reason = reason;
    missing.position = *slot.sourceIndex;
    DescribeAttachment(*source_, *slot.sourceIndex, missing);
    replaceByNote(slot, std::move(missing));
}

size_t AttachmentList::AttachmentsRecordTaken(int32_t index, RestoreEntry entry)
{
    if (index < 1 || index > AttachmentsCount()) throw std::out_of_range("no attachment " + std::to_string(index));
    const Slot& slot = slots_[static_cast<size_t>(index - 1)];
    if (!slot.sourceIndex) throw std::logic_error("only an attachment of the source item is put back by a restore");
    entry.sourcePosition = static_cast<uint32_t>(*slot.sourceIndex);
    entry.properties = KeptAttachmentProperties(openSource(slot)->properties());
    restoreEntries_.push_back(std::move(entry));
    return restoreEntries_.size() - 1;
}

void AttachmentList::AttachmentsMarkReplacement(size_t entry)
{
    if (slots_.empty() || entry >= restoreEntries_.size()) throw std::logic_error("no attachment to stand in for it");
    slots_.back().replacesEntry = entry;
}

std::unique_ptr<MailAttachment> AttachmentList::AttachmentsItem(int32_t index)
{
    if (index < 1 || index > AttachmentsCount()) throw std::out_of_range("no attachment " + std::to_string(index));
    Slot& slot = slots_[static_cast<size_t>(index - 1)];
    if (slot.sourceIndex) return std::make_unique<SourceAttachment>(openSource(slot));
    if (slot.placeholder) return std::make_unique<PlaceholderAttachment>(slot.placeholder, slot.added.displayName);
    return std::make_unique<AddedAttachment>(slot.added.content, slot.added.displayName);
}

std::unique_ptr<pst::Attachment> AttachmentList::openSource(const Slot& slot) const
{
    if (slot.opened) return std::make_unique<pst::Attachment>(*slot.opened);
    return source_->openAttachment(slot.sourceIndex.value());
}

void AttachmentList::AttachmentsRemove(int32_t index)
{
    if (index < 1 || index > AttachmentsCount()) throw std::out_of_range("no attachment " + std::to_string(index));
    slots_.erase(slots_.begin() + (index - 1));
}

void AttachmentList::AttachmentsAdd(std::shared_ptr<AttachmentFile> file, int32_t kind, int32_t position,
                                    const std::string& displayName, const std::string& fileName)
{
    if (!file) throw std::invalid_argument("no file to attach");
    if (kind != 1) throw std::invalid_argument("only by-value attachments can be added");
    Slot slot;
    slot.added = AddedFile{file, file->modificationTime(), position, displayName,
                           fileName.empty() ? fileNameOf(file->path()) : fileName};
    slots_.push_back(std::move(slot));
}

void AttachmentList::AttachmentsAddHeld(std::shared_ptr<pst::ByteSource> content, uint64_t modificationTime,
                                        int32_t position, const std::string& displayName, const std::string& fileName)
{
    if (!content) throw std::invalid_argument("no content to attach");
    Slot slot;
    slot.added = AddedFile{std::move(content), modificationTime, position, displayName, fileName};
    slots_.push_back(std::move(slot));
}

void AttachmentList::AttachmentsAddContent(std::string content, int32_t position, const std::string& displayName,
                                           const std::string& fileName)
{
    Slot slot;
    slot.added = AddedFile{std::make_shared<pst::MemorySource>(pst::Bytes(content.begin(), content.end())), 0,
                           position, displayName, fileName};
    slots_.push_back(std::move(slot));
}

pst::Message& ItemCopy::source()
{
    if (!source_) throw std::logic_error("the new item is not a copy of any item yet");
    return *source_;
}

AttachmentList& ItemCopy::ItemAttachments()
{
    source();
    return attachments_;
}

void ItemCopy::ItemSave()
{
    source();
    saver_(*this);
}

pst::PropertyList ItemCopy::properties()
{
    pst::PropertyList props = source().properties();
    std::vector<RestoreEntry>& entries = attachments_.restoreEntries_;
    if (entries.empty()) return props;
    // A record of an earlier run names places this copy no longer has.
    std::erase_if(props, [](const pst::Property& p) { return IsRestoreRecord(p); });
    for (RestoreEntry& entry : entries) entry.replacement = -1;
    for (size_t i = 0; i < attachments_.slots_.size(); ++i)
        if (const auto& entry = attachments_.slots_[i].replacesEntry) entries[*entry].replacement = static_cast<int32_t>(i);
    pst::Property record;
    record.tag = pst::makeTag(0x8000, pst::PropType::Binary);
    record.name = RestoreRecordName();
    record.value = EncodeRestoreRecord(entries);
    props.push_back(std::move(record));
    return props;
}
std::vector<pst::PropertyList> ItemCopy::recipients() { return source().recipients(); }
size_t ItemCopy::attachmentCount() { return attachments_.slots_.size(); }

std::unique_ptr<pst::AttachmentSource> ItemCopy::attachment(size_t index)
{
    const auto& slot = attachments_.slots_.at(index);
    if (slot.sourceIndex) {
        source();  // throws as before when the item has no source
        return CheckedAttachment(attachments_.openSource(slot));
    }
    if (slot.placeholder)
        return std::make_unique<AddedAttachmentSource>(
            byValueProperties(slot.placeholder, -1, slot.added.displayName, slot.added.fileName, 0));
    return std::make_unique<AddedAttachmentSource>(byValueProperties(slot.added.content, slot.added.position,
                                                                     slot.added.displayName, slot.added.fileName,
                                                                     slot.added.modificationTime));
}

std::unique_ptr<pst::AttachmentSource> ItemCopy::replacementFor(size_t index, const pst::SourceReadError& error)
{
    if (index >= attachments_.slots_.size() || !attachments_.slots_[index].sourceIndex) return nullptr;
    attachments_.AttachmentsMarkUnreadable(static_cast<int32_t>(index + 1), error.what());
    return attachment(index);
}

} // namespace mailstore
