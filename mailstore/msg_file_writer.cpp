/*
 * Writes a message, with its recipients, attachments and embedded messages, as a .msg compound
 * file. Each level gets a storage: its properties are sorted by type into inline values and value
 * streams, while a list of 16-byte entries grows in memory and goes out last as the storage's
 * property stream. Embedded messages go through the same path one level deeper. All levels share
 * one map of named properties, so that map can be written only after the whole message. An error
 * throws and leaves the target without a finished file.
 */
#include "mailstore/msg_file_writer.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "mailstore/msg_compound_file.h"
#include "mailstore/msg_named_property_map.h"
#include "mailstore/output_folder.h"
#include "pst/io/error.h"
#include "pst/messaging/property_rules.h"
#include "pst/messaging/tags.h"

namespace mailstore {
namespace {

// msg_file_reader.cpp looks up this name and the next one by the same spelling, so they must
// change together.
constexpr char kPropertiesStream[] = "__properties_version1.0";
constexpr char kNameIdStorage[] = "__nameid_version1.0";
constexpr uint32_t kReadWrite = 0x00000006;          // PROPATTR_READABLE | PROPATTR_WRITABLE
constexpr uint32_t kObjectSize = 0xFFFFFFFF;         // size field of an embedded storage
constexpr uint32_t kStoreUnicodeOk = 0x00040000;
// The reader applies the same limit, so nesting accepted here is accepted when the file is read
// back.
constexpr int kMaxEmbeddingDepth = pst::kMaxEmbeddingDepth;
constexpr uint64_t kMaxInMemoryValue = 64ull << 20;  // multi-valued values are read whole
// Class id of a message's root storage.
constexpr pst::Guid kMessageClassId = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Eight upper-case hex digits; a stream name is made for every property
// written, so this stays clear of the formatted-output machinery.
void appendHex8(std::string& out, uint32_t v)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
}

std::string hex8(uint32_t v)
{
    std::string out;
    appendHex8(out, v);
    return out;
}

std::string valueStreamName(uint32_t tag)
{
    std::string name = "__substg1.0_";
    appendHex8(name, tag);
    return name;
}

enum class Layout { Skip, Inline, Stream, MultiFixed, MultiVariable };

// Decides from the type alone where a value goes: an Int32 into the entry itself, a Unicode string
// into one stream, several Int32 values side by side into one stream, several strings into a
// stream each. Skip drops the property without an error.
Layout layoutOf(uint16_t type)
{
    switch (type) {
    case pst::PropType::Int16: case pst::PropType::Int32: case pst::PropType::Float32:
    case pst::PropType::Float64: case pst::PropType::Currency: case pst::PropType::FloatingTime:
    case pst::PropType::ErrorCode: case pst::PropType::Boolean: case pst::PropType::Int64:
    case pst::PropType::Time:
        return Layout::Inline;
    case pst::PropType::Unicode: case pst::PropType::String8: case pst::PropType::Binary:
    case pst::PropType::Guid:
        return Layout::Stream;
    case pst::PropType::MultiFlag | pst::PropType::Int16: case pst::PropType::MultiFlag | pst::PropType::Int32:
    case pst::PropType::MultiFlag | pst::PropType::Float32: case pst::PropType::MultiFlag | pst::PropType::Float64:
    case pst::PropType::MultiFlag | pst::PropType::Currency:
    case pst::PropType::MultiFlag | pst::PropType::FloatingTime:
    case pst::PropType::MultiFlag | pst::PropType::Int64: case pst::PropType::MultiFlag | pst::PropType::Time:
    case pst::PropType::MultiFlag | pst::PropType::Guid:
        return Layout::MultiFixed;
    case pst::PropType::MultiFlag | pst::PropType::Unicode: case pst::PropType::MultiFlag | pst::PropType::String8:
    case pst::PropType::MultiFlag | pst::PropType::Binary:
        return Layout::MultiVariable;
    default:
        // Objects are handled by the attachment code; rule and restriction
        // types, server ids and null values have no form in a .msg file.
        return Layout::Skip;
    }
}

std::string describe(uint32_t tag) { return "property 0x" + hex8(tag); }

// The whole value of a property in memory (for values that are small by nature).
pst::Bytes readWhole(const pst::Property& p)
{
    // An inline value has no size limit here, as it is in memory already; only a streamed one is
    // measured before the buffer is made.
    if (!p.stream) return p.value;
    const uint64_t size = p.stream->size();
    if (size > kMaxInMemoryValue)
        throw pst::FormatError(describe(p.tag) + " is too large (" + std::to_string(size) + " bytes)");
    pst::Bytes out(static_cast<size_t>(size));
    size_t done = 0;
    while (done < out.size()) {
        // The source may give less than was asked for, so reading goes on until the buffer is
        // full; zero bytes before that is an error.
        size_t n = p.stream->read(done, std::span<uint8_t>(out).subspan(done));
        if (n == 0) throw pst::FormatError(describe(p.tag) + " ended after " + std::to_string(done) + " bytes");
        done += n;
    }
    return out;
}

// The whole value, in place when it is held inline; a streamed one is read
// into `holder`.
pst::ByteView wholeValue(const pst::Property& p, pst::Bytes& holder)
{
    // The view points into p or into holder, so both must outlive it.
    if (!p.stream) return p.value;
    holder = readWhole(p);
    return holder;
}

uint32_t checkedSize(uint64_t size, uint32_t tag)
{
    // The largest size let through is 0xFFFFFFFE, because 0xFFFFFFFF in the size field is
    // kObjectSize, the mark of a storage.
    if (size > 0xFFFFFFFEull) throw std::runtime_error(describe(tag) + " is larger than a .msg file can hold");
    return static_cast<uint32_t>(size);
}

// The entries of one property stream; each tag is written once.
class PropertyEntries {
public:
    // Returns false if the tag was claimed before, so the first property with a tag wins. Adding
    // an entry does not claim its tag; callers do that first, before they write a stream whose
    // name comes from the tag.
    bool claim(uint32_t tag)
    {
        const auto at = std::lower_bound(tags_.begin(), tags_.end(), tag);
        if (at != tags_.end() && *at == tag) return false;
        tags_.insert(at, tag);
        return true;
    }
    // An entry is 16 bytes: tag, flags, then 8 bytes of value padded with zeros, so an Int16 gets
    // six of them. The value must not be longer than 8 bytes, or all entries after it would be out
    // of step.
    void addInline(uint32_t tag, pst::ByteView value)
    {
        pst::appendU32(bytes_, tag);
        pst::appendU32(bytes_, kReadWrite);
        pst::appendBytes(bytes_, value);
        for (size_t i = value.size(); i < 8; ++i) bytes_.push_back(0);
    }
    // The same 16 bytes for a value kept elsewhere: its size takes the place of the value,
    // followed by four zero bytes.
    void addSized(uint32_t tag, uint32_t size)
    {
        pst::appendU32(bytes_, tag);
        pst::appendU32(bytes_, kReadWrite);
        pst::appendU32(bytes_, size);
        pst::appendU32(bytes_, 0);
    }
    const pst::Bytes& bytes() const { return bytes_; }

private:
    std::vector<uint32_t> tags_;  // sorted; a few dozen at most, so no tree
    pst::Bytes bytes_;
};

// Drops the "prefix length" marker a PST puts in front of a stored subject
// (U+0001 and one character); a .msg file holds the subject as shown.
pst::Bytes subjectWithoutMarker(pst::Bytes value)
{
    // In UTF-16 the marker is four bytes: 01 00 05 00 52 00 becomes 52 00. A value that does not
    // begin with 01 00, or is shorter than four bytes, is left as it is.
    if (value.size() >= 4 && value[0] == 0x01 && value[1] == 0x00) value.erase(value.begin(), value.begin() + 4);
    return value;
}

// Holds only a reference to the name map, which collects ids from all levels while writeMessage
// runs. writeNameIdStorage therefore comes after it, or names would be missing from the file.
class MsgWriter {
public:
    explicit MsgWriter(MsgNamedPropertyMap& names) : names_(names) {}

    void writeMessage(pst::MessageSource& message, MsgStorage& storage, bool topLevel, int depth)
    {
        if (depth > kMaxEmbeddingDepth)
            throw pst::FormatError("embedded messages nest deeper than " + std::to_string(kMaxEmbeddingDepth) + " levels");
        PropertyEntries entries;
        // Claimed before the message's own properties are written, so a support mask among those
        // is passed over in favour of this one.
        if (topLevel) {
            pst::Bytes mask;
            pst::appendU32(mask, kStoreUnicodeOk);
            entries.claim(pst::Tag::StoreSupportMask);
            entries.addInline(pst::Tag::StoreSupportMask, mask);
        }
        writeProperties(message.properties(), storage, entries);

        const std::vector<pst::PropertyList> recipients = message.recipients();
        for (size_t i = 0; i < recipients.size(); ++i) {
            // Numbers run from 0 in hex, so the eleventh recipient's storage ends in 0000000A.
            // Tags are unique per storage only, which is why each recipient has its own entries.
            MsgStorage sub = storage.createStorage("__recip_version1.0_#" + hex8(static_cast<uint32_t>(i)));
            PropertyEntries recipientEntries;
            writeProperties(recipients[i], sub, recipientEntries);
            writePropertyStream(sub, pst::Bytes(8, 0), recipientEntries);
        }

        const size_t attachments = message.attachmentCount();
        for (size_t i = 0; i < attachments; ++i) {
            std::unique_ptr<pst::AttachmentSource> attachment = message.attachment(i);
            if (!attachment) throw pst::FormatError("attachment " + std::to_string(i) + " cannot be opened");
            MsgStorage sub = storage.createStorage("__attach_version1.0_#" + hex8(static_cast<uint32_t>(i)));
            writeAttachment(*attachment, sub, depth);
        }

        // Eight zero bytes and four counters make 24 bytes. Storages are numbered from 0 without
        // gaps, so the next free id equals the count: two recipients and one attachment give 2, 1,
        // 2, 1.
        pst::Bytes header(8, 0);
        const auto recipientCount = static_cast<uint32_t>(recipients.size());
        const auto attachmentCount = static_cast<uint32_t>(attachments);
        pst::appendU32(header, recipientCount);   // next recipient id
        pst::appendU32(header, attachmentCount);  // next attachment id
        pst::appendU32(header, recipientCount);
        pst::appendU32(header, attachmentCount);
        // The root's header is 32 bytes long, an embedded message's 24; the reader finds the first
        // entry by these lengths.
        if (topLevel) header.resize(header.size() + 8, 0);
        writePropertyStream(storage, std::move(header), entries);
    }

    void writeNameIdStorage(MsgStorage& root)
    {
        // Taken when every property has been through idFor, so the streams cover the ids used in
        // the embedded messages too.
        const MsgNamedPropertyMap::Streams s = names_.streams();
        MsgStorage sub = root.createStorage(kNameIdStorage);
        sub.writeStream(valueStreamName(pst::Tag::NameidStreamGuid), s.guids);
        sub.writeStream(valueStreamName(pst::Tag::NameidStreamEntry), s.entries);
        sub.writeStream(valueStreamName(pst::Tag::NameidStreamString), s.strings);
        for (const auto& [bucket, bytes] : s.buckets)
            sub.writeStream(valueStreamName(pst::makeTag(bucket, pst::PropType::Binary)), bytes);
    }

private:
    void writeAttachment(pst::AttachmentSource& attachment, MsgStorage& storage, int depth)
    {
        // Kept in a variable because the list is gone through a second time below, for the object
        // that writeProperties leaves out.
        pst::PropertyList props = attachment.properties();
        PropertyEntries entries;
        writeProperties(props, storage, entries);

        // An embedded message comes first; object data among the properties is looked at only if
        // there is none. An attachment with neither keeps just its ordinary properties.
        if (std::unique_ptr<pst::MessageSource> embedded = attachment.embeddedMessage()) {
            MsgStorage sub = storage.createStorage(valueStreamName(pst::Tag::AttachDataObject));
            // Not top level, so the nested message gets the shorter header and no support mask;
            // its names go into the map of the outer file.
            writeMessage(*embedded, sub, false, depth + 1);
            entries.claim(pst::Tag::AttachDataObject);
            // The entry has no real size to give, as the value is a storage.
            entries.addSized(pst::Tag::AttachDataObject, kObjectSize);
        } else {
            for (const pst::Property& p : props) {
                if (p.tag != pst::Tag::AttachDataObject) continue;
                writeOleStorage(p, storage, entries);
                // One object per attachment: a second property with this tag would need a storage
                // of the same name.
                break;
            }
        }
        writePropertyStream(storage, pst::Bytes(8, 0), entries);
    }

    // An OLE attachment's storage, held as the bytes of a compound file,
    // becomes a nested storage; bytes that are no compound file are kept as
    // binary attachment data so nothing is lost.
    void writeOleStorage(const pst::Property& p, MsgStorage& storage, PropertyEntries& entries)
    {
        std::shared_ptr<pst::ByteSource> source = p.stream ? p.stream : std::make_shared<pst::MemorySource>(p.value);
        // A false result has written nothing, so the name is still free and the same source can be
        // copied as plain data below.
        if (storage.copyCompoundFile(valueStreamName(pst::Tag::AttachDataObject), *source)) {
            entries.claim(pst::Tag::AttachDataObject);
            entries.addSized(pst::Tag::AttachDataObject, kObjectSize);
            return;
        }
        // If the attachment already had binary data, writeProperties has written that stream; it
        // stands, and these bytes are not written.
        if (!entries.claim(pst::Tag::AttachDataBinary)) return;
        uint64_t n = storage.writeStream(valueStreamName(pst::Tag::AttachDataBinary), *source);
        entries.addSized(pst::Tag::AttachDataBinary, checkedSize(n, pst::Tag::AttachDataBinary));
    }

    void writeProperties(const pst::PropertyList& props, MsgStorage& storage, PropertyEntries& entries)
    {
        for (const pst::Property& p : props) {
            // The object is left to writeAttachment, which has to choose between a storage and
            // binary data.
            if (!pst::copiedAsIs(p.id(), pst::Written::MessageFile) || p.tag == pst::Tag::AttachDataObject) continue;
            const Layout layout = layoutOf(p.type());
            if (layout == Layout::Skip) continue;
            uint16_t id = p.id();
            if (id >= 0x8000) {
                if (!p.name) continue;  // an unnamed id cannot be mapped into this file
                // Ids from 0x8000 differ from one store to the next, so the name is given an id of
                // this file. The ids in the source are not reused.
                id = names_.idFor(*p.name);
            }
            // From here the new tag names the stream and the entry, while error messages keep
            // p.tag, the one known in the source. Claiming after the mapping also catches two
            // source ids that lead to the same new id.
            const uint32_t tag = pst::makeTag(id, p.type());
            if (!entries.claim(tag)) continue;
            switch (layout) {
            case Layout::Inline: writeInline(p, tag, entries); break;
            case Layout::Stream: writeSingle(p, tag, storage, entries); break;
            case Layout::MultiFixed: writeMultiFixed(p, tag, storage, entries); break;
            case Layout::MultiVariable: writeMultiVariable(p, tag, storage, entries); break;
            case Layout::Skip: break;
            }
        }
    }

    static void writeInline(const pst::Property& p, uint32_t tag, PropertyEntries& entries)
    {
        pst::Bytes holder;
        const pst::ByteView value = wholeValue(p, holder);
        const size_t expected = pst::fixedTypeSize(p.type());
        // The size must match exactly: a longer value would break the 16-byte entry, and a shorter
        // one would be padded as if it were whole.
        if (value.size() != expected)
            throw pst::FormatError(describe(p.tag) + " has " + std::to_string(value.size()) + " bytes, expected " +
                                   std::to_string(expected));
        entries.addInline(tag, value);
    }

    static void writeSingle(const pst::Property& p, uint32_t tag, MsgStorage& storage, PropertyEntries& entries)
    {
        const std::string name = valueStreamName(tag);
        uint64_t written = 0;
        // The marker can be cut off only with the value in memory, so a subject is never streamed,
        // and its size is taken after the cut.
        if (p.tag == pst::Tag::Subject) {
            const pst::Bytes subject = subjectWithoutMarker(readWhole(p));
            storage.writeStream(name, subject);
            written = subject.size();
        } else if (p.stream) {
            // The number of bytes copied is what gets recorded, rather than the size the source
            // reports.
            written = storage.writeStream(name, *p.stream);
        } else {
            storage.writeStream(name, p.value);
            written = p.value.size();
        }
        uint64_t size = written;
        // The terminator is counted but not written to the stream: "Hi" in Unicode is 4 bytes of
        // stream and a size of 6, in String8 2 bytes and a size of 3.
        if (p.type() == pst::PropType::Unicode) size += 2;     // the size counts the terminator
        if (p.type() == pst::PropType::String8) size += 1;
        if (p.type() == pst::PropType::Guid && written != 16)
            throw pst::FormatError(describe(p.tag) + " has " + std::to_string(written) + " bytes, expected 16");
        entries.addSized(tag, checkedSize(size, p.tag));
    }

    static void writeMultiFixed(const pst::Property& p, uint32_t tag, MsgStorage& storage, PropertyEntries& entries)
    {
        pst::Bytes holder;
        const pst::ByteView value = wholeValue(p, holder);
        // With the flag removed, the type gives the size of one value. No count is stored; it
        // follows from the size, so 12 bytes of Int32 are three values. An empty value passes as
        // none.
        const size_t element = pst::fixedTypeSize(p.type() & ~pst::PropType::MultiFlag);
        if (value.size() % element != 0)
            throw pst::FormatError(describe(p.tag) + " has " + std::to_string(value.size()) +
                                   " bytes, not a whole number of " + std::to_string(element) + "-byte values");
        storage.writeStream(valueStreamName(tag), value);
        entries.addSized(tag, checkedSize(value.size(), p.tag));
    }

    // Values in the store's encoding (count, offsets, items) become one stream
    // per value plus a stream of their lengths.
    static void writeMultiVariable(const pst::Property& p, uint32_t tag, MsgStorage& storage, PropertyEntries& entries)
    {
        pst::Bytes holder;
        const pst::ByteView view = wholeValue(p, holder);
        const pst::ByteView value = view;
        const std::string what = describe(p.tag);
        const uint32_t count = value.empty() ? 0 : pst::readU32(view, 0, what.c_str());
        // Dividing the room left, instead of multiplying the count, keeps a huge count from
        // overflowing. In 16 bytes there is room for (16 - 4) / 4 = 3 offsets, so a count of 5 is
        // refused. An empty value has count 0 and passes.
        if (count > (value.size() - 4) / 4) throw pst::FormatError(what + ": " + std::to_string(count) + " values do not fit in " + std::to_string(value.size()) + " bytes");
        const uint16_t base = p.type() & ~pst::PropType::MultiFlag;
        pst::Bytes lengths;
        for (uint32_t i = 0; i < count; ++i) {
            // An item ends where the next one begins, the last at the end of the value. With count
            // 2, offsets 12 and 18 and 22 bytes in all, the items have 6 and 4 bytes.
            const uint32_t begin = pst::readU32(view, 4 + 4 * size_t{i}, what.c_str());
            const uint32_t end = i + 1 < count ? pst::readU32(view, 4 + 4 * size_t{i + 1}, what.c_str())
                                               : static_cast<uint32_t>(value.size());
            // An item must start behind the offset table and must not run backwards or past the
            // end. One of no length is allowed.
            if (begin < 4 + 4 * size_t{count} || end < begin || end > value.size())
                throw pst::FormatError(what + ": value " + std::to_string(i) + " lies outside the property");
            pst::Bytes item(value.begin() + begin, value.begin() + end);
            // Unlike a single string, an item has its terminator in the stream as well as in the
            // length: 6 bytes of Unicode text are stored and counted as 8. The reader cuts it off
            // again.
            if (base == pst::PropType::Unicode) item.insert(item.end(), {0, 0});
            if (base == pst::PropType::String8) item.push_back(0);
            storage.writeStream(valueStreamName(tag) + "-" + hex8(i), item);
            pst::appendU32(lengths, static_cast<uint32_t>(item.size()));
            // Binary values take 8 bytes each in the length stream, strings 4. The reader divides
            // by these steps to get the number of values.
            if (base == pst::PropType::Binary) pst::appendU32(lengths, 0);
        }
        // Written even when there are no values; without this stream the reader would take the
        // property as damaged.
        storage.writeStream(valueStreamName(tag), lengths);
        entries.addSized(tag, checkedSize(lengths.size(), p.tag));
    }

    // Called last for a storage, when its entries are complete, since header and entries go out as
    // one stream in a single write.
    static void writePropertyStream(MsgStorage& storage, pst::Bytes header, const PropertyEntries& entries)
    {
        pst::appendBytes(header, entries.bytes());
        storage.writeStream(kPropertiesStream, header);
    }

    MsgNamedPropertyMap& names_;
};

} // namespace

void writeMsgFile(pst::MessageSource& message, ContentSink& target)
{
    MsgCompoundFile file(target);
    MsgNamedPropertyMap names;
    MsgWriter writer(names);
    MsgStorage root = file.root();
    // The class id goes on the root only; embedded messages are written without one.
    root.setClassId(kMessageClassId);
    writer.writeMessage(message, root, true, 0);
    writer.writeNameIdStorage(root);
    // Until this has run the target holds no valid compound file, so an exception further up
    // leaves nothing usable in it.
    file.finish();
}

void writeMsgFile(pst::MessageSource& message, const std::string& path)
{
    // The new file serves as the ContentSink, so the call inside reaches the overload above and
    // not this one.
    WriteNewFileAt(path, [&](NewFile& file) { writeMsgFile(message, file); });
}

} // namespace mailstore
