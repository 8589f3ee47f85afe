/*
 * Finds damage in the attachments of a source item and prepares the note that replaces a damaged
 * one. Damage is found either by a probe, which reads the content once and throws it away, or by
 * wrappers that pass reads on while the copy is being made. Both run their reads through one
 * helper that turns failures into pst::SourceReadError. The wrappers hand out further wrappers for
 * streams, attachments and embedded messages, so the check follows the nesting down. The remaining
 * functions gather a name and size for the lost attachment and build the file name and text of its
 * note.
 */
#include "mailstore/unreadable_attachment.h"

#include <exception>
#include <vector>

#include "mailstore/error_text.h"
#include "pst/io/error.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/tags.h"

namespace mailstore {
namespace {

// Embedded messages inside embedded messages: the reader refuses deeper
// nesting than this already; the check only bounds the probe's own recursion.
constexpr int kMaxProbeDepth = pst::kMaxEmbeddingDepth;

// Reads the source in pieces of up to 64 KiB, each overwriting the last, because only success
// matters. A short read is fine, since the offset moves by what arrived; a read of nothing before
// the stated size is damage and would otherwise loop forever.
void readThrough(pst::ByteSource& source)
{
    std::vector<uint8_t> buffer(1 << 16);
    const uint64_t total = source.size();
    for (uint64_t offset = 0; offset < total;) {
        size_t n = source.read(offset, buffer);
        if (n == 0)
            throw pst::FormatError("the data ends after " + std::to_string(offset) + " of " + std::to_string(total) +
                                   " bytes");
        offset += n;
    }
}

// Only properties with a stream need work here; the others already came with the list.
void probeProperties(const pst::PropertyList& props)
{
    for (const auto& p : props)
        if (p.stream) readThrough(*p.stream);
}

void probeMessage(pst::MessageSource& message, int depth)
{
    // ProbeAttachment starts at depth 1, so a message at depth kMaxProbeDepth is still read and
    // the next one inside it throws.
    if (depth > kMaxProbeDepth) throw pst::FormatError("embedded messages nested too deeply");
    probeProperties(message.properties());
    for (const auto& row : message.recipients()) probeProperties(row);
    const size_t count = message.attachmentCount();
    for (size_t i = 0; i < count; ++i) {
        auto attachment = message.attachment(i);
        probeProperties(attachment->properties());
        if (auto embedded = attachment->embeddedMessage()) probeMessage(*embedded, depth + 1);
    }
}

// Runs one read of the source; whatever fails becomes a SourceReadError.
template <class Read>
decltype(auto) readingSource(Read&& read)
{
    // A SourceReadError leaves unchanged, so nested calls do not wrap the message twice; this
    // handler must stay ahead of the general one, which would catch it too. The result of the read
    // is handed back with its own type, including void.
    try {
        return read();
    } catch (const pst::SourceReadError&) {
        throw;
    } catch (const std::exception& e) {
        throw pst::SourceReadError(ErrorText(e));
    }
}

// Passes size and reads on to the inner stream and checks them at the moment the consumer asks, so
// damage found late in a long stream still surfaces as a SourceReadError.
class CheckedByteSource : public pst::ByteSource {
public:
    explicit CheckedByteSource(std::shared_ptr<pst::ByteSource> inner) : inner_(std::move(inner)) {}
    uint64_t size() const override { return readingSource([&] { return inner_->size(); }); }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        // A count of 0 is an error only if the caller gave room and the offset is below the size.
        // For a stream of 1000 bytes, 0 at offset 1000 is the normal end, but 0 at offset 600
        // throws.
        const size_t n = readingSource([&] { return inner_->read(offset, out); });
        // A stream shorter than it says is damaged too, not a writer's fault.
        if (n == 0 && !out.empty() && offset < size())
            throw pst::SourceReadError("the data ends after " + std::to_string(offset) + " of " +
                                       std::to_string(size()) + " bytes");
        return n;
    }

private:
    std::shared_ptr<pst::ByteSource> inner_;
};

pst::PropertyList checkedProperties(pst::PropertyList props)
{
    // Replaces each stream in place by its checked wrapper, which takes over the shared pointer;
    // no stream data is read yet.
    for (auto& p : props)
        if (p.stream) p.stream = CheckedStream(std::move(p.stream));
    return props;
}

// Owns the inner message and guards each call to it. Whatever it returns that can be read later is
// wrapped as well, because those reads happen after readingSource has returned.
class CheckedMessageSource : public pst::MessageSource {
public:
    explicit CheckedMessageSource(std::unique_ptr<pst::MessageSource> inner) : inner_(std::move(inner)) {}
    pst::PropertyList properties() override
    {
        return checkedProperties(readingSource([&] { return inner_->properties(); }));
    }
    std::vector<pst::PropertyList> recipients() override
    {
        auto rows = readingSource([&] { return inner_->recipients(); });
        for (auto& row : rows) row = checkedProperties(std::move(row));
        return rows;
    }
    size_t attachmentCount() override { return readingSource([&] { return inner_->attachmentCount(); }); }
    std::unique_ptr<pst::AttachmentSource> attachment(size_t index) override
    {
        auto a = readingSource([&] { return inner_->attachment(index); });
        // A null attachment stays null instead of becoming a wrapper around nothing.
        return a ? CheckedAttachment(std::move(a)) : nullptr;
    }

private:
    std::unique_ptr<pst::MessageSource> inner_;
};

class CheckedAttachmentSource : public pst::AttachmentSource {
public:
    explicit CheckedAttachmentSource(std::unique_ptr<pst::AttachmentSource> inner) : inner_(std::move(inner)) {}
    pst::PropertyList properties() override
    {
        return checkedProperties(readingSource([&] { return inner_->properties(); }));
    }
    std::unique_ptr<pst::MessageSource> embeddedMessage() override
    {
        auto m = readingSource([&] { return inner_->embeddedMessage(); });
        return m ? std::make_unique<CheckedMessageSource>(std::move(m)) : nullptr;
    }

private:
    std::unique_ptr<pst::AttachmentSource> inner_;
};

// Takes the first name that is present and not empty, in the order display name, long file name,
// short file name; an empty string means none was found.
std::string firstName(const pst::PropertyList& props)
{
    for (uint32_t tag : {pst::Tag::DisplayName, pst::Tag::AttachLongFilename, pst::Tag::AttachFilename}) {
        auto v = pst::stringValue(props, pst::propertyIdOf(tag));
        if (v && !v->empty()) return *v;
    }
    return {};
}

} // namespace

void ProbeAttachment(pst::AttachmentSource& attachment)
{
    // One guard around the whole probe is enough: a FormatError thrown by readThrough or by the
    // depth check also comes out as a SourceReadError.
    readingSource([&] {
        probeProperties(attachment.properties());
        if (auto embedded = attachment.embeddedMessage()) probeMessage(*embedded, 1);
    });
}

std::unique_ptr<pst::AttachmentSource> CheckedAttachment(std::unique_ptr<pst::AttachmentSource> attachment)
{
    return std::make_unique<CheckedAttachmentSource>(std::move(attachment));
}

std::shared_ptr<pst::ByteSource> CheckedStream(std::shared_ptr<pst::ByteSource> stream)
{
    return std::make_shared<CheckedByteSource>(std::move(stream));
}

std::unique_ptr<pst::MessageSource> CheckedEmbeddedMessage(pst::AttachmentSource& attachment)
{
    // Only opening the message is guarded here; later reads are guarded by the wrapper, which owns
    // the opened message.
    auto m = readingSource([&] { return attachment.embeddedMessage(); });
    return m ? std::make_unique<CheckedMessageSource>(std::move(m)) : nullptr;
}

void ProbeAttachmentProperties(pst::AttachmentSource& attachment)
{
    readingSource([&] { probeProperties(attachment.properties()); });
}

void DescribeAttachment(pst::Message& message, size_t index, UnreadableAttachment& out)
{
    // The table row comes first, and the attachment object is opened only when the row gives no
    // name. The size comes from the row alone, and only if its value holds the 4 bytes that are
    // read. Exceptions are swallowed because this runs to describe something damaged: what was
    // gathered so far stays in out.
    try {
        const pst::PropertyList row = message.attachmentRow(index);
        out.name = firstName(row);
        if (const pst::Property* size = pst::findProperty(row, pst::Tag::AttachSize);
            size && size->value.size() >= 4)
            out.size = pst::readU32(size->value, 0);
    } catch (const std::exception&) {
    }
    if (!out.name.empty()) return;
    try {
        // The next name is tried only while the previous one is empty. An exception ends the
        // attempts, so a name may remain empty.
        auto attachment = message.openAttachment(index);
        out.name = attachment->displayName();
        if (out.name.empty()) out.name = attachment->longFilename();
        if (out.name.empty()) out.name = attachment->filename();
    } catch (const std::exception&) {
    }
}

std::string PlaceholderFileName(const UnreadableAttachment& missing)
{
    if (missing.wholeTable) return "Attachments not readable.txt";
    // "report.doc" becomes "report.doc (not readable).txt", so the note opens as text whatever the
    // lost file was.
    return (missing.name.empty() ? std::string("Attachment") : missing.name) + " (not readable).txt";
}

std::string PlaceholderText(const UnreadableAttachment& missing)
{
    std::string text = "\xEF\xBB\xBF";
    if (missing.wholeTable) {
        text += "The attachments of this item could not be read from the source PST file and are missing from this "
                "copy.\r\n";
    } else {
        text += "The attachment \"" + (missing.name.empty() ? std::string("(no name)") : missing.name) + "\"";
        // Size 0 stands for unknown, so no byte count is written for it.
        if (missing.size) text += " (" + std::to_string(missing.size) + " bytes)";
        text += " could not be read from the source PST file and is missing from this copy.\r\n";
    }
    text += "Reason: " + missing.reason + "\r\n";
    return text;
}

} // namespace mailstore
