// inspect --json: one document. Each folder is written as soon as it is
// read, so only the document's frame is put together here; every value goes
// through the JSON library.
#include "cli/inspect_output.h"
#include "cli/json_output.h"

namespace cli {
namespace {

// An absent text becomes null, which keeps it distinct from an empty string.
Json optionalText(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// Calls itself for an embedded message, so the JSON nests as deep as the messages do.
Json messageJson(const MessageReport& m)
{
    Json j;
    j["subject"] = m.subject;
    j["message_class"] = m.messageClass;
    j["message_id"] = optionalText(m.messageId);
    j["recipients"] = m.recipients;
    j["size"] = m.size ? Json(*m.size) : Json(nullptr);
    Json attachments = Json::array();
    for (const auto& a : m.attachments) {
        Json aj;
        aj["display_name"] = a.displayName;
        aj["long_filename"] = a.longFilename;
        aj["method"] = a.method;
        aj["hidden"] = a.hidden;
        aj["size"] = a.size;
        aj["sha256"] = optionalText(a.sha256);
        // This key is left out when there is no embedded message, unlike sha256 above, which is
        // then null.
        if (a.message) aj["message"] = messageJson(*a.message);
        attachments.push_back(std::move(aj));
    }
    j["attachments"] = std::move(attachments);
    return j;
}

// Writes the document in pieces, so the calls must come in order: overview once, folder for each
// folder, finish once. Until finish has run, the output is not valid JSON.
class JsonOutput : public InspectSink {
public:
    JsonOutput(bool withMessages, std::FILE* out) : withMessages_(withMessages), out_(out) {}

    void overview(const StoreOverview& store) override
    {
        // The braces and keys are literal text, while the values pass through JsonText, which
        // supplies their quotes and escapes.
        std::fprintf(out_, "{\"format\": %s, \"encryption\": %s, \"display_name\": %s, \"root_items\": %s,\n",
                     JsonText(FormatName(store.format, true)).c_str(), JsonText(CryptName(store.crypt)).c_str(),
                     JsonText(store.displayName).c_str(), JsonText(store.root.items).c_str());
        if (withMessages_) {
            std::fputs(" \"root_messages\": [", out_);
            for (size_t i = 0; i < store.rootMessages.size(); ++i)
                std::fprintf(out_, "%s\n  %s", i ? "," : "", JsonText(messageJson(store.rootMessages[i])).c_str());
            // The line break before the bracket is written only after entries, so an empty list
            // stays "[]".
            std::fputs(store.rootMessages.empty() ? "],\n" : "\n ],\n", out_);
        }
        // Leaves the array open; folder fills it and finish closes it.
        std::fputs(" \"folders\": [", out_);
    }

    void folder(const FolderReport& folder) override
    {
        Json j;
        j["path"] = folder.path;
        j["container_class"] = optionalText(folder.containerClass);
        j["items"] = folder.counts.items;
        j["attachments"] = folder.counts.attachments;
        j["attachment_bytes"] = folder.counts.attachmentBytes;
        // Without messages the key is omitted, so a reader can tell "not asked for" from an empty
        // folder.
        if (withMessages_) {
            Json messages = Json::array();
            for (const auto& m : folder.messages) messages.push_back(messageJson(m));
            j["messages"] = std::move(messages);
        }
        // The comma goes before an entry because the last folder is not known in advance. The
        // counter is 0 for the first folder, which therefore gets none, and it also tells finish
        // whether the list is empty.
        std::fprintf(out_, "%s\n  %s", folders_++ ? "," : "", JsonText(j).c_str());
    }

    // The totals are not written; a reader of the JSON can add up the folder counts.
    void finish(const InspectTotals&, const std::vector<InspectProblem>& problems) override
    {
        // Closes the folder array before the errors begin. Problems come last because they are
        // known in full only after the folders were read.
        std::fputs(folders_ ? "\n ],\n \"errors\": [" : "],\n \"errors\": [", out_);
        for (size_t i = 0; i < problems.size(); ++i) {
            Json p;
            p["where"] = problems[i].where;
            p["what"] = problems[i].what;
            std::fprintf(out_, "%s\n  %s", i ? "," : "", JsonText(p).c_str());
        }
        std::fputs(problems.empty() ? "]}\n" : "\n ]}\n", out_);
    }

private:
    const bool withMessages_;
    // Borrowed from the caller: this class neither flushes nor closes it.
    std::FILE* const out_;
    size_t folders_ = 0;
};

} // namespace

std::unique_ptr<InspectSink> MakeJsonInspectOutput(bool withMessages, std::FILE* out)
{
    // The stream must stay open for as long as the returned sink is used.
    return std::make_unique<JsonOutput>(withMessages, out);
}

} // namespace cli
