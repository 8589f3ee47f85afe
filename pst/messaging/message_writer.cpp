#include "pst/messaging/message_writer.h"

#include <chrono>
#include <random>

#include "pst/io/error.h"
#include "pst/messaging/property_rules.h"
#include "pst/messaging/tags.h"
#include "pst/ltp/property_context_writer.h"
#include "pst/ltp/table_context_writer.h"

namespace pst {
namespace {

constexpr uint16_t kMessageFlags = propertyIdOf(Tag::MessageFlags);
constexpr uint16_t kAttachMethod = propertyIdOf(Tag::AttachMethod);
constexpr size_t kSearchKeyBytes = 16;

// Every attachment table has the same columns.
const TableLayout& attachmentTableLayout()
{
    static const TableLayout layout = TableLayout::fromTags(TableTemplates::attachments());
    return layout;
}

uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

Bytes fileTimeNow()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    uint64_t ticks = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) * 10 +
                     116444736000000000ull;
    Bytes b;
    appendU64(b, ticks);
    return b;
}

Bytes randomBytes(size_t n)
{
    thread_local std::random_device rd;  // one per thread: its use is not thread-safe
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rd());
    return b;
}

} // namespace

std::optional<uint32_t> MessageWriter::tagForThisFile(const Property& p)
{
    if (p.id() < 0x8000) return p.tag;
    if (!p.name) return std::nullopt;
    auto id = names_.propertyId(*p.name);
    if (!id) return std::nullopt;
    return makeTag(*id, p.type());
}

std::optional<Property> MessageWriter::forThisFile(const Property& p)
{
    const std::optional<uint32_t> tag = tagForThisFile(p);
    if (!tag) return std::nullopt;
    Property out = p;
    out.tag = *tag;
    return out;
}

std::optional<Property> MessageWriter::forThisFile(Property&& p)
{
    if (p.id() < 0x8000) return std::move(p);
    if (!p.name) return std::nullopt;
    auto id = names_.propertyId(*p.name);
    if (!id) return std::nullopt;
    p.tag = makeTag(*id, p.type());
    return std::move(p);
}

WrittenMessage MessageWriter::write(MessageSource& message, bool associated, const std::vector<uint32_t>& rowTags)
{
    return writeMessage(message, associated, rowTags, 0);
}

WrittenNode MessageWriter::writeRecipients(const std::vector<PropertyList>& recipients)
{
    // A recipient exists only as its row, so every property becomes a column.
    std::vector<uint32_t>& tags = recipientTags_;
    tags = TableTemplates::recipients();
    std::vector<TableRow> rows;
    rows.reserve(recipients.size());
    for (size_t i = 0; i < recipients.size(); ++i) {
        TableRow row;
        row.rowId = static_cast<uint32_t>(i);
        // The cells are copied straight from the values: one buffer per row.
        size_t cellBytes = 0;
        for (const Property& p : recipients[i]) cellBytes += 8 + (p.stream ? 0 : p.value.size());
        row.cells.reserve(cellBytes);
        for (const Property& p : recipients[i]) {
            if (!copiedAsIs(p.id(), Written::Recipient)) continue;
            const std::optional<uint32_t> tag = tagForThisFile(p);
            if (!tag) continue;
            if (std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(*tag);
            if (!p.stream) {
                row.add(*tag, p.value);
                continue;
            }
            Bytes v(static_cast<size_t>(p.stream->size()));
            size_t done = 0;
            while (done < v.size()) {
                size_t n = p.stream->read(done, std::span<uint8_t>(v.data() + done, v.size() - done));
                if (n == 0) fail(ErrorCode::Inconsistent, "recipient property " + hex(*tag) + " ended early");
                done += n;
            }
            row.add(*tag, v);
        }
        rows.push_back(std::move(row));
    }
    // Most messages of a file have recipients with the same properties.
    if (tags != recipientLayoutTags_) {
        recipientLayout_ = TableLayout::fromTags(tags);
        recipientLayoutTags_ = tags;
    }
    return writeTableContext(ndb_, recipientLayout_, rows, rowVersion_);
}

WrittenMessage MessageWriter::writeAttachment(AttachmentSource& attachment, int depth)
{
    PropertyContextWriter pc(ndb_);
    PropertyList props = attachment.properties();
    for (Property& p : props) {
        if (!copiedAsIs(p.id(), Written::Attachment)) continue;
        auto q = forThisFile(std::move(p));
        if (!q) continue;
        if (q->tag == Tag::AttachDataObject) {
            // An OLE storage: its bytes become a subnode the object value points at.
            DataTreeWriter data(ndb_);
            if (q->stream)
                data.appendSource(*q->stream);
            else
                data.append(q->value);
            SubnodeEntry e;
            e.nid = ndb_.allocateNid(NidType::Ltp);
            uint64_t size = data.size();
            e.bidData = data.finish();
            pc.addSubnode(e, size);
            pc.setObject(Tag::AttachDataObject, e.nid, clamp32(size));
            continue;
        }
        pc.set(std::move(*q));
    }
    if (pc.int32(kAttachMethod) == AttachMethod::EmbeddedMessage) {
        if (auto embedded = attachment.embeddedMessage()) {
            if (depth >= kMaxEmbeddingDepth) fail(ErrorCode::TooLarge, "messages embedded more than " + std::to_string(kMaxEmbeddingDepth) + " levels deep");
            WrittenMessage m = writeMessage(*embedded, false, {}, depth + 1);
            SubnodeEntry e;
            e.nid = ndb_.allocateNid(NidType::NormalMessage);
            e.bidData = m.node.bidData;
            e.bidSub = m.node.bidSub;
            pc.addSubnode(e, m.node.externalBytes);
            pc.setObject(Tag::AttachDataObject, e.nid, clamp32(m.node.externalBytes));
        }
    }
    if (!pc.hasTag(Tag::RenderingPosition)) pc.setInt32(Tag::RenderingPosition, 0xFFFFFFFF);
    if (!pc.hasTag(Tag::AttachMethod)) pc.setInt32(Tag::AttachMethod, pc.has(propertyIdOf(Tag::AttachDataBinary)) ? AttachMethod::ByValue : AttachMethod::None);
    // The attachment size counts every property's value, itself included.
    pc.setInt32(Tag::AttachSize, 0);
    pc.setInt32(Tag::AttachSize, clamp32(pc.valueSizeSum()));
    WrittenMessage out;
    pc.appendRowCells(TableTemplates::attachments(), out.row);
    out.node = pc.finish();
    return out;
}

WrittenMessage MessageWriter::writeMessage(MessageSource& message, bool associated,
                                           const std::vector<uint32_t>& rowTags, int depth)
{
    PropertyContextWriter pc(ndb_);
    PropertyList props = message.properties();
    for (Property& p : props) {
        if (!copiedAsIs(p.id(), Written::Message)) continue;
        if (p.type() == PropType::Object) continue;  // a message holds no object values of its own
        if (auto q = forThisFile(std::move(p))) pc.set(std::move(*q));
    }

    WrittenNode recipients = writeRecipients(message.recipients());
    pc.addSubnode({Nid::RecipientTableTemplate, recipients.bidData, recipients.bidSub}, recipients.externalBytes);

    std::vector<TableRow> attachmentRows;
    size_t count = message.attachmentCount();
    for (size_t i = 0; i < count; ++i) {
        const size_t blocksBefore = ndb_.blockCount();
        uint32_t nid = 0;
        WrittenMessage a;
        try {
            auto attachment = message.attachment(i);
            if (!attachment) continue;
            nid = ndb_.allocateNid(NidType::Attachment);
            a = writeAttachment(*attachment, depth);
        } catch (const SourceReadError& e) {
            // The source failed part way: what was written of it goes, and
            // whatever the message offers instead takes its place.
            ndb_.dropBlocksFrom(blocksBefore);
            auto replacement = message.replacementFor(i, e);
            if (!replacement) throw;
            if (!nid) nid = ndb_.allocateNid(NidType::Attachment);
            a = writeAttachment(*replacement, depth);
        }
        pc.addSubnode({nid, a.node.bidData, a.node.bidSub}, a.node.externalBytes);
        a.row.rowId = nid;
        attachmentRows.push_back(std::move(a.row));
    }
    bool hasAttachments = !attachmentRows.empty();
    if (hasAttachments) {
        WrittenNode table = writeTableContext(ndb_, attachmentTableLayout(), attachmentRows, rowVersion_);
        pc.addSubnode({Nid::AttachmentTableTemplate, table.bidData, table.bidSub}, table.externalBytes);
    }

    uint32_t flags = pc.int32(kMessageFlags).value_or(0);
    flags = hasAttachments ? (flags | MessageFlag::HasAttach) : (flags & ~MessageFlag::HasAttach);
    flags = associated ? (flags | MessageFlag::Associated) : (flags & ~MessageFlag::Associated);
    pc.setInt32(Tag::MessageFlags, flags);
    pc.setBool(Tag::HasAttachments, hasAttachments);
    // Properties every message object must have, of their own types.
    if (!pc.hasTag(Tag::MessageClass)) pc.setString(Tag::MessageClass, u"IPM.Note");
    if (!pc.hasTag(Tag::MessageStatus)) pc.setInt32(Tag::MessageStatus, 0);
    if (!pc.hasTag(Tag::CreationTime)) pc.setBytes(Tag::CreationTime, fileTimeNow());
    if (!pc.hasTag(Tag::LastModificationTime)) pc.setBytes(Tag::LastModificationTime, fileTimeNow());
    if (!pc.hasTag(Tag::SearchKey)) pc.setBytes(Tag::SearchKey, randomBytes(kSearchKeyBytes));

    // The message size is every data byte of the node and its subnodes.
    pc.setInt32(Tag::MessageSize, 0);
    pc.setInt32(Tag::MessageSize, clamp32(pc.heapBytes() + pc.subnodeBytes()));

    WrittenMessage out;
    out.flags = flags;
    pc.appendRowCells(rowTags, out.row);
    out.node = pc.finish();
    return out;
}

} // namespace pst
