#pragma once
// What `inspect` reads in a PST file: the store's format and name, then each
// folder below the IPM subtree with its counts (and, when asked, its
// messages and attachments with SHA-256 digests), then totals and the
// damaged parts met on the way. Folders are handed over one at a time, so
// a large file is never held whole.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pst/messaging/pst_reader.h"

namespace cli {

struct AttachmentReport;

struct MessageReport {
    std::string subject, messageClass;
    std::optional<std::string> messageId;
    size_t recipients = 0;
    std::optional<uint32_t> size;
    std::vector<AttachmentReport> attachments;
};

struct AttachmentReport {
    std::string displayName, longFilename;
    uint32_t method = 0;
    bool hidden = false;
    uint64_t size = 0;
    std::optional<std::string> sha256;       // only when messages are listed
    std::unique_ptr<MessageReport> message;  // an embedded message
};

struct FolderCounts {
    uint32_t items = 0;
    uint64_t attachments = 0, attachmentBytes = 0;
};

struct StoreOverview {
    pst::Format format = pst::Format::Unicode;
    pst::CryptMethod crypt = pst::CryptMethod::None;
    std::string displayName;
    FolderCounts root;                      // the IPM subtree's own items
    std::vector<MessageReport> rootMessages;  // only when messages are listed
};

struct FolderReport {
    std::vector<std::string> path;  // names from below the IPM subtree
    std::optional<std::string> containerClass;
    FolderCounts counts;
    std::vector<MessageReport> messages;  // only when messages are listed
};

struct InspectProblem {
    std::string where, what;
};

struct InspectTotals {
    uint64_t folders = 0, items = 0, attachments = 0, attachmentBytes = 0;
};

// Receives the parts of the report in order: overview, folders (parents
// before children, siblings in table order), then finish.
class InspectSink {
public:
    virtual ~InspectSink() = default;
    virtual void overview(const StoreOverview& store) = 0;
    virtual void folder(const FolderReport& folder) = 0;
    virtual void finish(const InspectTotals& totals, const std::vector<InspectProblem>& problems) = 0;
};

// Reads the whole store. withMessages: also report every message and
// attachment, with the SHA-256 of each attachment's data. Damage in one
// folder, message or attachment becomes a problem; the rest is still read.
void InspectStore(pst::PstReader& reader, bool withMessages, InspectSink& sink);

} // namespace cli
