// pellicor-cli's argument reading, through the real program: for each
// command a table of command lines (bad and missing values, unknown
// options, "--", repeated options, help among other arguments) with the
// exit status and the exact message expected. The program is started
// without a shell, so every argument arrives as written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/engine/test_mailbox.h"

namespace {

// Tables of command lines are run against the real program, and each row's exit status and
// messages are compared with what it expects. A test gives its rows to checkCases, which joins the
// command words and the row's arguments, lets runCli fork and exec the program inside a scratch
// folder, and compares the returned Outcome with the row. Output travels through two files in that
// folder, read back once the child has ended. The rows of one table share the folder and run in
// order, so a file made by one row is still there for the later ones. Mismatches are EXPECT
// failures, so the remaining rows still run.
struct Outcome {
    // Stays -1 when the fork or the wait fails or a signal ends the child. An exit status lies
    // between 0 and 255, so such a run cannot pass for an expected one.
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string and raises no error. Binary mode keeps the
// bytes as the program wrote them.
std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs pellicor-cli with args in folder, standard output and error apart.
Outcome runCli(const std::vector<std::string>& args, const std::string& folder)
{
    const std::string outPath = folder + "/.stdout", errPath = folder + "/.stderr";
    std::vector<std::string> all{PELLICOR_CLI};
    all.insert(all.end(), args.begin(), args.end());
    // execv wants a null-terminated array of writable pointers. They point into the strings of
    // all, so all must not be changed or resized after this loop. Building the array before the
    // fork leaves the child nothing to allocate.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened before chdir, so the path means the same here as in the parent, which reads it
        // later. O_TRUNC drops what the previous row left, since the rows reuse the same two
        // files.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and stream buffers copied from the test process, whose
        // pending output could otherwise be printed twice. No row expects 127, so a failed set-up
        // shows up as a status mismatch.
        if (out < 0 || err < 0 || chdir(folder.c_str()) != 0) _exit(127);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // The child is already in folder, so a relative PELLICOR_CLI would be looked up from
        // there. On success execv does not return; the line after it is reached on failure alone.
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome o;
    int raw = 0;
    // The wait has to come before the two files are read, or the output could still be incomplete.
    // WEXITSTATUS has a meaning only when WIFEXITED holds.
    if (pid > 0 && waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) o.status = WEXITSTATUS(raw);
    o.out = readWhole(outPath);
    o.err = readWhole(errPath);
    return o;
}

// Rows are brace lists in this field order, so a row that checks standard output has to write ""
// for err first. That "" is itself a check: standard error must then be empty.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // exactly, or the start of it when it ends in "..."
    std::string out = {};  // a part of standard output; empty: nothing checked
};

// command: the words before each case's arguments.
void checkCases(const std::vector<std::string>& command, const std::vector<Case>& cases, const std::string& folder)
{
    for (const Case& c : cases) {
        std::vector<std::string> args = command;
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line;
        // The brackets make empty arguments and spaces visible in a failure: run --report "" shows
        // as [run] [--report] [].
        for (const auto& a : args) line += " [" + a + "]";
        const Outcome o = runCli(args, folder);
        EXPECT_EQ(o.status, c.status) << line << "\n" << o.err << o.out;
        // The length test must come first: for a text shorter than three characters size() - 3
        // would wrap around and compare would throw. "pellicor-cli copy: ..." has 22 characters,
        // so its first 19 are compared.
        const bool prefix = c.err.size() >= 3 && c.err.compare(c.err.size() - 3, 3, "...") == 0;
        if (prefix) {
            // When the program wrote less than the expected start, substr returns what there is
            // and the comparison fails without throwing.
            EXPECT_EQ(o.err.substr(0, c.err.size() - 3), c.err.substr(0, c.err.size() - 3)) << line;
        } else {
            EXPECT_EQ(o.err, c.err) << line;
        }
        if (!c.out.empty()) {
            EXPECT_NE(o.out.find(c.out), std::string::npos) << line << "\n" << o.out;
        }
    }
}

// Builds the entire standard error of a refused run, hint line and last newline included. As it
// does not end in "...", checkCases compares it exactly, and one extra line from the program fails
// the row.
std::string runError(const std::string& message)
{
    return "pellicor-cli run: " + message + "\n(see pellicor-cli run --help)\n";
}

// The plan form has its own prefix and help hint, expected also where --plan comes after the file
// name.
std::string planError(const std::string& message)
{
    return "pellicor-cli inspect --plan: " + message + "\n(see pellicor-cli inspect --plan --help)\n";
}

} // namespace

// Status 2 stands for a mistake in the arguments. The rows with status 1 have arguments that are
// accepted and then fail on a source that is not in the scratch folder. Rows such as --jobs 0
// --min-size 5Q name no source either, and still expect the option's message, so a bad value is
// reported ahead of a missing source.
TEST(CliOptions, Run)
{
    testmail::ScratchDir dir;
    const std::string t = dir / "out";
    // Compared exactly, so the program may not repeat the given password, hunter2 in the row
    // below, in its message.
    const std::string passwordShows = "a password on the command line shows in process lists: use --password-file, "
                                      "--password-env or --password-prompt";
    checkCases(
        {"run"},
        {
            {{}, 2, runError("--target DIR is required")},
            {{"--target", t}, 2, runError("no source PST file given")},
            {{"--target"}, 2, runError("--target needs a folder")},
            {{"--target", t, "--jobs"}, 2, runError("--jobs needs a number")},
            {{"--target", t, "--jobs", "0", "x.pst"}, 2, runError("--jobs needs a number from 1 to 999")},
            {{"--target", t, "--jobs", "1000", "x.pst"}, 2, runError("--jobs needs a number from 1 to 999")},
            // A value is the next argument even when it starts with a dash.
            {{"--target", t, "--jobs", "-1", "x.pst"}, 2, runError("--jobs needs a number from 1 to 999")},
            {{"--target", t, "--report", "", "x.pst"}, 2, runError("--report needs a file")},
            {{"--target", t, "--password-env"}, 2, runError("--password-env needs a variable name")},
            {{"--target", t, "--password-file"}, 2, runError("--password-file needs a file")},
            {{"--target", t, "--attachments", "shred", "x.pst"}, 2,
             runError("unknown attachment mode 'shred' (remove, remove-note, archive, archive-backup)")},
            {{"--target", t, "--min-size", "5Q", "x.pst"}, 2,
             runError("--min-size needs a size such as 500K or 2M, not '5Q'")},
            {{"--target", t, "--min-size", "", "x.pst"}, 2, runError("--min-size needs a size such as 500K or 2M")},
            {{"--target", t, "--older-than"}, 2,
             runError("--older-than needs a date such as 2024-01-01 or an age such as 730d")},
            {{"--target", t, "--password", "hunter2", "x.pst"}, 2, runError(passwordShows)},
            {{"--target", t, "--frobnicate", "x.pst"}, 2, runError("unknown option --frobnicate")},
            {{"--target", t, "-x", "x.pst"}, 2, runError("unknown option -x")},
            // A flag takes no value; help is no option to group with others.
            {{"--target", t, "--exclude-duplicates=1", "x.pst"}, 2, runError("unknown option --exclude-duplicates=1")},
            {{"--target", t, "--help=1"}, 2, runError("unknown option --help=1")},
            {{"-hx"}, 2, runError("unknown option -hx")},
            // The first mistake on the line is the one reported.
            {{"--target", t, "--frob", "--jobs", "0", "x.pst"}, 2, runError("unknown option --frob")},
            {{"--target", t, "--jobs", "0", "--frob", "x.pst"}, 2, runError("--jobs needs a number from 1 to 999")},
            {{"--target", t, "--jobs", "0", "--min-size", "5Q"}, 2, runError("--jobs needs a number from 1 to 999")},
            {{"--target", t, "--min-size", "5Q", "--jobs", "0"}, 2,
             runError("--min-size needs a size such as 500K or 2M, not '5Q'")},
            {{"--target", t, "--frob", "--jobs"}, 2, runError("unknown option --frob")},
            {{"--target", t, "--jobs", "0", "--jobs", "2", "x.pst"}, 2, runError("--jobs needs a number from 1 to 999")},
            // A repeated option: the last one counts.
            {{"--target", t, "--attachments", "archive", "--attachments", "shred", "x.pst"}, 2,
             runError("unknown attachment mode 'shred' (remove, remove-note, archive, archive-backup)")},
            {{"--target", t, "--password-env", "HOME", "--password-env", "HOME", "--attachments", "archive", "x.pst"}, 2,
             runError("give the archive password one way only")},
            {{"--target", t, "--password-env", "HOME", "x.pst"}, 2,
             runError("an archive password is used only with --attachments archive or archive-backup")},
            // Help wins when it comes before a mistake, not after one.
            {{"--help", "--frob"}, 0, "", "Usage: pellicor-cli run --target DIR"},
            {{"--frob", "--help"}, 2, runError("unknown option --frob")},
            {{"-h"}, 0, "", "Attachment filters"},
            // After "--" every argument is a source; before it, "-" is one too.
            {{"--target", t, "--", "--frob.pst", "-h"}, 1, "", "--frob.pst could not be read"},
            {{"--target", t, "-"}, 1, "", "could not be read"},
            {{"--target=" + t, "x.pst"}, 1, "", "x.pst could not be read"},
        },
        dir.path());
}

// Mistakes are reported in the order they are met: "a.pst b.pst --frob" fails on the second file,
// "a.pst --frob b.pst" on the option. --plan changes which options are known: --jobs and
// --password, which run has messages of its own for, are plain unknown options here.
TEST(CliOptions, InspectAndPlan)
{
    testmail::ScratchDir dir;
    // The trailing dots limit the comparison to the first line and its newline, so the rest of the
    // usage text is not pinned here.
    const std::string usage = "Usage: pellicor-cli inspect FILE.pst [--items] [--json] [--codepage N]\n...";
    // With no command words in front, each row spells out its own command, which lets one table
    // cover several forms.
    checkCases(
        {},
        {
            {{"inspect"}, 2, usage},
            {{"inspect", "a.pst", "b.pst"}, 2, "pellicor-cli inspect: one file at a time\n"},
            {{"inspect", "--codepage"}, 2, "pellicor-cli inspect: --codepage needs a number\n"},
            {{"inspect", "--codepage", "0", "a.pst"}, 2, "pellicor-cli inspect: --codepage needs a number, not '0'\n"},
            {{"inspect", "--codepage", "65536", "a.pst"}, 2,
             "pellicor-cli inspect: --codepage needs a number, not '65536'\n"},
            {{"inspect", "--codepage", "x", "--codepage", "1", "a.pst"}, 2,
             "pellicor-cli inspect: --codepage needs a number, not 'x'\n"},
            {{"inspect", "--frob", "a.pst"}, 2, "pellicor-cli inspect: unknown option '--frob'\nUsage: pellicor-cli inspect..."},
            {{"inspect", "a.pst", "b.pst", "--frob"}, 2, "pellicor-cli inspect: one file at a time\n"},
            {{"inspect", "a.pst", "--frob", "b.pst"}, 2, "pellicor-cli inspect: unknown option '--frob'\n..."},
            {{"inspect", "--items=no", "a.pst"}, 2, "pellicor-cli inspect: unknown option '--items=no'\n..."},
            {{"inspect", "--items", "--items", "missing.pst"}, 1, "pellicor-cli inspect: missing.pst: ..."},
            {{"inspect", "--", "-odd.pst"}, 1, "pellicor-cli inspect: -odd.pst: ..."},
            {{"inspect", "a.pst", "--help"}, 0, "", "--codepage N"},
            {{"inspect", "--plan"}, 2, planError("no source PST file given")},
            {{"inspect", "--plan", "--password-file"}, 2, planError("--password-file needs a value")},
            {{"inspect", "--plan", "--password-env"}, 2, planError("--password-env needs a value")},
            {{"inspect", "--plan", "--attachments"}, 2, planError("--attachments needs a mode")},
            {{"inspect", "--plan", "--password", "x", "a.pst"}, 2, planError("unknown option --password")},
            {{"inspect", "--plan", "--jobs", "2", "a.pst"}, 2, planError("unknown option --jobs")},
            {{"inspect", "--plan", "--skip-types", ",", "a.pst"}, 2,
             planError("--skip-types needs extensions such as ics,vcf, not ','")},
            {{"inspect", "a.pst", "--plan", "--min-size", "5Q"}, 2,
             planError("--min-size needs a size such as 500K or 2M, not '5Q'")},
            {{"inspect", "--plan", "--plan", "--", "--odd.pst"}, 1, "", "--odd.pst\n  cannot be read"},
            {{"inspect", "--plan", "-h", "--frob"}, 0, "", "Usage: pellicor-cli inspect --plan"},
        },
        dir.path());
}

// For verify and copy, --help next to another argument is a usage error, while sample accepts it
// after a file name. sample reads an option's value as a number before it looks at the name:
// --frob x "needs a number", but --frob 5 is an unknown option. The seed 99999999999999999999 is
// refused because it exceeds the largest 64-bit value, 18446744073709551615.
TEST(CliOptions, VerifyCopyAndSample)
{
    testmail::ScratchDir dir;
    const std::string verifyUsage = "Usage: pellicor-cli verify [--strict] FILE.pst\n...";
    const std::string copyUsage = "Usage: pellicor-cli copy [--keep-store-id] SOURCE.pst NEW.pst\n...";
    // Without a newline before the dots, whatever follows NEW.pst on that line is left unchecked,
    // unlike in the two texts above.
    const std::string sampleUsage = "Usage: pellicor-cli sample NEW.pst...";
    checkCases(
        {},
        {
            {{"verify"}, 2, verifyUsage},
            {{"verify", "--help"}, 0, "", "Usage: pellicor-cli verify"},
            {{"verify", "--help", "a.pst"}, 2, verifyUsage},
            {{"verify", "a.pst", "b.pst"}, 2, verifyUsage},
            {{"verify", "-"}, 2, verifyUsage},
            {{"verify", ""}, 2, verifyUsage},
            {{"verify", "--strict=1", "a.pst"}, 2, verifyUsage},
            {{"verify", "--strict", "--strict", "missing.pst"}, 2, "pellicor-cli verify: ..."},
            {{"copy", "a.pst"}, 2, copyUsage},
            {{"copy", "a.pst", "b.pst", "c.pst"}, 2, copyUsage},
            {{"copy", "-x", "a.pst", "b.pst"}, 2, copyUsage},
            {{"copy", "--help", "a.pst"}, 2, copyUsage},
            {{"copy", "--keep-store-id", "missing.pst", "new.pst"}, 2, "pellicor-cli copy: ..."},
            {{"sample"}, 2, sampleUsage},
            {{"sample", "a.pst", "b.pst"}, 2, sampleUsage},
            {{"sample", "--messages"}, 2, "pellicor-cli sample: --messages needs a number\n"},
            {{"sample", "--messages", "x", "a.pst"}, 2, "pellicor-cli sample: --messages needs a number\n"},
            {{"sample", "--messages", "-1", "a.pst"}, 2, "pellicor-cli sample: --messages needs a number\n"},
            {{"sample", "--seed", "99999999999999999999", "a.pst"}, 2, "pellicor-cli sample: --seed needs a number\n"},
            {{"sample", "--folders", "100001", "a.pst"}, 2,
             "pellicor-cli sample: unknown option or value out of range: --folders\n"},
            {{"sample", "--attachment-size", "0", "a.pst"}, 2,
             "pellicor-cli sample: unknown option or value out of range: --attachment-size\n"},
            {{"sample", "--frob", "5", "a.pst"}, 2, "pellicor-cli sample: unknown option or value out of range: --frob\n"},
            {{"sample", "--frob", "x", "a.pst"}, 2, "pellicor-cli sample: --frob needs a number\n"},
            {{"sample", "--messages", "2", "--messages", "x", "a.pst"}, 2,
             "pellicor-cli sample: --messages needs a number\n"},
            {{"sample", "a.pst", "--help"}, 0, "", "--attachment-size B"},
            {{"sample", "/nonexistent-folder/a.pst", "--messages", "1"}, 1, "pellicor-cli sample: ..."},
            // A single dash does not start an option of sample: "-a.pst" is a file name.
            {{"sample", "--messages", "1", "--folders", "1", "-a.pst"}, 0, "", "-a.pst: 2 folders, 1 messages"},
            {{"sample", "--messages=1", "--folders=0", "--", "--b.pst"}, 0, "", "--b.pst: 1 folders, 1 messages"},
            {{"sample", "--encryption", "high", "a.pst"}, 2, "pellicor-cli sample: --encryption needs none or compressible\n"},
            {{"sample", "a.pst", "--encryption"}, 2, "pellicor-cli sample: --encryption needs none or compressible\n"},
        },
        dir.path());
    // The row for "-a.pst" checks just the printed summary; this confirms that a file of that name
    // exists. It is found in the scratch folder because the child changed into it before resolving
    // the relative name.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "-a.pst"));
}
