#pragma once

#include <string>
#include <vector>

namespace cli {

// The program without its window: compares the two databases the arguments name (the
// program's name left out) and writes both scripts, printing the summary on standard
// output and any failure on standard error. Returns the exit status: 0 both scripts
// written, 1 the run failed and nothing was written, 2 a usage error. Needs no display.
int runCommandLine(const std::vector<std::string>& arguments);

} // namespace cli
