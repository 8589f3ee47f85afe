#pragma once
// The declarations of pellicor-cli's commands and options: the one place
// their names and descriptions are written. The --help texts, the manual
// pages and the shell completion are all made from them, and the option
// parser refuses to take an option that is not declared here, so none of
// them can tell of an option the program does not have, or miss one.
#include <string>
#include <vector>

namespace cli {

// What an option's value or a command's operand is, for completion.
enum class ValueKind {
    None,      // a flag: no value
    Text,      // anything (a number, a size, a date); nothing to offer
    Folder,    // an existing folder
    File,      // any file
    PstFile,   // a PST file
    NewFile,   // a file to be made
    Variable,  // the name of an environment variable
    Choice,    // one of the choices listed
};

struct ValueChoice {
    std::string value;
    std::string meaning;
};

struct OptionName {
    std::string name;        // "--target"
    std::string value = {};  // "DIR"; empty for a flag
    ValueKind kind = ValueKind::None;
};

// One or more options described together.
struct OptionEntry {
    std::vector<OptionName> names;
    std::string help;  // "\n" starts a new line
    std::vector<ValueChoice> choices = {};
};

struct OptionGroup {
    std::string heading;  // "Options:"
    std::vector<OptionEntry> entries;
};

struct ExitStatus {
    int code;
    std::string meaning;
};

// A file or folder a command writes, for the manual's FILES section.
struct FileWritten {
    std::string path;
    std::string what;
};

struct CommandUsage {
    std::string name;                      // "run", "inspect --plan"
    std::string summary;                   // one line for the command list
    std::vector<std::string> synopsis;     // each after "pellicor-cli "
    std::vector<std::string> description;  // paragraphs
    std::vector<OptionGroup> groups;
    std::vector<std::string> notes;  // paragraphs after the options
    std::vector<ExitStatus> exitStatus;
    std::vector<FileWritten> files;
    std::vector<std::string> examples;  // command lines, for the manual
    ValueKind operands = ValueKind::PstFile;
    std::vector<const CommandUsage*> modes = {};  // "inspect --plan" under "inspect"
};

// The entry that names option (or nullptr).
const OptionEntry* FindOption(const CommandUsage& usage, const std::string& option);
const OptionName* FindOptionName(const CommandUsage& usage, const std::string& option);

// Every option name of a command (its modes not included), in order.
std::vector<const OptionName*> OptionNames(const CommandUsage& usage);

// The entry every command has for -h, --help.
OptionEntry HelpOption();

const CommandUsage& RunUsage();
const CommandUsage& InspectUsage();
const CommandUsage& PlanUsage();
const CommandUsage& VerifyUsage();
const CommandUsage& CopyUsage();
const CommandUsage& RestoreUsage();
const CommandUsage& SampleUsage();

// The program as a whole: its commands in the order --help lists them, and
// what it reads from the environment.
struct EnvironmentVariable {
    std::string name;
    std::string meaning;
};
struct ProgramUsage {
    std::vector<std::string> synopsis;
    std::vector<std::string> description;
    std::vector<OptionEntry> options;  // --help, --version
    std::vector<const CommandUsage*> commands;
    std::vector<std::string> notes;
    std::vector<EnvironmentVariable> environment;
};
const ProgramUsage& CliUsage();

} // namespace cli
