// Runs the differential check of the check modes over a range of cases, against the server
// that scripts/fuzz started: "fuzz_compare 1000" runs cases 1 to 1000, "fuzz_compare
// 5000-5999" that range, "fuzz_compare --alterados 1000" with the changed rows too. Prints
// each difference as it is found, and the totals last; exits 1 when any case differed.
// "fuzz_compare --describe 45" prints what case 45 builds.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "Fuzz.h"

namespace {

bool parseRange(const std::string& text, std::uint64_t& first, std::uint64_t& last) {
    try {
        const std::size_t dash = text.find('-');
        if (dash == std::string::npos) {
            first = 1;
            last = std::stoull(text);
        } else {
            first = std::stoull(text.substr(0, dash));
            last = std::stoull(text.substr(dash + 1));
        }
    } catch (const std::exception&) {
        return false;
    }
    return first <= last;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t first = 0, last = 0;
    if (argc == 3 && std::string(argv[1]) == "--describe" && parseRange(argv[2], first, last)) {
        for (std::uint64_t number = first; number <= last; ++number) {
            std::printf("case %llu\n%s", static_cast<unsigned long long>(number), fuzz::describe(number).c_str());
        }
        return 0;
    }
    fuzz::Mode mode = fuzz::Mode::Missing;
    if (argc == 3 && std::string(argv[1]) == "--alterados") {
        mode = fuzz::Mode::Changed;
        --argc;
        ++argv;
    }
    if (argc != 2 || !parseRange(argv[1], first, last)) {
        std::fprintf(stderr, "usage: fuzz_compare [--alterados] COUNT | FIRST-LAST | --describe COUNT | --describe FIRST-LAST\n");
        return 2;
    }
    std::uint64_t differed = 0;
    for (std::uint64_t number = first; number <= last; ++number) {
        std::string report;
        try {
            report = fuzz::difference(number, mode);
        } catch (const std::exception& error) {
            report = "case " + std::to_string(number) + " could not be built: " + error.what() + "\n" +
                     fuzz::describe(number);
        }
        if (!report.empty()) {
            ++differed;
            std::printf("%s", report.c_str());
        }
        if ((number - first + 1) % 50 == 0) std::printf("... %llu cases done\n", static_cast<unsigned long long>(number - first + 1));
        std::fflush(stdout);
    }
    std::printf("cases %llu-%llu: %llu run, %llu differed\n", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(last), static_cast<unsigned long long>(last - first + 1),
                static_cast<unsigned long long>(differed));
    return differed == 0 ? 0 : 1;
}
