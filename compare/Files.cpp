/*
 * Wraps the file and process calls that differ between Windows and other systems, one set of
 * bodies being chosen at compile time. Failures come back as false or an empty path with the cause
 * in errno, so callers need no platform code. Where a Win32 function reports through
 * GetLastError(), the Windows body translates that into an errno value.
 */
#include "compare/Files.h"

#include <cerrno>
#include <cstdio>
#include <random>

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

namespace compare {

#ifdef _WIN32

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Copying is not allowed by these flags, so a move to another volume fails and ends as EXDEV
    // below.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EBUSY; break;
    case ERROR_NOT_SAME_DEVICE: errno = EXDEV; break;
    default: errno = EIO; break;
    }
    return false;
}

bool linkFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The new name comes first here, the reverse of link().
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return true;
    // Only an existing name is told apart; every other cause becomes EPERM.
    errno = GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EPERM;
    return false;
}

bool removeFile(const std::filesystem::path& path) { return _wunlink(path.c_str()) == 0; }

// The folder inherits the parent's permissions: Windows has no mode bits to narrow, and a
// folder the user chose to write into is the user's already.
std::filesystem::path makeTemporaryFolder(const std::filesystem::path& folder, const std::string& prefix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy;
    std::mt19937 generator(entropy() ^ GetCurrentProcessId() ^ GetTickCount());
    // The bounds are inclusive and sizeof counts the closing zero: 62 letters give 63, so the
    // highest index is 61.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[pick(generator)];
        const std::filesystem::path candidate = folder / pathFromUtf8(name);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
        // Only a name already taken is worth another draw; other errors would repeat with any
        // name.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
            return {};
        }
    }
    errno = EEXIST;
    return {};
}

unsigned long processNumber() { return GetCurrentProcessId(); }

std::filesystem::path pathFromUtf8(const std::string& text) {
    // The char8_t string makes the path constructor read the bytes as UTF-8.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

#else

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool linkFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Unlike rename(), this fails with EEXIST when the new name is taken.
    return ::link(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

std::filesystem::path makeTemporaryFolder(const std::filesystem::path& folder, const std::string& prefix) {
    std::string pattern = (folder / (prefix + "XXXXXX")).string();
    // mkdtemp() needs the six X at the end and overwrites them in place, so pattern holds the real
    // path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

unsigned long processNumber() { return static_cast<unsigned long>(::getpid()); }

std::filesystem::path pathFromUtf8(const std::string& text) { return text; }

std::string utf8FromPath(const std::filesystem::path& path) { return path.string(); }

#endif

} // namespace compare
