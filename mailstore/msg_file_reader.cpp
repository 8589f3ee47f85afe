/*
 * Turns the storages of a .msg compound file back into property lists for a message, its
 * recipients and its attachments. One shared object holds the open file and its map of
 * named-property ids; a message or attachment is a light view made of that object, a storage index
 * and a nesting depth. Properties are parsed anew at each call, so a damaged property stream shows
 * up when it is asked for, not when the file is opened. The name map has to be read first, as ids
 * from 0x8000 are looked up in it. The check walks the same views and discards what they return.
 */
#include "mailstore/msg_file_reader.h"

#include <map>

#include "mailstore/compound_file_reader.h"
#include "pst/io/bytes.h"
#include "pst/io/error.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/tags.h"

namespace mailstore {
namespace {

constexpr uint64_t kMaxHeldValue = 64ull << 20;  // values read whole (multi-valued, small streams)
// Applies to single values only; a multi-valued one is rebuilt in memory whatever its size, up to
// kMaxHeldValue per stream. A value of exactly 65,536 bytes is still read whole.
constexpr uint64_t kStreamedFrom = 64 << 10;     // larger single values stay in the file

[[noreturn]] void Damaged(const std::string& what) { throw pst::FormatError("the .msg file is damaged: " + what); }

// Widens byte by byte, which is right for ASCII only; the names passed in are fixed prefixes and
// hex digits.
std::u16string Name(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Takes four bits at a time from the top, so leading zeros stay: 0x1A gives 0000001A. Stream names
// depend on that fixed width.
std::string Hex8(uint32_t v)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
    return out;
}

std::u16string ValueStreamName(uint32_t tag) { return Name("__substg1.0_" + Hex8(tag)); }

pst::Bytes ReadWhole(pst::ByteSource& source)
{
    // Tested before the buffer is allocated, so a damaged length cannot ask for more than 64 MiB.
    if (source.size() > kMaxHeldValue) Damaged("a value is too large to be read whole");
    pst::Bytes out(static_cast<size_t>(source.size()));
    for (size_t done = 0; done < out.size();) {
        // A read may return fewer bytes than asked, hence the loop. An empty stream never enters
        // it and gives an empty value.
        const size_t n = source.read(done, std::span(out).subspan(done));
        if (n == 0) Damaged("a stream ends early");
        done += n;
    }
    return out;
}

// True for the types whose value sits in the last 8 bytes of its 16-byte entry. The set has to
// match Layout::Inline in msg_file_writer.cpp: a type missing here would be looked for in a stream
// that the writer does not make. A GUID has a fixed size too, but its 16 bytes do not fit.
bool Inline(uint16_t type)
{
    switch (type) {
    case pst::PropType::Int16: case pst::PropType::Int32: case pst::PropType::Float32:
    case pst::PropType::Float64: case pst::PropType::Currency: case pst::PropType::FloatingTime:
    case pst::PropType::ErrorCode: case pst::PropType::Boolean: case pst::PropType::Int64:
    case pst::PropType::Time:
        return true;
    default:
        return false;
    }
}

// What the file's name-to-id map says of the ids from 0x8000.
std::map<uint16_t, pst::PropertyName> ReadNames(const CompoundFileReader& file)
{
    std::map<uint16_t, pst::PropertyName> names;
    const auto storage = file.find(CompoundFileReader::kRoot, Name("__nameid_version1.0"));
    // A file without the map is accepted; it counts as damaged only once a property uses an id
    // from 0x8000.
    if (!storage) return names;
    auto streamOf = [&](uint32_t tag) {
        const auto at = file.find(*storage, ValueStreamName(tag));
        return at ? ReadWhole(*file.stream(*at)) : pst::Bytes{};
    };
    const pst::Bytes guids = streamOf(pst::Tag::NameidStreamGuid);
    const pst::Bytes entries = streamOf(pst::Tag::NameidStreamEntry);
    const pst::Bytes strings = streamOf(pst::Tag::NameidStreamString);
    // Each record is 8 bytes: a key, then a word with the kind in bit 0, the GUID index in bits 1
    // to 15 and the property index in the upper half. 0x00020007 means a string name, GUID index 3
    // and property id 0x8002.
    for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
        const uint32_t key = pst::readU32(entries, at);
        const uint32_t indexAndKind = pst::readU32(entries, at + 4);
        pst::PropertyName name;
        name.isString = (indexAndKind & 1) != 0;
        const uint16_t guidIndex = static_cast<uint16_t>((indexAndKind >> 1) & 0x7FFF);
        // Indexes 1 and 2 stand for two fixed GUIDs that the GUID stream does not hold. Stored
        // ones start at 3, so index 3 is bytes 0 to 15 and index 4 is bytes 16 to 31. Index 0 ends
        // up as damage.
        if (guidIndex == 1) name.guid = pst::kPsMapi;
        else if (guidIndex == 2) name.guid = pst::kPsPublicStrings;
        else if (guidIndex >= 3 && (size_t{guidIndex} - 3) * 16 + 16 <= guids.size())
            std::copy_n(guids.begin() + static_cast<std::ptrdiff_t>((guidIndex - 3) * 16), 16, name.guid.begin());
        else Damaged("a named property's GUID is not in its map");
        // For a string name the key is an offset into the string stream, where a 4-byte length in
        // bytes comes before the UTF-16 text. For a numeric name the key is the number itself.
        if (name.isString) {
            const uint32_t length = pst::readU32(strings, key, "named property string");
            const pst::ByteView text = pst::subView(strings, size_t{key} + 4, length, "named property string");
            if (length % 2) Damaged("a property name has an odd length");
            for (size_t i = 0; i < text.size(); i += 2) name.name.push_back(static_cast<char16_t>(pst::readU16(text, i)));
        } else {
            name.lid = key;
        }
        const uint32_t index = indexAndKind >> 16;
        // The highest index allowed gives id 0xFFFE; from 0x8000 on, the sum would wrap round in
        // 16 bits. If two records claim one id, emplace keeps the first.
        if (index > 0x7FFE) Damaged("a named property's index is out of range");
        names.emplace(static_cast<uint16_t>(0x8000 + index), std::move(name));
    }
    return names;
}

// Held through shared_ptr by each message and attachment view, so an attachment stays usable after
// the message it came from is gone.
struct Shared {
    std::shared_ptr<CompoundFileReader> file;
    std::map<uint16_t, pst::PropertyName> names;
};

// The properties of one storage: the fixed-size values from its property
// stream, the others from their own streams.
pst::PropertyList ReadProperties(const Shared& shared, uint32_t storage, size_t headerSize)
{
    const CompoundFileReader& file = *shared.file;
    const auto stream = file.find(storage, Name("__properties_version1.0"));
    if (!stream) Damaged("a storage has no property stream");
    const pst::Bytes entries = ReadWhole(*file.stream(*stream));
    // After the header there must be whole 16-byte entries: with an 8-byte header, 56 bytes hold
    // three.
    if (entries.size() < headerSize || (entries.size() - headerSize) % 16) Damaged("a property stream has a wrong length");
    pst::PropertyList props;
    for (size_t at = headerSize; at < entries.size(); at += 16) {
        uint32_t tag = pst::readU32(entries, at);
        const uint16_t type = static_cast<uint16_t>(tag & 0xFFFF);
        // The object is a storage, which embeddedMessage() opens, and the mask is something the
        // writer adds to each file itself; neither is handed on as a property.
        if (tag == pst::Tag::AttachDataObject || tag == pst::Tag::StoreSupportMask) continue;
        pst::Property p;
        const uint16_t id = static_cast<uint16_t>(tag >> 16);
        // The id means something in this file only, so the name goes along with the property;
        // p.tag keeps the file's id.
        if (id >= 0x8000) {
            const auto name = shared.names.find(id);
            if (name == shared.names.end()) Damaged("a named property is not in the file's map");
            p.name = name->second;
        }
        p.tag = tag;
        if (Inline(type)) {
            // The value starts after the tag and the flags. An Int32 takes 4 of the 8 bytes there,
            // and the padding is left out.
            const pst::ByteView value = pst::subView(entries, at + 8, pst::fixedTypeSize(type));
            p.value.assign(value.begin(), value.end());
            props.push_back(std::move(p));
            continue;
        }
        const auto valueStream = file.find(storage, ValueStreamName(tag));
        if (!valueStream) Damaged("the value of property 0x" + Hex8(tag) + " is missing");
        const std::shared_ptr<pst::ByteSource> source = file.stream(*valueStream);
        if (!(type & pst::PropType::MultiFlag)) {
            // The stream is handed on unread, so its content is not checked here.
            if (source->size() > kStreamedFrom) p.stream = source;
            else p.value = ReadWhole(*source);
            props.push_back(std::move(p));
            continue;
        }
        const uint16_t base = type & ~pst::PropType::MultiFlag;
        const pst::Bytes value = ReadWhole(*source);
        if (base != pst::PropType::Unicode && base != pst::PropType::String8 && base != pst::PropType::Binary) {
            p.value = value;  // fixed-size values side by side, as a PST holds them
            props.push_back(std::move(p));
            continue;
        }
        // One stream per value; back to a PST's count, offsets and values.
        const size_t step = base == pst::PropType::Binary ? 8 : 4;
        // The stream under the plain name holds lengths, 8 bytes per binary value and 4 per
        // string. Only its size is used: 12 bytes for strings mean three items, in streams ending
        // in -00000000 to -00000002.
        const size_t count = value.size() / step;
        std::vector<pst::Bytes> items;
        for (size_t i = 0; i < count; ++i) {
            const auto item = file.find(storage, ValueStreamName(tag) + Name("-" + Hex8(static_cast<uint32_t>(i))));
            if (!item) Damaged("a value of property 0x" + Hex8(tag) + " is missing");
            pst::Bytes bytes = ReadWhole(*file.stream(*item));
            // Item streams of strings end in a terminator that a PST's value does not have, so it
            // is cut off before the offsets are worked out.
            const size_t terminator = base == pst::PropType::Unicode ? 2 : base == pst::PropType::String8 ? 1 : 0;
            if (bytes.size() < terminator) Damaged("a value of property 0x" + Hex8(tag) + " is cut short");
            bytes.resize(bytes.size() - terminator);
            items.push_back(std::move(bytes));
        }
        pst::appendU32(p.value, static_cast<uint32_t>(count));
        // Offsets count from the start of the value, past the count and the offset table. Two
        // items of 6 and 4 bytes get offsets 12 and 18, in a value of 22 bytes.
        uint32_t offset = static_cast<uint32_t>(4 + 4 * count);
        for (const pst::Bytes& item : items) {
            pst::appendU32(p.value, offset);
            offset += static_cast<uint32_t>(item.size());
        }
        for (const pst::Bytes& item : items) pst::appendBytes(p.value, item);
        props.push_back(std::move(p));
    }
    return props;
}

// The storages below one called prefix + eight hex digits, in number order.
std::vector<uint32_t> Numbered(const CompoundFileReader& file, uint32_t storage, const std::string& prefix)
{
    // The digits have a fixed width, so sorting by name sorts by number: 00000009 comes before
    // 0000000A.
    std::map<std::u16string, uint32_t> byName;
    const std::u16string start = Name(prefix);
    for (uint32_t c : file.children(storage)) {
        const auto& e = file.entry(c);
        if (e.type == 1 && e.name.size() == start.size() + 8 && e.name.starts_with(start)) byName.emplace(e.name, c);
    }
    std::vector<uint32_t> out;
    for (const auto& [name, index] : byName) out.push_back(index);
    return out;
}

class MsgMessage;

class MsgAttachment : public pst::AttachmentSource {
public:
    MsgAttachment(std::shared_ptr<const Shared> shared, uint32_t storage, int depth)
        : shared_(std::move(shared)), storage_(storage), depth_(depth)
    {
    }
    pst::PropertyList properties() override { return ReadProperties(*shared_, storage_, 8); }
    std::unique_ptr<pst::MessageSource> embeddedMessage() override;

private:
    std::shared_ptr<const Shared> shared_;
    uint32_t storage_;
    int depth_;
};

class MsgMessage : public pst::MessageSource {
public:
    MsgMessage(std::shared_ptr<const Shared> shared, uint32_t storage, int depth)
        : shared_(std::move(shared)), storage_(storage), depth_(depth)
    {
        // Stops a file whose messages nest without end; the recursion in CheckMessage relies on
        // this limit. The outermost message has depth 0.
        if (depth_ > pst::kMaxEmbeddingDepth) Damaged("its embedded messages nest too deep");
        // Listed once, so the count and the indexes agree for the life of the view. An index is a
        // position in this list, so gaps in the storage numbers do no harm.
        attachments_ = Numbered(*shared_->file, storage_, "__attach_version1.0_#");
    }
    pst::PropertyList properties() override
    {
        // The header before the entries is 32 bytes in the root storage and 24 in an embedded
        // message; recipients and attachments have 8.
        return ReadProperties(*shared_, storage_, storage_ == CompoundFileReader::kRoot ? 32 : 24);
    }
    std::vector<pst::PropertyList> recipients() override
    {
        std::vector<pst::PropertyList> out;
        for (uint32_t r : Numbered(*shared_->file, storage_, "__recip_version1.0_#"))
            out.push_back(ReadProperties(*shared_, r, 8));
        return out;
    }
    size_t attachmentCount() override { return attachments_.size(); }
    std::unique_ptr<pst::AttachmentSource> attachment(size_t index) override
    {
        return std::make_unique<MsgAttachment>(shared_, attachments_.at(index), depth_);
    }

private:
    std::shared_ptr<const Shared> shared_;
    uint32_t storage_;
    int depth_;
    std::vector<uint32_t> attachments_;
};

std::unique_ptr<pst::MessageSource> MsgAttachment::embeddedMessage()
{
    const auto object = shared_->file->find(storage_, ValueStreamName(pst::Tag::AttachDataObject));
    // Null means there is no nested message: the object is absent, or it is not a storage (type
    // 1).
    if (!object || shared_->file->entry(*object).type != 1) return nullptr;
    const pst::PropertyList props = properties();
    const pst::Property* method = pst::findProperty(props, pst::Tag::AttachMethod);
    // A storage alone does not tell a message from an OLE object; the attach method does. A
    // missing or odd-sized method is refused as well.
    if (!method || method->value.size() != 4 || pst::readU32(method->value, 0) != pst::AttachMethod::EmbeddedMessage)
        throw pst::FormatError("an OLE object's storage inside a .msg file cannot be put back by this version");
    return std::make_unique<MsgMessage>(shared_, *object, depth_ + 1);
}

void CheckMessage(pst::MessageSource& message)
{
    // The results are dropped; what counts is that reading them throws if something is wrong.
    message.properties();
    message.recipients();
    for (size_t i = 0; i < message.attachmentCount(); ++i) {
        auto attachment = message.attachment(i);
        attachment->properties();
        if (auto embedded = attachment->embeddedMessage()) CheckMessage(*embedded);
    }
}

} // namespace

std::unique_ptr<pst::MessageSource> ReadMsgFile(std::shared_ptr<pst::ByteSource> file)
{
    auto shared = std::make_shared<Shared>();
    shared->file = std::make_shared<CompoundFileReader>(std::move(file));
    // Has to come before a view is handed out, since the views see the shared object as const.
    shared->names = ReadNames(*shared->file);
    return std::make_unique<MsgMessage>(std::move(shared), CompoundFileReader::kRoot, 0);
}

void CheckMsgFile(std::shared_ptr<pst::ByteSource> file)
{
    CheckMessage(*ReadMsgFile(std::move(file)));
}

} // namespace mailstore
