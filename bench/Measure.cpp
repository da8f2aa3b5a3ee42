/*
 * Runs a piece of work in a forked child and brings its figures back over a pipe, next to small
 * helpers for medians, script files and report texts. The child fills its own RunResult and writes
 * the raw bytes; the parent reads exactly that many and then reaps the child. This works because
 * RunResult is plain data without pointers and both processes run the same program, so a member
 * such as std::string must not be added to it.
 */
#include "bench/Measure.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {

namespace {

void setError(RunResult& result, const std::string& text) {
    // Longer text is cut to fit the buffer, always with its ending NUL. The "%s" keeps percent
    // signs in the text from being taken as formats.
    std::snprintf(result.error, sizeof result.error, "%s", text.c_str());
}

// A pipe may deliver fewer bytes than asked for, so this loops until size bytes are in. An
// interrupted read is repeated; end of file or another error gives false.
bool readAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        // The colon in the prefix prevents a match on a longer field name. atol skips the blanks
        // and stops at the unit, so "VmRSS:  5120 kB" gives 5120.
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return 0;
}

RunResult runInChild(const std::function<void(RunResult&)>& body) {
    int channel[2];
    RunResult result;
    if (::pipe(channel) != 0) {
        setError(result, std::string("pipe: ") + std::strerror(errno));
        return result;
    }
    // Text still buffered at the fork would exist in both processes and be printed twice, since
    // the child flushes too.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        setError(result, std::string("fork: ") + std::strerror(errno));
        ::close(channel[0]);
        ::close(channel[1]);
        return result;
    }
    if (child == 0) {
        ::close(channel[0]);
        RunResult own;
        own.baselineKiB = statusKiB("VmRSS");
        try {
            body(own);
        } catch (const std::exception& error) {
            setError(own, error.what());
        }
        // Taken after body has ended, also when it threw, so a failed run still reports its peak.
        own.peakKiB = statusKiB("VmHWM");
        const char* data = reinterpret_cast<const char*>(&own);
        std::size_t left = sizeof own;
        while (left > 0) {
            const ssize_t sent = ::write(channel[1], data, left);
            if (sent <= 0) break;
            data += sent;
            left -= static_cast<std::size_t>(sent);
        }
        // _exit does not flush stdio, so what body printed would be lost without this.
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(channel[1]);
    // The parent's write end is closed by now. If the child dies early, the read therefore meets
    // end of file instead of waiting forever.
    const bool complete = readAll(channel[0], reinterpret_cast<char*>(&result), sizeof result);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!complete) {
        // A partial read may have left some bytes in result, so it starts afresh before the error
        // is set.
        result = RunResult{};
        setError(result, WIFSIGNALED(status) ? "the run's process died of signal " + std::to_string(WTERMSIG(status))
                                             : std::string("the run's process ended without a report"));
    }
    return result;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the two middle values: 1, 2, 3, 4 gives 2.5, while 1, 3, 5 gives 3.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

ScriptFile readScript(const std::filesystem::path& path) {
    ScriptFile script;
    std::error_code missing;
    script.bytes = std::filesystem::file_size(path, missing);
    // On failure file_size returns the largest possible value, so it is replaced by 0.
    if (missing) script.bytes = 0;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "INSERT") == 0) ++script.inserts;
        if (line.compare(0, 6, "UPDATE") == 0) ++script.updates;
    }
    return script;
}

bool sameContents(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    if (!left || !right) return false;
    // Passing both ends makes files of different length unequal, even if one is the beginning of
    // the other.
    return std::equal(std::istreambuf_iterator<char>(left), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(right), std::istreambuf_iterator<char>());
}

std::string mib(double bytes) {
    if (bytes < 1024.0 * 1024.0) return fixed(bytes / 1024.0, 1) + " KiB";
    return fixed(bytes / (1024.0 * 1024.0), 1) + " MiB";
}

std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so earlier positions stay valid: 1234567 becomes 1234,567 at 4 and
    // 1,234,567 at 1. The index is signed because short numbers start at or below zero.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace bench
