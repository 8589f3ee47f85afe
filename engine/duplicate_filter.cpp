#include "engine/duplicate_filter.h"

#include <exception>

#include "mailstore/text_case.h"

namespace engine {
namespace {

constexpr uint32_t kInternetMessageIdUnicode = 0x1035001F;
constexpr uint32_t kInternetMessageId8Bit = 0x1035001E;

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

bool DuplicateFilter::PassesDuplicateFilter(mailstore::MailItem* item)
{
    if (!item) return false;
    if (!enabled_) return true;
    std::string id = readId(*item, kInternetMessageIdUnicode);
    if (id.empty()) id = readId(*item, kInternetMessageId8Bit);
    if (id.empty()) return true;
    return seenMessageIds_.insert(NormalizeMessageId(id)).second;
}

} // namespace engine
