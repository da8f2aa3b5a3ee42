#pragma once

// Per-run measurements. Each measured run happens in a child process forked for it, so
// its peak resident size (VmHWM) is that run's own and no run inherits the heap, caches
// or connections of the one before.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct RunResult {
    double seconds = 0;
    std::uint64_t statementsA = 0;
    std::uint64_t statementsB = 0;
    long peakKiB = 0;     // VmHWM of the child at the end of the run
    long baselineKiB = 0; // VmRSS of the child when the run started (inherited from the parent)
    char error[4096] = {};
};

// Runs body in a forked child and returns what it reported; body's exceptions come back
// as error text. The child ends with _exit, running no destructors of the parent's objects.
RunResult runInChild(const std::function<void(RunResult&)>& body);

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); 0 when absent.
long statusKiB(const char* field);

double median(std::vector<double> values);

struct ScriptFile {
    std::uint64_t bytes = 0;
    std::uint64_t inserts = 0; // lines that start with INSERT
    std::uint64_t updates = 0; // lines that start with UPDATE
};
ScriptFile readScript(const std::filesystem::path& path);
bool sameContents(const std::filesystem::path& a, const std::filesystem::path& b);

// Texts for the report: "12.3 MiB" (or "45.6 KiB" below one MiB), "1,234,567", "0.123".
std::string mib(double bytes);
std::string grouped(std::uint64_t value);
std::string fixed(double value, int decimals);

} // namespace bench
