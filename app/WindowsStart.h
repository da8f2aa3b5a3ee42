#pragma once

// How the one program starts on Windows, where it is built as a window program: no console
// window opens beside the window, and the command line finds the console it was started
// from itself.

#include <string>
#include <vector>

namespace app {

// The arguments in UTF-8, as Linux passes them, whatever the system's ANSI code page.
std::vector<std::string> utf8Arguments();

// Standard input, output and error that were not redirected go to the console of the
// program that started this one (a cmd or PowerShell window), which shows UTF-8.
void useParentConsole();

} // namespace app
