// The declarations of pellicor-cli's options and what is made from them:
// the parser holds the code to them, the --help texts are laid out from
// them, and run and inspect --plan describe the options they share alike.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli_commands.h"
#include "cli/docs/roff.h"
#include "cli/option_parser.h"
#include "cli/usage/help_text.h"

namespace {

using namespace cli;

// These tests check that the declared command usages, the help text made from them and the option
// parser agree. One half walks the real declarations: everyCommand() lists each top-level command
// followed by its modes, one level deep, and the tests hold their help, their shared options and
// their order against one another. The other half uses smallUsage(), a made-up command whose exact
// help text and parser errors can be spelled out. The Roff test at the end stands apart and needs
// neither.
std::vector<const CommandUsage*> everyCommand()
{
    std::vector<const CommandUsage*> all;
    for (const CommandUsage* c : CliUsage().commands) {
        all.push_back(c);
        for (const CommandUsage* m : c->modes) all.push_back(m);
    }
    return all;
}

// Holds one entry for each layout case: a plain flag, a value with a wrapped help and listed
// choices, a name too long for the column, and the common help option. The death tests rely on the
// same entries, so a change here shows up in both places.
CommandUsage smallUsage()
{
    CommandUsage u;
    u.name = "demo";
    u.synopsis = {"demo [--fast] [--level N] FILE.pst"};
    u.groups = {{"Options:",
                 {
                     {{{"--fast"}}, "go fast"},
                     {{{"--level", "N", ValueKind::Choice}},
                      "how hard to try, from the least to the most, which takes a line and a half here",
                      {{"low", "a little"}, {"high", "a lot"}}},
                     {{{"--a-rather-long-option-name", "VALUE", ValueKind::Text}}, "long names go on the next line"},
                     HelpOption(),
                 }}};
    u.notes = {"One note.\nA line of its own."};
    u.exitStatus = {{0, "done"}, {2, "wrong usage"}};
    return u;
}

} // namespace

TEST(CliUsage, HelpTextLayout)
{
    // The help column starts at 15: two blanks, the ten characters of "-h, --help" and three more.
    // The overlong name does not widen it but puts its help on the next line. The first line of
    // --level ends at 78 characters; " and" would make it 82, so it wraps there. Choices are
    // indented by two more and padded to the longest, "high".
    EXPECT_EQ(HelpText(smallUsage()),
              "Usage: pellicor-cli demo [--fast] [--level N] FILE.pst\n"
              "\n"
              "Options:\n"
              "  --fast       go fast\n"
              "  --level N    how hard to try, from the least to the most, which takes a line\n"
              "               and a half here\n"
              "                 low   a little\n"
              "                 high  a lot\n"
              "  --a-rather-long-option-name VALUE\n"
              "               long names go on the next line\n"
              "  -h, --help   show this help\n"
              "\n"
              "One note.\n"
              "A line of its own.\n"
              "Exit status: 0 done, 2 wrong usage.\n");
}

// Every help fits a terminal and names every declared option and value.
TEST(CliUsage, EveryHelpFitsAndNamesEveryOption)
{
    for (const CommandUsage* c : everyCommand()) {
        const std::string help = HelpText(*c);
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 79u) << c->name << ": " << line;
        for (const OptionGroup& g : c->groups)
            for (const OptionEntry& e : g.entries) {
                // The two blanks in front tie the match to the start of a column, so a name merely
                // mentioned in running text after a single blank does not count.
                EXPECT_NE(help.find("  " + EntryNames(e)), std::string::npos) << c->name << ": " << EntryNames(e);
                for (const ValueChoice& v : e.choices)
                    EXPECT_NE(help.find("  " + v.value + " "), std::string::npos) << c->name << ": " << v.value;
            }
        EXPECT_FALSE(c->exitStatus.empty()) << c->name;
    }
}

// inspect --plan takes run's options; only where the plan uses one
// differently may it say something else of it.
TEST(CliUsage, RunAndPlanDescribeSharedOptionsAlike)
{
    const std::vector<std::string> meantOtherwise = {"--target", "--password-file", "--password-env",
                                                     "--password-prompt"};
    // Counts names rather than entries, so an option with a short and a long form counts once for
    // each.
    int shared = 0;
    for (const OptionName* n : OptionNames(PlanUsage())) {
        const OptionEntry* inRun = FindOption(RunUsage(), n->name);
        if (!inRun || std::find(meantOtherwise.begin(), meantOtherwise.end(), n->name) != meantOtherwise.end()) continue;
        // Cannot be null, since the name was just taken from the plan's own usage.
        const OptionEntry* inPlan = FindOption(PlanUsage(), n->name);
        EXPECT_EQ(inPlan->help, inRun->help) << n->name;
        // Compares just the number of choices; their values and wording may differ without failing
        // here.
        EXPECT_EQ(inPlan->choices.size(), inRun->choices.size()) << n->name;
        EXPECT_EQ(FindOptionName(PlanUsage(), n->name)->value, FindOptionName(RunUsage(), n->name)->value) << n->name;
        ++shared;
    }
    // Keeps the test from passing emptily: if the lookups stopped matching, the loop would skip
    // each name and compare nothing.
    EXPECT_GE(shared, 8);  // modes, exclusions, filters, help
}

// The commands the program runs are the ones its help, manual page and
// completion list, in the same order.
TEST(CliUsage, EveryCommandRunIsDeclared)
{
    const std::vector<const CommandUsage*>& declared = CliUsage().commands;
    // Must stop the test when it fails, because the loop below indexes commands() by the length of
    // the declared list.
    ASSERT_EQ(commands().size(), declared.size());
    // Compares addresses, not contents: a command must refer to the declared object itself, and an
    // equal copy would fail.
    for (size_t i = 0; i < declared.size(); ++i) EXPECT_EQ(&commands()[i].usage, declared[i]) << declared[i]->name;
}

TEST(CliUsageDeathTest, ParserTakesOnlyWhatIsDeclared)
{
    // Each block below runs in a child process that is expected to die, so each builds its own
    // parser from this usage, and nothing it registers reaches the next block.
    const CommandUsage usage = smallUsage();
    EXPECT_DEATH(
        {
            OptionParser parser(usage);
            parser.flag("--slow", [] {});
        },
        "pellicor-cli demo: the option --slow is not declared");
    EXPECT_DEATH(
        {
            OptionParser parser(usage);
            parser.value("--fast", "", [](const std::string&) {});
        },
        "the option --fast is declared without a value");
    EXPECT_DEATH(
        {
            OptionParser parser(usage);
            parser.flag("--level", [] {});
        },
        "the option --level is declared with a value");
    // The arguments are harmless, just one file name. What ends the process is that --level and
    // --fast are taken while the next declared option is not.
    EXPECT_DEATH(
        {
            OptionParser parser(usage);
            parser.flag("--fast", [] {});
            parser.value("--level", "", [](const std::string&) {});
            parser.parse({"a.pst"}, [](const std::string&, bool) {});
        },
        "the declared option --a-rather-long-option-name is not taken");
}

TEST(Roff, TextIsTakenLiterally)
{
    // A dot or quote is special to roff just at the start of a line, so it gets \& there and stays
    // bare inside one, as in "a.b 'c'". A line break starts a new line, so the rule applies again
    // after it: "one", then .br, then \&.two.
    const struct {
        std::string text, roff;
    } cases[] = {
        {"--target DIR", "\\-\\-target DIR"},
        {".hidden at the start", "\\&.hidden at the start"},
        {"'quoted' at the start", "\\&'quoted' at the start"},
        {"a.b 'c'", "a.b 'c'"},
        {"C:\\Mail", "C:\\eMail"},
        {"one\n.two", "one\n.br\n\\&.two"},
    };
    for (const auto& c : cases) EXPECT_EQ(docs::RoffText(c.text), c.roff) << c.text;
    // An argument stands in double quotes, so a quote inside it is written \(dq; a bare one would
    // end the argument early.
    EXPECT_EQ(docs::RoffArgument("inspect --plan \"x\""), "\"inspect \\-\\-plan \\(dqx\\(dq\"");
}
