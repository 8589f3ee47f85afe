#pragma once
// Writes one message (with its recipients, attachments and embedded
// messages) as a node and its subnodes, and works out the sizes and flags
// that depend on what was written.
#include <cstdint>
#include <optional>
#include <vector>

#include "pst/messaging/message_source.h"
#include "pst/ltp/table_context_writer.h"
#include "pst/messaging/name_to_id_map.h"
#include "pst/ndb/ndb_writer.h"

namespace pst {

struct WrittenMessage {
    WrittenNode node;
    TableRow row;  // cells for the requested table columns; the caller sets its id
    uint32_t flags = 0;
};

class MessageWriter {
public:
    MessageWriter(NdbWriter& ndb, NameToIdMap& names, uint32_t& rowVersion)
        : ndb_(ndb), names_(names), rowVersion_(rowVersion) {}

    // rowTags: the columns of the table the message will have a row in.
    WrittenMessage write(MessageSource& message, bool associated, const std::vector<uint32_t>& rowTags);

    // A property ready for this file: named ids re-mapped through the name
    // map; nullopt when it cannot be kept (a named id without its name).
    std::optional<Property> forThisFile(const Property& p);
    std::optional<Property> forThisFile(Property&& p);
    // The tag p has in this file, or nullopt as above.
    std::optional<uint32_t> tagForThisFile(const Property& p);

private:
    WrittenMessage writeMessage(MessageSource& message, bool associated, const std::vector<uint32_t>& rowTags,
                                int depth);
    WrittenMessage writeAttachment(AttachmentSource& attachment, int depth);
    WrittenNode writeRecipients(const std::vector<PropertyList>& recipients);

    NdbWriter& ndb_;
    NameToIdMap& names_;
    uint32_t& rowVersion_;
    // Kept from one message to the next, so they are not made again for each.
    std::vector<uint32_t> recipientTags_;
    std::vector<uint32_t> recipientLayoutTags_;  // the tags recipientLayout_ was made from
    TableLayout recipientLayout_;
};

} // namespace pst
