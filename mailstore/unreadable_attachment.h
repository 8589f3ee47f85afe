#pragma once
// Attachments of a source item that cannot be read (a damaged block, object
// or attachment table). The copy keeps the item and puts a short text
// attachment in the place of each one, saying what was there and why it is
// missing, so that nothing is dropped without a word.
#include <cstdint>
#include <memory>
#include <string>

#include "pst/messaging/message_source.h"
#include "pst/messaging/pst_reader.h"

namespace mailstore {

struct UnreadableAttachment {
    std::string name;        // as far as it could be read; "" when not at all
    uint64_t size = 0;       // bytes, as the attachment table gives them; 0 when unknown
    std::string reason;      // the reader's own words
    bool wholeTable = false; // the attachment table itself could not be read
    size_t position = 0;     // its place among the source item's attachments
};

// Reads every byte the writer would read of one attachment (properties,
// streams, an embedded message with all its parts); throws a
// pst::SourceReadError with the reader's words when any of it is damaged.
void ProbeAttachment(pst::AttachmentSource& attachment);

// The attachment as the writer takes it in, with every failure to read it (its
// properties, streams, embedded message and all their parts) thrown as a
// pst::SourceReadError carrying the reader's own words. The writer then puts
// a note in its place instead of failing the whole item, so each attachment is
// read once, by the copy itself.
std::unique_ptr<pst::AttachmentSource> CheckedAttachment(std::unique_ptr<pst::AttachmentSource> attachment);
// The same for one stream of the source.
std::shared_ptr<pst::ByteSource> CheckedStream(std::shared_ptr<pst::ByteSource> stream);
// The embedded message of `attachment` (null when it holds none) with the
// same checks at every level; opening it is checked too.
std::unique_ptr<pst::MessageSource> CheckedEmbeddedMessage(pst::AttachmentSource& attachment);
// Reads the values of the attachment object itself through (not what it
// holds: its data or embedded message); throws a pst::SourceReadError when
// any is damaged.
void ProbeAttachmentProperties(pst::AttachmentSource& attachment);

// Name and size of attachment index, from the attachment object when it
// opens, else from the attachment table's row; blanks when neither reads.
void DescribeAttachment(pst::Message& message, size_t index, UnreadableAttachment& out);

// The file name and the text (UTF-8 with a byte-order mark, CRLF lines) of
// the attachment that takes an unreadable one's place.
std::string PlaceholderFileName(const UnreadableAttachment& missing);
std::string PlaceholderText(const UnreadableAttachment& missing);

} // namespace mailstore
