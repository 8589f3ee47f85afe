#pragma once
// Leaves out an item whose Internet message id was already met in the same
// folder.
#include <string>
#include <unordered_set>

#include "mailstore/mail_item.h"

namespace engine {

// The id with white space removed from both ends, in lower case.
std::string NormalizeMessageId(const std::string& id);

class DuplicateFilter {
public:
    explicit DuplicateFilter(bool enabled) : enabled_(enabled) {}
    // Forgets the ids met so far (at the start of every folder).
    void clear() { seenMessageIds_.clear(); }
    // True when the item is to be copied. An item without an id always is; an
    // id counts as seen from its first item on, even if that copy fails.
    bool PassesDuplicateFilter(mailstore::MailItem* item);

private:
    bool enabled_;
    std::unordered_set<std::string> seenMessageIds_;
};

} // namespace engine
