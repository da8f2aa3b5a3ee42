#pragma once

// Runs the built program as a child process with an environment of the test's making:
// no display, no Qt platform, a HOME of its own (so no ~/.my.cnf of the machine's) and
// no MYSQL_HOME. Standard input is /dev/null, or a terminal of the test's own.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace clitest {

struct Launch {
    std::vector<std::string> arguments; // without the program's name
    std::filesystem::path directory;    // the child's working directory
    std::filesystem::path home;
    std::map<std::string, std::string> environment; // added to the base environment
    // Standard output: captured into Outcome::out when empty; else this file (/dev/full).
    std::filesystem::path standardOutput = {};
    // Standard output into a pipe whose reading end is already closed.
    bool standardOutputClosed = false;
    // TerminalRun only: standard error on the terminal too, as when run by hand.
    bool standardErrorOnTerminal = false;
};

struct Outcome {
    int status = -1; // exit status, or -1 when a signal ended the child
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs the program with standard input from /dev/null.
Outcome run(const Launch& launch);

// The same, started in the background so that the test can act while it runs.
class Running {
public:
    explicit Running(const Launch& launch);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    void signal(int number);
    // Waits for the program; one still running after a minute is killed.
    Outcome finish();

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
};

// The program on a pseudo-terminal that is its standard input and controlling terminal;
// standard output and error still go to files.
class TerminalRun {
public:
    explicit TerminalRun(const Launch& launch);
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads what the program writes to the terminal until text appears after whatever an
    // earlier call waited for; false when the program closed the terminal first, or fell
    // silent for a minute (so that a broken program fails the test instead of hanging it).
    bool waitFor(const std::string& text);
    // Types text on the terminal.
    void type(const std::string& text);
    // Whether the terminal echoes typed characters right now.
    bool echoing() const;
    void signal(int number);
    // Reads the terminal to its end and waits for the program; a program silent for a
    // minute is killed.
    Outcome finish();
    // Everything the program wrote to the terminal so far.
    const std::string& transcript() const { return transcript_; }

private:
    enum class Read { Some, End, Silent };
    Read readSome();

    pid_t pid_ = -1;
    int master_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string transcript_;
    std::size_t waited_ = 0; // the transcript up to here has been waited for
};

} // namespace clitest
