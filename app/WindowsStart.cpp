#include "app/WindowsStart.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

#include <windows.h>
#include <shellapi.h>

#include "cli/WindowsTerminal.h"

namespace app {

namespace {

bool missing(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

} // namespace

std::vector<std::string> utf8Arguments() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    for (int i = 1; arguments != nullptr && i < count; ++i) result.push_back(cli::windows::utf8(arguments[i]));
    if (arguments != nullptr) LocalFree(arguments);
    return result;
}

void useParentConsole() {
    // Redirected handles (a file, a pipe) are inherited as they are; only the missing ones
    // are the console's. A program started from Explorer or a scheduled task has none.
    const bool in = missing(STD_INPUT_HANDLE);
    const bool out = missing(STD_OUTPUT_HANDLE);
    const bool err = missing(STD_ERROR_HANDLE);
    if ((in || out || err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (in) std::freopen("CONIN$", "r", stdin);
        if (out) std::freopen("CONOUT$", "w", stdout);
        if (err) std::freopen("CONOUT$", "w", stderr);
    }
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    // Lines end in LF as on Linux: a scheduled check's summary reads the same on both, and
    // the console starts a new line at LF alone.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace app
