#include "compare/HugePages.h"

#include <cstdlib>
#include <string>

#ifdef __linux__
#include <unistd.h>
#endif

namespace compare {

void runWithHugePageHeap([[maybe_unused]] char** argv) {
#ifdef __linux__
    static const char kTunable[] = "glibc.malloc.hugetlb=1";
    const char* current = std::getenv("GLIBC_TUNABLES");
    const std::string tunables = current ? current : "";
    // Also the guard against exec loops: the second start finds the tunable set.
    if (tunables.find("glibc.malloc.hugetlb=") != std::string::npos) return;
    const std::string updated = tunables.empty() ? kTunable : tunables + ":" + kTunable;
    if (setenv("GLIBC_TUNABLES", updated.c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Still here: exec failed. Leave the environment as it was for anything we start.
    if (current) setenv("GLIBC_TUNABLES", current, 1);
    else unsetenv("GLIBC_TUNABLES");
#endif
}

} // namespace compare
