// The shared test helpers: arguments reach a program exactly as given, with
// and without a shell; output, errors, input and exit status come back; the
// scratch folder goes away with whatever it holds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace test_support {
namespace {

// Arguments a shell would split, expand or end early if they were not quoted.
const std::vector<std::string> kAwkwardArguments = {
    "plain",
    "it's",
    "'",
    "''",
    "two words",
    "  leading and trailing  ",
    "$HOME",
    "${PATH}",
    "$(echo injected)",
    "`echo injected`",
    "line one\nline two",
    "\n",
    "tab\there",
    "back\\slash\\",
    "\"double\"",
    "semi;colon && amp | pipe > file < in",
    "*",
    "~",
    "#not a comment",
    "-n",
    "",
    "\xC3\xA9t\xC3\xA9",
};

// Prints each argument after the program name, each followed by a NUL byte.
const std::string kPrintArguments = "import sys\nfor a in sys.argv[1:]:\n    sys.stdout.write(a + '\\0')\n";

// What kPrintArguments should print for these arguments. An argument cannot contain a NUL, so the
// boundaries stay visible even for empty ones: "a" and "" give a, NUL, NUL.
std::string Joined(const std::vector<std::string>& arguments)
{
    std::string out;
    for (const std::string& a : arguments) out += a + '\0';
    return out;
}

TEST(Runner, PassesEveryArgumentUnchangedWithoutAShell)
{
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", kPrintArguments};
    // Python takes everything after the -c script as the script's own arguments, so even "-n"
    // reaches sys.argv[1:] instead of being read as an option.
    argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
    const ProcessResult r = test_support::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Joined(kAwkwardArguments));
}

TEST(ShellQuote, MakesEachArgumentOneWordThatTheShellLeavesAlone)
{
    // The script holds newlines, quotes and parentheses itself, so it needs quoting as much as the
    // arguments do.
    std::string command = "/usr/bin/python3 -c " + ShellQuote(kPrintArguments);
    for (const std::string& a : kAwkwardArguments) command += " " + ShellQuote(a);
    const ProcessResult r = RunShell(command);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Joined(kAwkwardArguments));
    // The shell joins three adjoining pieces, 'it', an escaped quote and 's', into the single word
    // it's.
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

TEST(Runner, SeparatesOrMergesOutputAndErrorAndGivesTheExitStatus)
{
    const std::string script = "printf out; printf err >&2; exit 3";
    ProcessResult r = RunShell(script);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");

    // The two printf calls run one after the other into the same pipe, which fixes the order as
    // "outerr".
    r = RunShell(script, ErrorIntoOutput());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "outerr");
    EXPECT_EQ(r.err, "");
}

TEST(Runner, FeedsInputAndOtherwiseGivesAnEmptyOne)
{
    // More than a pipe holds, so that feeding and reading must interleave.
    const std::string big(1 << 20, 'x');
    ProcessOptions options;
    options.input = big;
    ProcessResult r = test_support::Run({"cat"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, big);
    // Without input, cat reads /dev/null and ends at once; inheriting the test's own standard
    // input could leave it waiting.
    r = test_support::Run({"cat"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

TEST(Runner, UsesTheGivenFolderAndEnvironment)
{
    const ScratchFolder scratch;
    ProcessOptions options;
    options.workingDirectory = scratch.path();
    options.environment = {{"PELLICOR_SUPPORT_TEST", "it's $HOME"}};
    const ProcessResult r = RunShell("pwd; printf '%s' \"$PELLICOR_SUPPORT_TEST\"", options);
    // The shell's pwd may print the folder with symbolic links resolved, hence the canonical path.
    // The variable's value comes back with $HOME unexpanded because the shell does not expand the
    // result of an expansion again.
    EXPECT_EQ(r.out, std::filesystem::canonical(scratch.path()).string() + "\nit's $HOME");
}

TEST(Runner, ReportsAProgramThatCannotStartOrEndsBySignal)
{
    ProcessResult r = test_support::Run({"/nonexistent/program"});
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_NE(r.err.find("/nonexistent/program"), std::string::npos);

    ProcessOptions options;
    options.onOutput = [](const std::string& out, pid_t pid) {
        // exec keeps the process id, so the signal ends the right process whether it is still the
        // shell or already sleep. Were sleep a child of the shell, it could outlive the signal and
        // hold the output pipe open.
        if (out.find("ready") != std::string::npos) kill(pid, SIGTERM);
        return true;
    };
    r = RunShell("echo ready; exec sleep 60", options);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.signal, SIGTERM);
}

TEST(ScratchFolder, IsPrivateAndRemovedWithContentEvenWithoutPermissions)
{
    std::string path;
    {
        const ScratchFolder scratch;
        path = scratch.path();
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // The mask drops the file type bits; mkdtemp gives access to the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        std::filesystem::create_directories(scratch / "a/b");
        std::ofstream(scratch / "a/b/file") << "content";
        std::filesystem::permissions(scratch / "a/b", std::filesystem::perms::none);
        // The inner folder must be changed first: once "a" has lost its search permission, "a/b"
        // can no longer be reached.
        std::filesystem::permissions(scratch / "a", std::filesystem::perms::owner_read);
        EXPECT_EQ(scratch.file("x").string(), path + "/x");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Fixtures, TheEnvironmentVariableNamesAnotherFolder)
{
    const std::string configured = FixturesDir();
    EXPECT_EQ(FixturePath("a.pst"), configured + "/a.pst");
    const ScratchFolder scratch;
    std::ofstream(scratch / "b.pst") << "x";
    std::ofstream(scratch / "a.pst") << "x";
    std::ofstream(scratch / "notes.txt") << "x";
    const char* before = std::getenv("PELLICOR_FIXTURES_DIR");
    // Copied before setenv, which may invalidate the text getenv pointed to. Later `before` serves
    // just to tell whether the variable was set at all.
    const std::string saved = before ? before : "";
    setenv("PELLICOR_FIXTURES_DIR", scratch.path().c_str(), 1);
    EXPECT_EQ(FixturesDir(), scratch.path());
    // The files were created as b, a and notes.txt, so this shows both the sorting and the
    // filtering by extension.
    EXPECT_EQ(FixtureNames(), (std::vector<std::string>{"a.pst", "b.pst"}));
    if (before) setenv("PELLICOR_FIXTURES_DIR", saved.c_str(), 1);
    else unsetenv("PELLICOR_FIXTURES_DIR");
    EXPECT_EQ(FixturesDir(), configured);
}

} // namespace
} // namespace test_support
