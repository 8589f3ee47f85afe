#pragma once
// Which attachments a run treats. Attachments the filter does not select stay
// in the copy untouched. An empty filter selects every attachment.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mailstore {

struct AttachmentFilter {
    // Only attachments with at least this many bytes of content.
    std::optional<uint64_t> minSize;
    // Only attachments of items dated before this moment (seconds since 1970, UTC).
    std::optional<int64_t> olderThan;
    // Only these types (lower-case extensions without the dot; "msg" for
    // embedded messages). Empty: every type.
    std::vector<std::string> onlyTypes;
    // Never these types.
    std::vector<std::string> skipTypes;

    bool active() const { return minSize || olderThan || !onlyTypes.empty() || !skipTypes.empty(); }
    bool operator==(const AttachmentFilter&) const = default;
};

} // namespace mailstore
