/*
 * Starts a child with posix_spawnp, pumps its standard streams through pipes and turns its wait
 * status into a ProcessResult. Run puts the child's ends of the pipes on descriptors 0 to 2,
 * closes the parent's copies of those ends and hands the rest to Exchange, which loops over poll
 * until they are done with. Only then does Run wait for the child: waiting first could hang on a
 * child blocked by a full pipe. RunShell goes through Run as well, with /bin/sh in front.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

extern char** environ;

namespace test_support {

namespace {

// Owns both ends of a pipe and closes whatever is still open on destruction, so Run can return
// early without leaking descriptors. A closed end is -1, which makes closing it twice harmless.
class Pipe {
public:
    Pipe()
    {
        // O_CLOEXEC keeps the pipe ends themselves out of the started program; just the dup2
        // copies on 0, 1 and 2 survive. A child that held a write end of its own input would never
        // see end of file.
        if (pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool ok() const { return ends_[0] >= 0; }
    int read() const { return ends_[0]; }
    int write() const { return ends_[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }

private:
    void closeEnd(int i)
    {
        if (ends_[i] >= 0) close(ends_[i]);
        ends_[i] = -1;
    }
    int ends_[2];
};

// The test's environment with `changes` applied, as NAME=value strings.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        // Splits at the first '=', so a value may hold more of them: A=b=c gives the name A and
        // the value b=c.
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) variables[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
    return out;
}

// Builds the null-terminated array that posix_spawnp expects. The pointers lead into `strings`,
// which must outlive the array and stay unchanged meanwhile.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Feeds `input` to the child and collects its output until both pipes close.
void Exchange(Pipe* inputPipe, const std::string& input, Pipe& outPipe, Pipe* errPipe, pid_t pid,
              const ProcessOptions& options, ProcessResult& result)
{
    size_t written = 0;
    // With nothing to feed, closing at once gives the child its end of file.
    if (inputPipe != nullptr && input.empty()) inputPipe->closeWrite();
    char buffer[65536];
    for (;;) {
        pollfd fds[3];
        // Runs parallel to fds; a null sink marks the input pipe, the one polled for writing. Both
        // arrays are rebuilt each round because ends close along the way.
        std::string* sinks[3] = {nullptr, nullptr, nullptr};
        nfds_t count = 0;
        if (outPipe.read() >= 0) {
            fds[count] = {outPipe.read(), POLLIN, 0};
            sinks[count++] = &result.out;
        }
        if (errPipe != nullptr && errPipe->read() >= 0) {
            fds[count] = {errPipe->read(), POLLIN, 0};
            sinks[count++] = &result.err;
        }
        const bool feeding = inputPipe != nullptr && inputPipe->write() >= 0;
        if (feeding) fds[count++] = {inputPipe->write(), POLLOUT, 0};
        if (count == 0) return;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Hang-ups and errors count as events too: the read or write below then meets the end
            // of file or the error and closes that end.
            if (fds[i].revents == 0) continue;
            if (sinks[i] != nullptr) {
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(got));
                    if (sinks[i] == &result.out && options.onOutput && !options.onOutput(result.out, pid))
                        outPipe.closeRead();
                } else if (got == 0 || errno != EINTR) {
                    if (sinks[i] == &result.out) outPipe.closeRead();
                    else errPipe->closeRead();
                }
            } else {
                // A write may take just a part, and `written` marks where the next one starts. If
                // the reader has gone, the write fails with EPIPE, which ends the feeding while
                // output is still collected.
                const ssize_t put = ::write(fds[i].fd, input.data() + written, input.size() - written);
                if (put > 0) written += static_cast<size_t>(put);
                if ((put < 0 && errno != EINTR && errno != EAGAIN) || written == input.size())
                    inputPipe->closeWrite();
            }
        }
    }
}

} // namespace

ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    ProcessResult result;
    if (argv.empty()) return result;

    // A child that writes into a closed input pipe must not end the test.
    signal(SIGPIPE, SIG_IGN);

    Pipe outPipe, errPipe, inputPipe;
    if (!outPipe.ok() || !errPipe.ok() || !inputPipe.ok()) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input) posix_spawn_file_actions_adddup2(&actions, inputPipe.read(), 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe.write(), 1);
    // When merged, descriptors 1 and 2 share one pipe, so both streams arrive in the order they
    // were written.
    posix_spawn_file_actions_adddup2(&actions, options.mergeErrorIntoOutput ? outPipe.write() : errPipe.write(), 2);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = EnvironmentWith(options.environment);
    std::vector<char*> argPointers = Pointers(arguments);
    std::vector<char*> envPointers = Pointers(environment);
    // The child starts with SIGPIPE at its default, as from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, argPointers[0], &actions, &attributes, argPointers.data(), envPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number rather than setting errno; exitCode keeps its -1.
    if (spawned != 0) {
        result.err = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return result;
    }

    // As long as the parent held a write end, reading would not reach end of file even after the
    // child exited.
    outPipe.closeWrite();
    errPipe.closeWrite();
    inputPipe.closeRead();
    // Writes of the input must not block while the program waits for its
    // output to be read.
    fcntl(inputPipe.write(), F_SETFL, fcntl(inputPipe.write(), F_GETFL) | O_NONBLOCK);
    if (options.mergeErrorIntoOutput) errPipe.closeRead();
    Exchange(options.input ? &inputPipe : nullptr, options.input.value_or(""), outPipe,
             options.mergeErrorIntoOutput ? nullptr : &errPipe, pid, options, result);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

ProcessResult RunShell(const std::string& commandLine, const ProcessOptions& options)
{
    return Run({"/bin/sh", "-c", commandLine}, options);
}

std::string ShellQuote(std::string_view value)
{
    // Inside single quotes every character stands for itself but the single
    // quote, which closes the quoting, is escaped, and reopens it.
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

} // namespace test_support
