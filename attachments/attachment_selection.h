#pragma once
// Whether a run's attachment filter selects one attachment for treatment.
#include <cstdint>
#include <optional>
#include <string>

#include "mailstore/attachment_filter.h"
#include "mailstore/mail_item.h"

namespace attachments {

// What the filter looks at.
struct AttachmentFacts {
    uint64_t size = 0;                 // bytes of content
    std::string type;                  // lower-case extension, "msg" for embedded messages, "" when none
    std::optional<int64_t> itemTime;   // the item's date, seconds since 1970 UTC
};

// The type of a file name: the lower-case text after its last dot ("" when
// there is none, or only a leading dot).
std::string TypeOfName(const std::string& name);

AttachmentFacts FactsOf(mailstore::MailAttachment& attachment, std::optional<int64_t> itemTime);
AttachmentFacts FactsOf(pst::Attachment& attachment, std::optional<int64_t> itemTime);

// True when every criterion that is set holds. An item without a date is not
// older than anything.
bool Selects(const mailstore::AttachmentFilter& filter, const AttachmentFacts& facts);

} // namespace attachments
