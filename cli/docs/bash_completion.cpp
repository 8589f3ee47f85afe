#include "cli/docs/bash_completion.h"

namespace docs {
namespace {

using namespace cli;

// The shell function that offers values of this kind; empty: nothing.
std::string offerFor(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Folder: return "_pellicor_cli_offer -d";
    case ValueKind::File:
    case ValueKind::NewFile: return "_pellicor_cli_offer -f";
    case ValueKind::PstFile: return "_pellicor_cli_pst_files";
    case ValueKind::Variable: return "_pellicor_cli_offer -v";
    case ValueKind::None:
    case ValueKind::Text:
    case ValueKind::Choice: break;
    }
    return "";
}

std::string join(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// One case of the command's word: the values of its options after them,
// else its options, else its operands.
std::string commandCase(const std::string& pattern, const CommandUsage& c, const std::vector<std::string>& extra)
{
    std::string out = "    " + pattern + ")\n        case $prev in\n";
    std::vector<std::string> options = extra;
    for (const OptionGroup& g : c.groups)
        for (const OptionEntry& e : g.entries)
            for (const OptionName& n : e.names) {
                options.push_back(n.name);
                if (n.value.empty()) continue;
                std::string offer = offerFor(n.kind);
                if (n.kind == ValueKind::Choice) {
                    std::vector<std::string> values;
                    for (const ValueChoice& v : e.choices) values.push_back(v.value);
                    offer = "_pellicor_cli_offer -W '" + join(values) + "'";
                }
                out += "        " + n.name + ") " + (offer.empty() ? "" : offer + "; ") + "return ;;\n";
            }
    out += "        esac\n";
    out += "        options='" + join(options) + "'\n";
    out += "        operands='" + offerFor(c.operands) + "'\n        ;;\n";
    return out;
}

} // namespace

std::string BashCompletion(const ProgramUsage& usage)
{
    std::vector<std::string> commands;
    for (const CommandUsage* c : usage.commands) commands.push_back(c->name);
    for (const OptionEntry& e : usage.options)
        for (const OptionName& n : e.names) commands.push_back(n.name);

    std::string out =
        "# bash completion for pellicor-cli, made from its option declarations.\n"
        "\n"
        "# Offers the words compgen gives for its arguments and the word being typed.\n"
        "_pellicor_cli_offer()\n"
        "{\n"
        "    [[ $1 == -[df] ]] && compopt -o filenames 2>/dev/null\n"
        "    mapfile -t COMPREPLY < <(compgen \"$@\" -- \"$cur\")\n"
        "}\n"
        "\n"
        "# PST files, and folders to find them in.\n"
        "_pellicor_cli_pst_files()\n"
        "{\n"
        "    compopt -o filenames 2>/dev/null\n"
        "    mapfile -t COMPREPLY < <(compgen -f -X '!*.[pP][sS][tT]' -- \"$cur\"; compgen -d -- \"$cur\")\n"
        "}\n"
        "\n"
        "_pellicor_cli()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i=$((COMP_CWORD-1))\n"
        "    # --name=value: the value is completed as after --name.\n"
        "    if [[ $cur == = ]]; then cur=''; else [[ $prev == = ]] && prev=${COMP_WORDS[--i]}; fi\n"
        "    COMPREPLY=()\n"
        "    if ((COMP_CWORD == 1)); then\n"
        "        _pellicor_cli_offer -W '" +
        join(commands) +
        "'\n"
        "        return\n"
        "    fi\n"
        "    local command=${COMP_WORDS[1]} mode='' mark='' word\n"
        "    for word in \"${COMP_WORDS[@]:2:COMP_CWORD-2}\"; do\n"
        "        [[ $word == -- ]] && mark=1\n";
    // A mode (inspect --plan) is named by an option among the words.
    for (const CommandUsage* c : usage.commands)
        for (const CommandUsage* m : c->modes) {
            const std::string option = m->name.substr(c->name.size() + 1);
            out += "        [[ $command == " + c->name + " && -z $mark && $word == " + option + " ]] && mode=' " +
                   option + "'\n";
        }
    out += "    done\n"
           "    local options='' operands=''\n"
           "    case \"$command$mode\" in\n";
    for (const CommandUsage* c : usage.commands) {
        std::vector<std::string> modeOptions;
        for (const CommandUsage* m : c->modes) modeOptions.push_back(m->name.substr(c->name.size() + 1));
        out += commandCase(c->name, *c, modeOptions);
        for (const CommandUsage* m : c->modes) out += commandCase("'" + m->name + "'", *m, {});
    }
    out += "    *) return ;;\n"
           "    esac\n"
           "    if [[ -z $mark && $cur == -* ]]; then\n"
           "        _pellicor_cli_offer -W \"$options\"\n"
           "    elif [[ -n $operands ]]; then\n"
           "        $operands\n"
           "    fi\n"
           "}\n"
           "complete -F _pellicor_cli pellicor-cli\n";
    return out;
}

} // namespace docs
