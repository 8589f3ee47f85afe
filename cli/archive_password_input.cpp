#include "cli/archive_password_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "attachments/archive_password_rules.h"
#include "cli/option_parser.h"

namespace cli {
namespace {

bool readPasswordFile(const std::string& path, std::string& password, std::string& error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "the password file " + path + " is a folder, not a file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

// Reads one line from the terminal without echo.
std::string askHidden(int fd, const std::string& prompt)
{
    (void)!::write(fd, prompt.data(), prompt.size());
    std::string password;
    termios old{};
    const bool haveTerm = tcgetattr(fd, &old) == 0;
    if (haveTerm) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') password.push_back(c);
    if (haveTerm) tcsetattr(fd, TCSAFLUSH, &old);
    (void)!::write(fd, "\n", 1);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

// Asks twice when confirm, so that a typing slip cannot lock the archives for good.
bool promptPassword(bool confirm, std::string& password, std::string& error)
{
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "--password-prompt needs a terminal";
        return false;
    }
    password = askHidden(fd, "Archive password: ");
    const bool same = !confirm || password.empty() || askHidden(fd, "The same password again: ") == password;
    ::close(fd);
    if (!same) {
        password.clear();
        error = "the two passwords typed differ";
        return false;
    }
    return true;
}

} // namespace

bool TakeArchivePassword(const PasswordSource& source, const char* command, bool confirm, std::string& password,
                         std::string& error)
{
    if (!source.file.empty() && !readPasswordFile(source.file, password, error)) return false;
    if (!source.variable.empty()) {
        const char* v = std::getenv(source.variable.c_str());
        if (!v) {
            error = "the variable " + source.variable + " is not set";
            return false;
        }
        password = v;
    }
    if (source.prompt && !promptPassword(confirm, password, error)) return false;
    error = attachments::ArchivePasswordProblem(password);
    if (!error.empty()) return false;
    const std::string warning = attachments::ArchivePasswordWarning(password);
    if (!warning.empty()) std::fprintf(stderr, "pellicor-cli %s: warning: %s\n", command, warning.c_str());
    return true;
}

void RefuseUnknownOption(const std::string& option)
{
    if (option == "--password")
        throw UsageError{"a password on the command line shows in process lists: use --password-file, "
                         "--password-env or --password-prompt"};
    throw UsageError{"unknown option " + option};
}

} // namespace cli
