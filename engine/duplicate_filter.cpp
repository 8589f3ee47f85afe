#include "engine/duplicate_filter.h"

#include <exception>

#include "mailstore/text_case.h"
#include "pst/messaging/tags.h"

namespace engine {
namespace {


std::string readId(mailstore::MailItem& item, uint32_t tag)
{
    try {
        return item.ItemField(tag).value_or("");
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

std::string NormalizeMessageId(const std::string& id)
{
    return mailstore::ToLower(mailstore::TrimWhiteSpace(id));
}

std::string DuplicateFilter::MessageIdOf(mailstore::MailItem& item) const
{
    if (!enabled_) return {};
    std::string id = readId(item, pst::Tag::InternetMessageId);
    if (id.empty()) id = readId(item, pst::Tag::InternetMessageIdString8);
    return id.empty() ? std::string() : NormalizeMessageId(id);
}

DuplicateFilter::Verdict DuplicateFilter::meet(const std::string& id)
{
    // An item without an id is always copied and is not remembered.
    if (id.empty()) return Verdict::Copy;
    if (copied_.count(id)) return Verdict::Duplicate;
    return inFlight_[id]++ == 0 ? Verdict::Copy : Verdict::Later;
}

void DuplicateFilter::done(const std::string& id, bool copied)
{
    if (id.empty()) return;
    if (copied) copied_.insert(id);
    auto it = inFlight_.find(id);
    if (it != inFlight_.end() && --it->second <= 0) inFlight_.erase(it);
}

} // namespace engine
