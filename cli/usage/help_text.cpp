#include "cli/usage/help_text.h"

#include <algorithm>
#include <sstream>

namespace cli {
namespace {

constexpr size_t kWidth = 79;
constexpr size_t kMaxColumn = 28;  // where option descriptions start at most

// Words of text, filled into lines of at most kWidth (a longer word stands
// alone); the first line is put after first, the others after rest. A
// "\n" in text starts a new line.
std::string wrap(const std::string& text, const std::string& first, const std::string& rest)
{
    std::string out, line = first;
    bool lineHasWord = false;
    std::istringstream paragraphs(text);
    std::string paragraph;
    bool firstParagraph = true;
    while (std::getline(paragraphs, paragraph)) {
        if (!firstParagraph) {
            out += line + "\n";
            line = rest;
            lineHasWord = false;
        }
        firstParagraph = false;
        std::istringstream words(paragraph);
        std::string word;
        while (words >> word) {
            if (lineHasWord && line.size() + 1 + word.size() > kWidth) {
                out += line + "\n";
                line = rest;
                lineHasWord = false;
            }
            line += (lineHasWord ? " " : "") + word;
            lineHasWord = true;
        }
    }
    return out + line + "\n";
}

std::string nameText(const OptionName& n)
{
    return n.value.empty() ? n.name : n.name + " " + n.value;
}

size_t descriptionColumn(const CommandUsage& usage)
{
    size_t widest = 0;
    for (const OptionGroup& g : usage.groups)
        for (const OptionEntry& e : g.entries) {
            const size_t w = EntryNames(e).size();
            if (w + 5 <= kMaxColumn) widest = std::max(widest, w);
        }
    return std::min(kMaxColumn, widest + 5);
}

std::string entryText(const OptionEntry& e, size_t column)
{
    const std::string names = "  " + EntryNames(e);
    const std::string indent(column, ' ');
    std::string out;
    if (names.size() + 2 <= column) out = wrap(e.help, names + std::string(column - names.size(), ' '), indent);
    else out = names + "\n" + wrap(e.help, indent, indent);
    size_t widest = 0;
    for (const ValueChoice& c : e.choices) widest = std::max(widest, c.value.size());
    const std::string choiceIndent = indent + "  ";
    for (const ValueChoice& c : e.choices) {
        const std::string value = choiceIndent + c.value + std::string(widest + 2 - c.value.size(), ' ');
        out += wrap(c.meaning, value, std::string(value.size(), ' '));
    }
    return out;
}

std::string exitStatusText(const std::vector<ExitStatus>& statuses)
{
    std::string text = "Exit status:";
    for (size_t i = 0; i < statuses.size(); ++i)
        text += " " + std::to_string(statuses[i].code) + " " + statuses[i].meaning + (i + 1 < statuses.size() ? "," : ".");
    return wrap(text, "", "");
}

std::string usageLines(const std::vector<std::string>& synopsis)
{
    std::string out;
    for (size_t i = 0; i < synopsis.size(); ++i) {
        const std::string lead = i == 0 ? "Usage: pellicor-cli " : "       pellicor-cli ";
        // A long line goes on under the command's first operand.
        const size_t command = synopsis[i].find(' ');
        const size_t hang = lead.size() + (command == std::string::npos ? 0 : command + 1);
        out += wrap(synopsis[i], lead, std::string(hang, ' '));
    }
    return out;
}

} // namespace

std::string EntryNames(const OptionEntry& entry)
{
    std::string text;
    for (const OptionName& n : entry.names) text += (text.empty() ? "" : ", ") + nameText(n);
    return text;
}

std::string HelpText(const CommandUsage& usage)
{
    std::string out = usageLines(usage.synopsis);
    for (const std::string& p : usage.description) out += "\n" + wrap(p, "", "");
    const size_t column = descriptionColumn(usage);
    for (const OptionGroup& g : usage.groups) {
        out += "\n" + wrap(g.heading, "", "");
        for (const OptionEntry& e : g.entries) out += entryText(e, column);
    }
    if (!usage.notes.empty() || !usage.exitStatus.empty()) out += "\n";
    for (const std::string& p : usage.notes) out += wrap(p, "", "");
    if (!usage.exitStatus.empty()) out += exitStatusText(usage.exitStatus);
    return out;
}

std::string ProgramHelpText(const ProgramUsage& usage)
{
    std::string out = usageLines(usage.synopsis);
    for (const std::string& p : usage.description) out += "\n" + wrap(p, "", "");
    out += "\nCommands:\n";
    for (const CommandUsage* c : usage.commands) {
        std::string name = "  " + c->name;
        name.resize(std::max<size_t>(name.size() + 1, 11), ' ');
        out += wrap(c->summary, name, std::string(11, ' '));
    }
    out += "\n";
    for (const std::string& p : usage.notes) out += wrap(p, "", "");
    return out;
}

} // namespace cli
