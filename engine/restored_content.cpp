/*
 * Finds the bytes of attachments that a run took out and wraps them so that they can be written
 * into a message again. They come from a recorded backup file, from an archive attached to the
 * item, or from a file that only a text note names; for the last, NotedBackupPath reads the note,
 * NotedBackupFile locates the file and NotedBackupContent opens it. RestoredAttachmentOf joins
 * content and properties, and open hands them out as an attachment source. A function with a why
 * argument reports failure by returning null with the reason in why, while backup and archive read
 * errors met later, during the copy, are thrown as pst::SourceReadError.
 */
#include "engine/restored_content.h"

#include <sys/stat.h>

#include "attachments/text_note.h"
#include "attachments/zip_reader.h"
#include "engine/file_digest.h"
#include "engine/restored_item.h"
#include "mailstore/error_text.h"
#include "mailstore/msg_file_reader.h"
#include "mailstore/sha256_digest.h"
#include "pst/io/file_access.h"
#include "pst/io/utf8.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/tags.h"

namespace engine {
namespace {

// An open backup file as an attachment's content. A read that fails is the
// source's failure, never the new file's.
class BackupContent : public pst::ByteSource {
public:
    explicit BackupContent(std::shared_ptr<pst::RandomAccessFile> file) : file_(std::move(file)), size_(file_->size()) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        if (offset >= size_) return 0;
        // Stops at the end of the file: at offset 90 of 100 bytes, a buffer of 64 gets 10. The
        // test above keeps the subtraction from wrapping round.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
        try {
            file_->readAt(offset, out.first(n), "the backup file");
        } catch (const std::exception& e) {
            throw pst::SourceReadError(mailstore::ErrorText(e));
        }
        return n;
    }

private:
    // Has to stay declared before size_: members are set in this order, and the constructor asks
    // file_ for the size after moving the pointer in.
    std::shared_ptr<pst::RandomAccessFile> file_;
    uint64_t size_;
};

// An archive's entry as content, its unpacking failures the source's.
class UnpackedContent : public pst::ByteSource {
public:
    explicit UnpackedContent(std::unique_ptr<attachments::ZipEntrySource> entry) : entry_(std::move(entry)) {}
    uint64_t size() const override { return entry_->size(); }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        try {
            return entry_->read(offset, out);
        } catch (const attachments::ZipReadError& e) {
            // Only ZipReadError is turned into a source failure; an exception of another type
            // passes through unchanged.
            throw pst::SourceReadError(e.what());
        }
    }

private:
    std::unique_ptr<attachments::ZipEntrySource> entry_;
};

// Serves both kinds of attachment. With message_ set, the content is a .msg file read as an
// embedded message; with null, the content is already among the properties as a stream.
class PutBackAttachment : public pst::AttachmentSource {
public:
    PutBackAttachment(pst::PropertyList props, std::shared_ptr<pst::ByteSource> message)
        : props_(std::move(props)), message_(std::move(message))
    {
    }
    pst::PropertyList properties() override { return props_; }
    std::unique_ptr<pst::MessageSource> embeddedMessage() override
    {
        if (!message_) return nullptr;
        try {
            // The .msg content is parsed on each call, so nothing of the message is held in memory
            // before it is asked for.
            return mailstore::ReadMsgFile(message_);
        } catch (const std::exception& e) {
            throw pst::SourceReadError(mailstore::ErrorText(e));
        }
    }

private:
    pst::PropertyList props_;
    std::shared_ptr<pst::ByteSource> message_;
};

// The length is checked before the value is read, so a damaged property of fewer than 4 bytes is
// not read past its end. Without a usable method the answer is false and the content goes back as
// bytes.
bool IsOle(const pst::PropertyList& properties)
{
    const pst::Property* method = pst::findProperty(properties, pst::Tag::AttachMethod);
    return method && method->value.size() == 4 && pst::readU32(method->value, 0) == pst::AttachMethod::Ole;
}

std::string Hex(const std::array<uint8_t, 32>& digest) { return mailstore::HexOf(digest); }

// stat follows links, and only a regular file counts, so a folder that happens to have the
// searched name is no match.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Works on a copy of the properties, so it can be called again without the content being added
// twice. The content itself is shared between the sources it returns.
std::unique_ptr<pst::AttachmentSource> RestoredAttachment::open() const
{
    if (message_) return std::make_unique<PutBackAttachment>(properties_, content_);
    pst::PropertyList props = properties_;
    pst::Property content;
    // An OLE object's storage goes back as an object, any other content as bytes.
    content.tag = IsOle(props) ? pst::Tag::AttachDataObject : pst::Tag::AttachDataBinary;
    content.stream = content_;
    props.push_back(std::move(content));
    return std::make_unique<PutBackAttachment>(std::move(props), nullptr);
}

// Reads the whole file once to compare its digest with the record. The handle that was hashed is
// the one passed on, so the path is not opened a second time.
std::shared_ptr<pst::ByteSource> BackupFileContent(const std::string& path, const mailstore::RestoreEntry& entry,
                                                   std::string& why)
{
    std::shared_ptr<pst::RandomAccessFile> file;
    try {
        file = pst::openReadOnlyFile(path);
    } catch (const std::exception& e) {
        why = "its backup " + path + " cannot be read: " + mailstore::ErrorText(e);
        return nullptr;
    }
    std::string error;
    const std::string digest = Sha256OfFile(*file, {}, error);
    // An empty digest means the reading failed, with the reason in error; it must not be compared
    // as if the file had changed.
    if (digest.empty()) {
        why = "its backup " + path + " cannot be read: " + error;
        return nullptr;
    }
    if (file->size() != entry.size || digest != Hex(entry.sha256)) {
        why = "its backup " + path + " was changed since the run";
        return nullptr;
    }
    return std::make_shared<BackupContent>(std::move(file));
}

// The archive is the item's own attachment at index, standing where the original was. Size and
// digest come from the run's record, so the archive's directory alone does not decide what is
// accepted.
std::shared_ptr<pst::ByteSource> ArchiveEntryContent(pst::Message& item, size_t index,
                                                     const mailstore::RestoreEntry& entry,
                                                     const std::string& password, std::string& why)
{
    try {
        const std::shared_ptr<pst::ByteSource> archive = item.openAttachment(index)->data();
        if (!archive) {
            why = "its archive holds no data";
            return nullptr;
        }
        const auto entries = attachments::ReadZipDirectory(*archive);
        // Points into entries, so that vector has to stay alive and unchanged as long as found is
        // used. If several entries have the name, the last one is taken.
        const attachments::ZipEntryInfo* found = nullptr;
        for (const auto& e : entries)
            if (e.name == entry.entryName) found = &e;
        // A single entry is accepted under any name; size and digest below still decide whether it
        // is the right one.
        if (!found && entries.size() == 1) found = &entries.front();
        if (!found) {
            why = "its archive does not hold \"" + entry.entryName + "\"";
            return nullptr;
        }
        // Compared before unpacking, as it costs nothing and spares the work for an entry that
        // cannot match.
        if (found->uncompressedSize != entry.size) {
            why = "its archive was changed since the run";
            return nullptr;
        }
        const attachments::ArchivePassword key(password);
        // Unpacked whole once before anything of it is written: a wrong
        // password or a changed archive keeps the archive in the message.
        {
            attachments::ZipEntryReader reader(archive, *found, key);
            mailstore::Sha256Digest digest;
            // Unpacked piece by piece through 256 KiB, so a large attachment is not held in
            // memory. The block frees this buffer and the reader before the entry is opened again.
            std::vector<uint8_t> buffer(256 << 10);
            for (size_t n; (n = reader.read(buffer)) != 0;) digest.update(buffer.data(), n);
            if (digest.digest() != entry.sha256) {
                why = "its archive was changed since the run";
                return nullptr;
            }
        }
        // The first reader has been used up, so a new source over the same entry serves the reads
        // of the copy.
        return std::make_shared<UnpackedContent>(std::make_unique<attachments::ZipEntrySource>(archive, *found, key));
    } catch (const attachments::ZipPasswordError& e) {
        // Caught ahead of the general handler so that the user reads that the archive could not be
        // opened, not that it is unreadable.
        why = std::string("its archive cannot be opened: ") + e.what();
    } catch (const std::exception& e) {
        why = "its archive cannot be read: " + mailstore::ErrorText(e);
    }
    return nullptr;
}

// Content that is not a message keeps its properties untouched. For a message, the method is
// rewritten so that the attachment is stored as an embedded message.
std::shared_ptr<RestoredAttachment> RestoredAttachmentOf(pst::PropertyList properties,
                                                         std::shared_ptr<pst::ByteSource> content, bool message,
                                                         std::string& why)
{
    if (message) {
        // Read through once now, so that a .msg file that cannot be read back
        // is told here and its note or archive stays.
        try {
            mailstore::CheckMsgFile(content);
        } catch (const std::exception& e) {
            why = "its .msg file cannot be read back as a message: " + mailstore::ErrorText(e);
            return nullptr;
        }
        // An embedded message, whatever a note's own properties said.
        std::erase_if(properties, [](const pst::Property& p) { return p.tag == pst::Tag::AttachMethod; });
        // The old entries were erased first, so exactly one AttachMethod is left.
        pst::Property method;
        method.tag = pst::Tag::AttachMethod;
        pst::appendU32(method.value, pst::AttachMethod::EmbeddedMessage);
        properties.push_back(std::move(method));
    }
    return std::make_shared<RestoredAttachment>(std::move(properties), std::move(content), message);
}

// For the recorded path mail/Inbox/a.pdf and a PST in /data, this gives /data/mail/Inbox/a.pdf.
// With a tree given as /old/tree, "mail" is dropped and it gives /old/tree/Inbox/a.pdf. An
// absolute path is used as it is, even when a tree was given.
std::string BackupFileOf(const std::string& backupPath, const RestoreSettings& places)
{
    if (backupPath.starts_with('/')) return backupPath;
    if (places.backups.empty()) return places.storeFolder + "/" + backupPath;
    // The first level is the tree's own name, which a moved tree need not keep.
    const size_t slash = backupPath.find('/');
    return places.backups + "/" + (slash == std::string::npos ? backupPath : backupPath.substr(slash + 1));
}

// Tells a run's text note from an ordinary text attachment and returns the path it names in UTF-8.
// Method, name and size are tested before the content is read, so most of the work is spared for
// other attachments.
std::optional<std::string> NotedBackupPath(pst::Attachment& attachment)
{
    if (attachment.method() != pst::AttachMethod::ByValue) return std::nullopt;
    const std::string name = attachment.longFilename();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) return std::nullopt;
    const uint64_t size = attachment.dataSize();
    // Bounds the buffer below to 8 KiB; a larger text is not taken for a note.
    if (size > 8192) return std::nullopt;
    const auto data = attachment.data();
    if (!data) return std::nullopt;
    pst::Bytes bytes(static_cast<size_t>(size));
    if (data->read(0, bytes) != bytes.size()) return std::nullopt;
    std::string text(bytes.begin(), bytes.end());
    const std::string head = std::string(attachments::kNoteFirstLine) + "\r\n" + std::string(attachments::kNoteSavedPathLabel);
    // UTF-8 after a byte-order mark, else one byte per character.
    const bool utf8 = text.starts_with("\xEF\xBB\xBF");
    if (utf8) text.erase(0, 3);
    if (!text.starts_with(head)) return std::nullopt;
    const std::string path = text.substr(head.size());
    // The path must be the last thing in the text. A further line, or even a line break after the
    // path, means that this is not a note as it was written.
    if (path.empty() || path.find('\n') != std::string::npos) return std::nullopt;
    if (utf8) return path;
    std::string out;
    // Each byte from 0x80 up is taken as the character with that number and becomes two UTF-8
    // bytes: 0xE9 gives 0xC3 0xA9.
    for (unsigned char c : path) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string NotedBackupFile(const std::string& notedPath, const RestoreSettings& places)
{
    // Tried first only when no tree was given, so that a tree the user names is preferred to the
    // old place.
    if (places.backups.empty() && Exists(notedPath)) return notedPath;
    // Longest part first, from the first level below the root: below the
    // tree given, else below the PST's folder, or its own tree there (a tree
    // renamed with its PST).
    for (size_t at = notedPath.find('/', 1); at != std::string::npos; at = notedPath.find('/', at + 1)) {
        const std::string rest = notedPath.substr(at);
        if (!places.backups.empty()) {
            if (Exists(places.backups + rest)) return places.backups + rest;
            continue;
        }
        if (Exists(places.storeFolder + rest)) return places.storeFolder + rest;
        const std::string own = places.storeFolder + "/" + places.storeName + rest;
        if (!places.storeName.empty() && Exists(own)) return own;
    }
    // Nothing was found: the path comes back as the note has it, so an error on opening it names
    // what the user can read in the note.
    return notedPath;
}

// A note holds a path but no size or digest, so there is nothing to compare as BackupFileContent
// does; the only failure told here is that of opening the file.
std::shared_ptr<pst::ByteSource> NotedBackupContent(const std::string& path, std::string& why)
{
    try {
        auto file = pst::openReadOnlyFile(path);
        return std::make_shared<BackupContent>(std::move(file));
    } catch (const std::exception& e) {
        why = "the backup its note names, " + path + ", cannot be read: " + mailstore::ErrorText(e);
        return nullptr;
    }
}

pst::PropertyList NotedAttachmentProperties(const pst::PropertyList& noteProperties, const std::string& name)
{
    pst::PropertyList out;
    for (const pst::Property& p : noteProperties) {
        // Compared by id without the type half of the tag, so a name is left out whichever string
        // type it was stored with. Properties not listed, the attach method among them, carry over
        // from the note.
        const uint16_t id = p.id();
        // The note's content, size, names, type and times are its own.
        if (id == 0x3701 || id == 0x0E20 || id == 0x3001 || id == 0x3704 || id == 0x3707 || id == 0x3703 ||
            id == 0x370E || id == 0x3007 || id == 0x3008 || id == 0x0E21)
            continue;
        out.push_back(p);
    }
    const pst::Bytes text = pst::utf8ToUtf16Bytes(name);
    for (uint32_t tag : {pst::Tag::DisplayName, pst::Tag::AttachLongFilename}) {
        pst::Property p;
        p.tag = tag;
        p.value = text;
        out.push_back(std::move(p));
    }
    const size_t dot = name.find_last_of('.');
    // The extension keeps its dot: a.tar.gz gives ".gz". A name whose only dot comes first, such
    // as .profile, has no extension and gets no property.
    if (dot != std::string::npos && dot > 0) {
        pst::Property p;
        p.tag = pst::Tag::AttachExtension;
        p.value = pst::utf8ToUtf16Bytes(name.substr(dot));
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace engine
