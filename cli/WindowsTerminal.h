#pragma once

// The few POSIX calls the command line makes for signals, the terminal and its user, in
// their Windows form, so that CommandLine.cpp reads the same on both systems. Only what
// it uses is here, and only as far as it uses it.

#ifndef _WIN32
#error "only for the Windows build"
#endif

#include <fcntl.h>
#include <io.h>
#include <unistd.h>
#include <windows.h>

#include <csignal>
#include <string>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
// Windows raises neither; the close of the console stands in for a hang-up.
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGPIPE
#define SIGPIPE 13
#endif

namespace cli::windows {

inline std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

inline void (*hangUpHandler)(int) = nullptr;

// Runs on a thread of its own when the console closes; Windows ends the process when it
// returns, so the run gets a moment to take its temporary files away first.
inline BOOL WINAPI consoleClosed(DWORD event) {
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
    if (hangUpHandler == nullptr) return FALSE;
    hangUpHandler(SIGHUP);
    Sleep(2000);
    return TRUE;
}

} // namespace cli::windows

using sigset_t = int;
struct sigaction {
    void (*sa_handler)(int) = nullptr;
    sigset_t sa_mask = 0;
    int sa_flags = 0;
};

inline int sigemptyset(sigset_t* set) {
    *set = 0;
    return 0;
}

inline int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
    if (signal == SIGHUP) {
        if (previous != nullptr) previous->sa_handler = cli::windows::hangUpHandler ? cli::windows::hangUpHandler : SIG_DFL;
        const bool handled = action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN;
        cli::windows::hangUpHandler = handled ? action->sa_handler : nullptr;
        SetConsoleCtrlHandler(cli::windows::consoleClosed, handled ? TRUE : FALSE);
        return 0;
    }
    const auto old = std::signal(signal, action->sa_handler);
    if (old == SIG_ERR) return -1;
    if (previous != nullptr) previous->sa_handler = old;
    return 0;
}

inline int pipe2(int ends[2], int flags) { return _pipe(ends, 256, _O_BINARY | (flags & O_CLOEXEC)); }

// The terminal: only its echo, through the console's mode.
using tcflag_t = unsigned;
constexpr tcflag_t ECHO = 1;
constexpr int TCSAFLUSH = 0;
struct termios {
    tcflag_t c_lflag = 0;
    DWORD mode = 0;
};

inline int tcgetattr(int fd, termios* state) {
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (!GetConsoleMode(console, &state->mode)) return -1;
    state->c_lflag = (state->mode & ENABLE_ECHO_INPUT) != 0 ? ECHO : 0;
    return 0;
}

inline int tcsetattr(int fd, int, const termios* state) {
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = state->mode;
    if ((state->c_lflag & ECHO) != 0) mode |= ENABLE_ECHO_INPUT;
    else mode &= ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
    FlushConsoleInputBuffer(console);
    return SetConsoleMode(console, mode) ? 0 : -1;
}

// poll() as the password prompt uses it: the console's input and the stop signals' pipe,
// looked at in short slices.
constexpr short POLLIN = 1;
struct pollfd {
    int fd;
    short events;
    short revents;
};

inline int poll(pollfd* fds, unsigned count, int timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        int ready = 0;
        for (unsigned i = 0; i < count; ++i) {
            fds[i].revents = 0;
            HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fds[i].fd));
            DWORD waiting = 0;
            if (GetFileType(handle) == FILE_TYPE_PIPE) {
                if (PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) fds[i].revents = POLLIN;
            } else if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
                fds[i].revents = POLLIN;
            }
            if (fds[i].revents != 0) ++ready;
        }
        if (ready > 0) return ready;
        if (timeoutMs >= 0 && GetTickCount() - start >= static_cast<DWORD>(timeoutMs)) return 0;
        Sleep(50);
    }
}

// The user running the program.
struct passwd {
    char* pw_name;
};
inline unsigned geteuid() { return 0; }
inline passwd* getpwuid(unsigned) {
    static std::string name;
    static passwd entry{nullptr};
    wchar_t buffer[257];
    DWORD size = 257;
    if (!GetUserNameW(buffer, &size)) return nullptr;
    name = cli::windows::utf8(buffer);
    entry.pw_name = name.data();
    return &entry;
}
