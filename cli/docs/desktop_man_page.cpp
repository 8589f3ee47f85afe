// pellicor(1): the desktop program, which takes no options of its own.
#include "cli/docs/man_pages.h"
#include "cli/docs/roff.h"

namespace docs {

std::string DesktopManPage(const PageDate& page)
{
    std::string out = PageHeader("PELLICOR", page);
    out += ".SH NAME\npellicor \\- make smaller copies of Outlook PST files (desktop program)\n";
    out += ".SH SYNOPSIS\n.B pellicor\n.RI [ QT-OPTIONS ]\n";
    const char* const description[] = {
        "pellicor is a three-step wizard that makes smaller copies of Outlook PST files. List the PST files, "
        "choose what happens to their attachments (removed and backed up to a folder tree, optionally with a small "
        "text note left in their place, or replaced one by one by a ZIP archive, optionally password-protected), "
        "optionally leave out duplicates and Deleted Items, choose the target folder, then watch the run. Each "
        "source gets a new, smaller PST file of the same name in the target folder. Sources are never changed.",
        "Only one pellicor runs at a time for a user: a second one brings the running window to the front, "
        "says \"Another instance running.\" and ends. Its manual opens from Help > Help or F1, in the desktop's "
        "browser, or in a window of the program's own when no browser can be started.",
        "The same runs can be made from the command line with pellicor-cli(1).",
    };
    out += ".SH DESCRIPTION\n";
    for (const char* p : description) out += ".PP\n" + RoffText(p) + "\n";
    out += ".SH OPTIONS\n.PP\n" +
           RoffText("pellicor takes the options every Qt program takes, such as -platform NAME and -display "
                    "DISPLAY; it has none of its own.") +
           "\n";
    out += ".SH FILES\n";
    out += ".TP\n.I " + RoffText("PREFIX/share/pellicor/help/index.html") + "\n" +
           RoffText("The HTML manual (PREFIX is the folder above the program's bin/, /usr for the Debian package).") +
           "\n";
    out += ".TP\n.I " + RoffText("TARGET/NAME.pst, TARGET/NAME/") + "\n" +
           RoffText("The new PST file of each source NAME.pst and its backup folder tree, as pellicor-cli run "
                    "writes them.") +
           "\n";
    out += ".SH ENVIRONMENT\n";
    out += ".TP 10\n.B TMPDIR\n" + RoffText("Where a run makes its temporary folder, when it names an absolute path "
                                          "(else /tmp).") + "\n";
    out += ".TP\n.B XDG_RUNTIME_DIR\n" + RoffText("Where the lock that keeps a second pellicor from starting lives "
                                                   "(else the temporary folder).") + "\n";
    out += ".TP\n.B BROWSER\n" + RoffText("A browser to open the manual with, as xdg-open(1) reads it.") + "\n";
    out += ".SH \"EXIT STATUS\"\n.TP\n.B 0\nThe window was closed.\n.TP\n.B 1\n" +
           RoffText("Another pellicor was running.") + "\n.TP\n.B 130\n" +
           RoffText("Ended by INT, TERM or HUP; a run's temporary folder and unfinished new file are removed first.") +
           "\n";
    out += ".SH \"SEE ALSO\"\n.BR pellicor\\-cli (1)\n";
    return out;
}

} // namespace docs
