/*
 * Runs the program under test as a child process and gathers its exit status or signal, its output
 * and its error text into an Outcome. Launch settings are turned into an Exec before the fork, and
 * the child then applies them and calls execve. Output goes to unlinked temporary files, which are
 * read back once the child has been reaped. Running gives the child an empty standard input, while
 * TerminalRun puts it on a pseudo-terminal whose traffic collects in a transcript. In both,
 * finish() takes over the child, and a destructor reached without it kills and reaps the child.
 */
#include "Program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace clitest {

namespace {

// Built before fork(): the child only calls async-signal-safe functions.
struct Exec {
    std::vector<std::string> argumentText;
    std::vector<std::string> environmentText;
    // These pointers, like those in envp, point into the strings above, so the string vectors must
    // not change once the pointers are taken.
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string directory;
    std::string standardOutput;
    bool standardOutputClosed;
    bool standardErrorOnTerminal;

    explicit Exec(const Launch& launch)
        : directory(launch.directory.string()), standardOutput(launch.standardOutput.string()),
          standardOutputClosed(launch.standardOutputClosed), standardErrorOnTerminal(launch.standardErrorOnTerminal) {
        argumentText.push_back(CONFERENCIA_PROGRAM);
        argumentText.insert(argumentText.end(), launch.arguments.begin(), launch.arguments.end());
        std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", launch.home.string()}};
        // The sanitizer build's settings reach its children too.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) environment[name] = value;
        }
        // Applied last, so a launch can replace any default: an entry for HOME overwrites
        // launch.home, and the map keeps one value per name.
        for (const auto& [name, value] : launch.environment) environment[name] = value;
        for (const auto& [name, value] : environment) environmentText.push_back(name + "=" + value);
        for (auto& text : argumentText) argv.push_back(text.data());
        argv.push_back(nullptr);
        for (auto& text : environmentText) envp.push_back(text.data());
        envp.push_back(nullptr);
    }

    // Exits with 126 when the setup fails and 127 when execve itself fails. It uses _exit so that
    // the parent's atexit handlers and stdio buffers are not run or flushed a second time.
    [[noreturn]] void inChild(int out, int err) const {
        if (!standardOutput.empty()) {
            out = open(standardOutput.c_str(), O_WRONLY);
        } else if (standardOutputClosed) {
            int ends[2];
            if (pipe(ends) != 0) _exit(126);
            // With no reader left, the child's writes to standard output raise SIGPIPE, or fail
            // with EPIPE if that signal is ignored.
            close(ends[0]);
            out = ends[1];
        }
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
        // When skipped, standard error stays as inherited, which under TerminalRun is the
        // pseudo-terminal, so the text lands in the transcript and not in Outcome::err.
        if (!standardErrorOnTerminal && dup2(err, STDERR_FILENO) < 0) _exit(126);
        if (chdir(directory.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
};

int temporaryFile() {
    char name[] = "/tmp/conferencia-cli-output.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // The file stays usable through its descriptor and vanishes when the last one is closed, even
    // if the test crashes.
    unlink(name);
    return fd;
}

std::string readBack(int fd) {
    std::string text;
    // The child inherited this descriptor and shares its offset, which its writes have moved to
    // the end.
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

// Waits for the child; after a minute it is killed, so that a hung program fails the test
// instead of hanging it.
Outcome collect(pid_t pid, int out, int err) {
    int status = 0;
    for (int waited = 0;; ++waited) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        // 6000 rounds of 10 ms make the minute. The loop goes on after the kill so that the child
        // is still reaped.
        if (waited == 6000) kill(pid, SIGKILL);
        usleep(10'000);
    }
    Outcome outcome;
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    outcome.out = readBack(out);
    outcome.err = readBack(err);
    return outcome;
}

} // namespace

Outcome run(const Launch& launch) { return Running(launch).finish(); }

Running::Running(const Launch& launch) {
    const Exec exec(launch);
    outFd_ = temporaryFile();
    errFd_ = temporaryFile();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, STDIN_FILENO) < 0) _exit(126);
        exec.inChild(outFd_, errFd_);
    }
}

Running::~Running() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

void Running::signal(int number) { kill(pid_, number); }

Outcome Running::finish() {
    const pid_t pid = pid_;
    // Cleared first, so that the destructor cannot signal a process id that has already been
    // reaped.
    pid_ = -1;
    Outcome outcome = collect(pid, outFd_, errFd_);
    // collect() has closed both descriptors, so the destructor must not close them again.
    outFd_ = errFd_ = -1;
    return outcome;
}

TerminalRun::TerminalRun(const Launch& launch) {
    const Exec exec(launch);
    outFd_ = temporaryFile();
    errFd_ = temporaryFile();
    // The child gets the terminal as its standard streams; inChild() then moves standard output to
    // the file, and input stays on the terminal.
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) exec.inChild(outFd_, errFd_);
}

TerminalRun::~TerminalRun() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

TerminalRun::Read TerminalRun::readSome() {
    pollfd poller{master_, POLLIN, 0};
    // Silent means a minute without anything to read, or a failed poll.
    if (poll(&poller, 1, 60'000) <= 0) return Read::Silent;
    char buffer[256];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    // EIO: every holder of the terminal's other end has closed it.
    if (got <= 0) return Read::End;
    transcript_.append(buffer, static_cast<std::size_t>(got));
    return Read::Some;
}

bool TerminalRun::waitFor(const std::string& text) {
    for (;;) {
        if (const auto found = transcript_.find(text, waited_); found != std::string::npos) {
            // The next search starts after this match, so repeated prompts are matched one by one:
            // in "ab ab", waiting for "ab" sets this to 2, and waiting again sets it to 5.
            waited_ = found + text.size();
            return true;
        }
        if (readSome() != Read::Some) return false;
    }
}

void TerminalRun::type(const std::string& text) {
    if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("could not type on the terminal");
    }
}

bool TerminalRun::echoing() const {
    termios settings{};
    if (tcgetattr(master_, &settings) != 0) throw std::runtime_error("tcgetattr failed");
    return (settings.c_lflag & ECHO) != 0;
}

void TerminalRun::signal(int number) { kill(pid_, number); }

Outcome TerminalRun::finish() {
    Read read;
    // Draining the terminal until it closes keeps the child from blocking on a full terminal
    // buffer while it is waited for.
    while ((read = readSome()) == Read::Some) {
    }
    if (read == Read::Silent) kill(pid_, SIGKILL);
    const pid_t pid = pid_;
    pid_ = -1;
    Outcome outcome = collect(pid, outFd_, errFd_);
    outFd_ = errFd_ = -1;
    return outcome;
}

} // namespace clitest
