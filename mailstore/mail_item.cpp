#include "mailstore/mail_item.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "mailstore/embedded_message_file.h"
#include "pst/messaging/property_access.h"

namespace mailstore {
namespace {

constexpr uint32_t kTagDisplayName = 0x3001001F;
constexpr uint32_t kTagAttachExtension = 0x3703001F;
constexpr uint32_t kTagAttachFilename = 0x3704001F;
constexpr uint32_t kTagAttachMethod = 0x37050003;
constexpr uint32_t kTagAttachLongFilename = 0x3707001F;
constexpr uint32_t kTagRenderingPosition = 0x370B0003;
constexpr uint32_t kTagAttachMimeTag = 0x370E001F;
constexpr uint32_t kTagAttachDataBinary = 0x37010102;
constexpr uint32_t kTagCreationTime = 0x30070040;
constexpr uint32_t kTagLastModificationTime = 0x30080040;

pst::Property textProperty(uint32_t tag, const std::string& utf8)
{
    pst::Property p;
    p.tag = tag;
    p.value = pst::utf8ToUtf16Bytes(utf8);
    return p;
}

pst::Property int32Property(uint32_t tag, uint32_t v)
{
    pst::Property p;
    p.tag = tag;
    pst::appendU32(p.value, v);
    return p;
}

pst::Property timeProperty(uint32_t tag, uint64_t filetime)
{
    pst::Property p;
    p.tag = tag;
    pst::appendU64(p.value, filetime);
    return p;
}

bool endsWithMsg(const std::string& name)
{
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".msg";
}

// Streams a ByteSource into a new file; removes the file when anything fails.
void writeStreamToFile(pst::ByteSource* data, const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw pst::IoError("cannot create " + path + ": " + std::strerror(errno));
    try {
        std::vector<uint8_t> buffer(1 << 20);
        uint64_t offset = 0;
        const uint64_t total = data ? data->size() : 0;
        while (offset < total) {
            size_t n = data->read(offset, buffer);
            if (n == 0) throw pst::FormatError("attachment data ends after " + std::to_string(offset) + " of " +
                                               std::to_string(total) + " bytes");
            for (size_t done = 0; done < n;) {
                ssize_t w = ::write(fd, buffer.data() + done, n - done);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    throw pst::IoError("cannot write " + path + ": " + std::strerror(errno));
                }
                done += static_cast<size_t>(w);
            }
            offset += n;
        }
        if (::close(fd) != 0) {
            fd = -1;
            throw pst::IoError("cannot write " + path + ": " + std::strerror(errno));
        }
        fd = -1;
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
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
    void AttachmentSaveToFile(const std::string& path) override
    {
        const uint32_t method = a_->method();
        if (method == pst::AttachMethod::EmbeddedMessage) {
            auto embedded = a_->openEmbeddedMessage();
            if (!embedded) throw pst::FormatError("the embedded message cannot be read");
            SaveMessageAsMsgFile(*embedded, path);
            return;
        }
        if (method == pst::AttachMethod::ByReference || method == pst::AttachMethod::ByRefResolve ||
            method == pst::AttachMethod::ByRefOnly || method == pst::AttachMethod::ByWebReference)
            throw std::runtime_error("a linked attachment holds no content to save");
        auto data = a_->data();
        if (!data && method == pst::AttachMethod::Ole) throw pst::FormatError("the OLE attachment holds no data");
        writeStreamToFile(data.get(), path);
    }

private:
    std::unique_ptr<pst::Attachment> a_;
};

class AddedAttachment : public MailAttachment {
public:
    AddedAttachment(std::shared_ptr<AttachmentFile> file, std::string displayName)
        : file_(std::move(file)), displayName_(std::move(displayName))
    {
    }
    std::string AttachmentDisplayName() override { return displayName_; }
    bool AttachmentSkipFlag() override { return false; }
    std::optional<bool> BooleanField(uint32_t) override { return std::nullopt; }
    std::string SaveFileName(const std::string& attachmentName) override { return attachmentName; }
    void AttachmentSaveToFile(const std::string& path) override { writeStreamToFile(file_.get(), path); }

private:
    std::shared_ptr<AttachmentFile> file_;
    std::string displayName_;
};

class AddedAttachmentSource : public pst::AttachmentSource {
public:
    explicit AddedAttachmentSource(pst::PropertyList props) : props_(std::move(props)) {}
    pst::PropertyList properties() override { return props_; }
    std::unique_ptr<pst::MessageSource> embeddedMessage() override { return nullptr; }

private:
    pst::PropertyList props_;
};

std::string fileNameOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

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

void MailItem::ItemCopyTo(ItemCopy& target)
{
    target.source_ = message_;
    target.attachments_.source_ = message_;
    target.attachments_.slots_.clear();
    const size_t n = message_->attachmentCount();
    for (size_t i = 0; i < n; ++i) target.attachments_.slots_.push_back(AttachmentList::Slot{i, {}});
}

std::unique_ptr<MailAttachment> AttachmentList::AttachmentsItem(int32_t index)
{
    if (index < 1 || index > AttachmentsCount()) throw std::out_of_range("no attachment " + std::to_string(index));
    Slot& slot = slots_[static_cast<size_t>(index - 1)];
    if (slot.sourceIndex) return std::make_unique<SourceAttachment>(source_->openAttachment(*slot.sourceIndex));
    return std::make_unique<AddedAttachment>(slot.added.file, slot.added.displayName);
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
    slot.added = AddedFile{file, position, displayName, fileName.empty() ? fileNameOf(file->path()) : fileName};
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

pst::PropertyList ItemCopy::properties() { return source().properties(); }
std::vector<pst::PropertyList> ItemCopy::recipients() { return source().recipients(); }
size_t ItemCopy::attachmentCount() { return attachments_.slots_.size(); }

std::unique_ptr<pst::AttachmentSource> ItemCopy::attachment(size_t index)
{
    const auto& slot = attachments_.slots_.at(index);
    if (slot.sourceIndex) return source().attachment(*slot.sourceIndex);
    return std::make_unique<AddedAttachmentSource>(
        AddedAttachmentProperties(slot.added.file, slot.added.position, slot.added.displayName, slot.added.fileName));
}

pst::PropertyList AddedAttachmentProperties(const std::shared_ptr<AttachmentFile>& file, int32_t position,
                                            const std::string& displayName, const std::string& fileName)
{
    std::string extension;
    size_t dot = fileName.find_last_of('.');
    if (dot != std::string::npos && dot > 0) extension = fileName.substr(dot);
    const uint64_t now = (static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count()) + 11644473600ull) * 10000000ull;

    pst::PropertyList props;
    props.push_back(int32Property(kTagAttachMethod, pst::AttachMethod::ByValue));
    props.push_back(textProperty(kTagDisplayName, displayName));
    props.push_back(textProperty(kTagAttachLongFilename, fileName));
    props.push_back(textProperty(kTagAttachFilename, fileName));
    if (!extension.empty()) props.push_back(textProperty(kTagAttachExtension, extension));
    props.push_back(textProperty(kTagAttachMimeTag, MimeTypeForExtension(extension)));
    props.push_back(int32Property(kTagRenderingPosition, static_cast<uint32_t>(position)));
    props.push_back(timeProperty(kTagCreationTime, now));
    props.push_back(timeProperty(kTagLastModificationTime, file->modificationTime()));
    pst::Property data;
    data.tag = kTagAttachDataBinary;
    data.stream = file;
    props.push_back(std::move(data));
    return props;
}

} // namespace mailstore
