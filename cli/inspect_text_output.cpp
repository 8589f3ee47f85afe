// inspect as text: a header, one line per folder indented by depth (with
// --items its messages and attachments below it), totals and problems.
#include <algorithm>

#include "cli/inspect_output.h"
#include "cli/terminal_text.h"
#include "engine/summary_text.h"

namespace cli {
namespace {

class TextOutput : public InspectSink {
public:
    TextOutput(std::string path, bool withMessages, std::FILE* out)
        : path_(std::move(path)), withMessages_(withMessages), out_(out)
    {
    }

    void overview(const StoreOverview& store) override
    {
        std::fprintf(out_, "File:         %s\nFormat:       %s\nEncryption:   %s\nDisplay name: %s\n\n",
                     TerminalText(path_).c_str(), FormatName(store.format, false), CryptName(store.crypt),
                     TerminalText(store.displayName).c_str());
        countsLine("", "(top of the folder tree)", store.root);
        if (withMessages_)
            for (const auto& m : store.rootMessages) message(m, 2);
    }

    void folder(const FolderReport& folder) override
    {
        const std::string indent(2 * folder.path.size(), ' ');
        countsLine(indent, folder.path.back(), folder.counts);
        if (withMessages_)
            for (const auto& m : folder.messages) message(m, static_cast<int>(indent.size()) + 2);
    }

    void finish(const InspectTotals& totals, const std::vector<InspectProblem>& problems) override
    {
        std::fprintf(out_, "\nTotals: %llu folders, %llu items, %llu attachments, %s in attachments\n",
                     static_cast<unsigned long long>(totals.folders), static_cast<unsigned long long>(totals.items),
                     static_cast<unsigned long long>(totals.attachments), engine::text::FormatSize(totals.attachmentBytes).c_str());
        if (problems.empty()) return;
        std::fprintf(out_, "\n%zu errors:\n", problems.size());
        for (const auto& p : problems)
            std::fprintf(out_, "  %s: %s\n", TerminalText(p.where).c_str(), TerminalText(p.what).c_str());
    }

private:
    // The name column is 44 terminal columns wide, indent included.
    void countsLine(const std::string& indent, const std::string& name, const FolderCounts& c)
    {
        const size_t width = indent.size() < 44 ? 44 - indent.size() : 1;
        const std::string padded = PadToColumns(TerminalText(name), width);
        std::fprintf(out_, "%s%s %6u items %5llu attachments %12s\n", indent.c_str(), padded.c_str(), c.items,
                     static_cast<unsigned long long>(c.attachments), engine::text::FormatSize(c.attachmentBytes).c_str());
    }

    void message(const MessageReport& m, int indent)
    {
        const std::string pad(indent, ' ');
        std::fprintf(out_, "%s- %s [%s]%s, %zu recipients, %zu attachments\n", pad.c_str(),
                     TerminalText(m.subject).c_str(), TerminalText(m.messageClass).c_str(),
                     m.size ? (", " + engine::text::FormatSize(*m.size)).c_str() : "", m.recipients, m.attachments.size());
        for (const auto& a : m.attachments) {
            const std::string& name = a.longFilename.empty() ? a.displayName : a.longFilename;
            std::fprintf(out_, "%s    * %s (method %u%s), %s\n", pad.c_str(), TerminalText(name).c_str(), a.method,
                         a.hidden ? ", hidden" : "", engine::text::FormatSize(a.size).c_str());
            if (a.message) message(*a.message, indent + 6);
        }
    }

    const std::string path_;
    const bool withMessages_;
    std::FILE* const out_;
};

} // namespace

std::unique_ptr<InspectSink> MakeTextInspectOutput(const std::string& path, bool withMessages, std::FILE* out)
{
    return std::make_unique<TextOutput>(path, withMessages, out);
}

} // namespace cli
