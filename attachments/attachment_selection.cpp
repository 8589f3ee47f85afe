#include "attachments/attachment_selection.h"

#include <algorithm>

namespace attachments {

std::string TypeOfName(const std::string& name)
{
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string type = name.substr(dot + 1);
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Trailing blanks are common in names typed by hand; they are no part of the type.
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type;
}

AttachmentFacts FactsOf(mailstore::MailAttachment& attachment, std::optional<int64_t> itemTime)
{
    AttachmentFacts facts;
    facts.itemTime = itemTime;
    facts.size = attachment.ContentSize();
    facts.type = attachment.IsEmbeddedMessage() ? std::string("msg") : TypeOfName(attachment.TypeSourceName());
    return facts;
}

AttachmentFacts FactsOf(pst::Attachment& attachment, std::optional<int64_t> itemTime)
{
    AttachmentFacts facts;
    facts.itemTime = itemTime;
    facts.size = mailstore::AttachmentContentSize(attachment);
    facts.type = attachment.method() == pst::AttachMethod::EmbeddedMessage
                     ? std::string("msg")
                     : TypeOfName(mailstore::AttachmentTypeName(attachment));
    return facts;
}

bool Selects(const mailstore::AttachmentFilter& filter, const AttachmentFacts& facts)
{
    if (filter.minSize && facts.size < *filter.minSize) return false;
    if (filter.olderThan && !(facts.itemTime && *facts.itemTime < *filter.olderThan)) return false;
    auto listed = [&](const std::vector<std::string>& types) {
        return std::find(types.begin(), types.end(), facts.type) != types.end();
    };
    if (!filter.onlyTypes.empty() && !listed(filter.onlyTypes)) return false;
    if (listed(filter.skipTypes)) return false;
    return true;
}

} // namespace attachments
