// pellicor-cli(1): every command with its options, exit statuses, the files
// the commands write and the environment, all from the declarations.
#include <algorithm>

#include "cli/docs/man_pages.h"
#include "cli/docs/roff.h"
#include "cli/usage/help_text.h"

namespace docs {
namespace {

using namespace cli;

std::string synopsis(const std::vector<std::string>& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ".br\n";
        out += ".B pellicor\\-cli\n" + RoffText(lines[i]) + "\n";
    }
    return out;
}

std::string paragraphs(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& p : texts) out += ".PP\n" + RoffText(p) + "\n";
    return out;
}

std::string entryNames(const OptionEntry& e)
{
    std::string out;
    for (const OptionName& n : e.names) {
        if (!out.empty()) out += ", ";
        out += "\\fB" + RoffText(n.name) + "\\fR";
        if (!n.value.empty()) out += " \\fI" + RoffText(n.value) + "\\fR";
    }
    return out;
}

std::string entries(const std::vector<OptionEntry>& list)
{
    std::string out;
    for (const OptionEntry& e : list) {
        out += ".TP\n" + entryNames(e) + "\n" + RoffText(e.help) + "\n";
        if (e.choices.empty()) continue;
        size_t widest = 0;
        for (const ValueChoice& c : e.choices) widest = std::max(widest, c.value.size());
        out += ".RS\n";
        for (const ValueChoice& c : e.choices)
            out += ".TP " + std::to_string(widest + 2) + "\n.B " + RoffText(c.value) + "\n" + RoffText(c.meaning) + "\n";
        out += ".RE\n";
    }
    return out;
}

std::string commandSection(const CommandUsage& c)
{
    std::string out = ".SS " + RoffArgument(c.name) + "\n" + synopsis(c.synopsis) + paragraphs(c.description);
    for (const OptionGroup& g : c.groups) out += ".PP\n" + RoffText(g.heading) + "\n" + entries(g.entries);
    out += paragraphs(c.notes);
    return out;
}

// The commands and their modes, in the order of the command list.
std::vector<const CommandUsage*> allCommands(const ProgramUsage& usage)
{
    std::vector<const CommandUsage*> all;
    for (const CommandUsage* c : usage.commands) {
        all.push_back(c);
        for (const CommandUsage* m : c->modes) all.push_back(m);
    }
    return all;
}

} // namespace

std::string CliManPage(const ProgramUsage& usage, const PageDate& page)
{
    std::string out = PageHeader("PELLICOR\\-CLI", page);
    out += ".SH NAME\npellicor\\-cli \\- make smaller copies of Outlook PST files\n";
    out += ".SH SYNOPSIS\n" + synopsis(usage.synopsis);
    out += ".SH DESCRIPTION\n" + paragraphs(usage.description) + paragraphs(usage.notes);
    out += ".PP\nThe commands:\n";
    for (const CommandUsage* c : usage.commands)
        out += ".TP 10\n.B " + RoffText(c->name) + "\n" + RoffText(c->summary) + "\n";
    out += ".SH OPTIONS\n" + entries(usage.options);
    out += ".SH COMMANDS\n";
    for (const CommandUsage* c : allCommands(usage)) out += commandSection(*c);

    out += ".SH \"EXIT STATUS\"\n";
    for (const CommandUsage* c : allCommands(usage)) {
        out += ".SS " + RoffArgument(c->name) + "\n";
        std::vector<ExitStatus> statuses = c->exitStatus;
        std::sort(statuses.begin(), statuses.end(), [](const ExitStatus& a, const ExitStatus& b) { return a.code < b.code; });
        for (const ExitStatus& s : statuses)
            out += ".TP\n.B " + std::to_string(s.code) + "\n" + RoffText(s.meaning) + "\n";
    }
    out += ".SH FILES\n";
    for (const CommandUsage* c : allCommands(usage))
        for (const FileWritten& f : c->files)
            out += ".TP\n.I " + RoffText(f.path) + "\n" + RoffText("Written by " + c->name + ": " + f.what + ".") + "\n";
    std::string writeNothing;
    for (const CommandUsage* c : allCommands(usage))
        if (c->files.empty()) writeNothing += (writeNothing.empty() ? "" : ", ") + c->name;
    out += ".PP\n" + RoffText("Sources are opened read-only and never changed. " + writeNothing + " write nothing.") + "\n";
    out += ".SH ENVIRONMENT\n";
    for (const EnvironmentVariable& v : usage.environment)
        out += ".TP 10\n.B " + RoffText(v.name) + "\n" + RoffText(v.meaning) + "\n";
    out += ".SH EXAMPLES\n";
    for (const CommandUsage* c : allCommands(usage))
        for (const std::string& e : c->examples) out += ".PP\n.nf\n.RS\n" + RoffText(e) + "\n.RE\n.fi\n";
    out += ".SH \"SEE ALSO\"\n.BR pellicor (1)\n";
    return out;
}

} // namespace docs
