#pragma once
// Leaves out an item whose Internet message id was already met in the same
// folder, in an item that was copied.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "mailstore/mail_item.h"

namespace engine {

// The id with white space removed from both ends, in lower case.
std::string NormalizeMessageId(const std::string& id);

// An id counts as seen only once an item with it was copied: when the copy of
// the first item with an id fails, the next item with that id is copied in
// its place. Items are met in folder order; the item loop may meet the next
// items before it knows how the copy of the earlier ones ended.
class DuplicateFilter {
public:
    explicit DuplicateFilter(bool enabled) : enabled_(enabled) {}
    // Forgets the ids met so far (at the start of every folder).
    void clear()
    {
        copied_.clear();
        inFlight_.clear();
    }
    // The item's normalised Internet message id (the Unicode one, else the
    // 8-bit one); "" when it has none, or when the filter is off (no id is
    // read then).
    std::string MessageIdOf(mailstore::MailItem& item) const;

    enum class Verdict {
        Copy,       // no item with its id was copied or is being copied
        Duplicate,  // an item with its id was copied
        Later,      // an earlier item with its id is still being copied: ask copiedAlready once it is done
    };
    // Meets the next item of the folder. An item met with Copy or Later is
    // in flight until done() is called for it.
    Verdict meet(const std::string& id);
    // After the earlier items with the id are done: true when one of them was copied.
    bool copiedAlready(const std::string& id) const { return copied_.count(id) > 0; }
    // The item met with Copy or Later is done; copied: its copy was made.
    void done(const std::string& id, bool copied);

private:
    bool enabled_;
    std::unordered_set<std::string> copied_;
    std::unordered_map<std::string, int> inFlight_;
};

} // namespace engine
