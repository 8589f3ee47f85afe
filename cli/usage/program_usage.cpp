// pellicor-cli as a whole, and what the declarations of every command share.
#include "cli/usage/command_usage.h"

namespace cli {

OptionEntry HelpOption()
{
    return {{{"-h"}, {"--help"}}, "show this help"};
}

const ProgramUsage& CliUsage()
{
    static const ProgramUsage usage = [] {
        ProgramUsage u;
        u.synopsis = {"COMMAND [OPTIONS] [ARGS...]", "--help | --version"};
        u.description = {"Makes smaller copies of Outlook PST files: attachments are removed (and backed up), or "
                         "replaced by ZIP archives; duplicates and Deleted Items can be left out. Source files are "
                         "never changed."};
        u.options = {{{{"-h"}, {"--help"}}, "list the commands"}, {{{"--version"}}, "show the program's version"}};
        u.commands = {&RunUsage(), &InspectUsage(), &VerifyUsage(), &CopyUsage(), &RestoreUsage(), &SampleUsage()};
        u.notes = {"Run 'pellicor-cli COMMAND --help' for the options of one command.",
                   "An option's value is the next argument or follows an equals sign (--target=OUT); -- ends the "
                   "options, for file names that start with a dash."};
        u.environment = {
            {"TMPDIR", "where run makes its temporary folder, when it names an absolute path (else /tmp)"},
            {"NAME", "the variable named by run --password-env NAME: the archive password"},
        };
        return u;
    }();
    return usage;
}

std::vector<const OptionName*> OptionNames(const CommandUsage& usage)
{
    std::vector<const OptionName*> names;
    for (const OptionGroup& g : usage.groups)
        for (const OptionEntry& e : g.entries)
            for (const OptionName& n : e.names) names.push_back(&n);
    return names;
}

const OptionEntry* FindOption(const CommandUsage& usage, const std::string& option)
{
    for (const OptionGroup& g : usage.groups)
        for (const OptionEntry& e : g.entries)
            for (const OptionName& n : e.names)
                if (n.name == option) return &e;
    return nullptr;
}

const OptionName* FindOptionName(const CommandUsage& usage, const std::string& option)
{
    for (const OptionName* n : OptionNames(usage))
        if (n->name == option) return n;
    return nullptr;
}

} // namespace cli
