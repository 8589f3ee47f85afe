#pragma once
// What the writer takes in to write a message: the reader's messages offer it,
// and the layers above wrap them to change what is copied (attachments left
// out, an archive or a note added). The writer pulls from it once, in order.
#include <memory>
#include <stdexcept>
#include <vector>

#include "pst/ltp/property.h"

namespace pst {

class MessageSource;

// A node copied as it is, for nodes whose content the writer does not know
// (a store's undocumented internal nodes): its data block by block (so that
// heap pages stay whole) and its subnodes.
struct RawNode {
    uint32_t nid = 0;
    std::vector<Bytes> blocks;
    std::vector<RawNode> subnodes;
};

// A table a node holds, as columns and rows: for a node whose layout a new
// file cannot keep as it is (an ANSI file's internal table), to be built
// again. Columns in the order of their bits; every value held in the table
// itself (none in a subnode).
struct NodeTable {
    uint32_t nid = 0;
    std::vector<uint32_t> columns;
    std::vector<std::pair<uint32_t, PropertyList>> rows;  // row id, the cells that exist
};

// Thrown by a source, never by the writer, when part of what it offers cannot
// be read: the writer can then tell a damaged source from a failed write.
class SourceReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AttachmentSource {
public:
    virtual ~AttachmentSource() = default;
    // Every property of the attachment object. By-value data is PR_ATTACH_DATA_BIN
    // (0x37010102), usually as a stream; an OLE object's storage is 0x3701000D
    // with its bytes as a stream. An embedded message has no 0x3701 property
    // here: it comes from embeddedMessage().
    virtual PropertyList properties() = 0;
    // The embedded message of an attachment with PR_ATTACH_METHOD 5, else null.
    virtual std::unique_ptr<MessageSource> embeddedMessage() = 0;
};

class MessageSource {
public:
    virtual ~MessageSource() = default;
    // Every property of the message object (not the computed ones such as
    // PR_MESSAGE_SIZE, which the writer works out itself).
    virtual PropertyList properties() = 0;
    // One property list per recipient row, in row order.
    virtual std::vector<PropertyList> recipients() = 0;
    virtual size_t attachmentCount() = 0;
    virtual std::unique_ptr<AttachmentSource> attachment(size_t index) = 0;
    // What to write in the place of attachment index, whose reading failed
    // with `error` (whatever was written of it is dropped); null, the default,
    // fails the whole message.
    virtual std::unique_ptr<AttachmentSource> replacementFor(size_t /*index*/, const SourceReadError& /*error*/)
    {
        return nullptr;
    }
};

} // namespace pst
