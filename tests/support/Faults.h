#pragma once

// Real faults for the tests: a port that accepts connections and never answers, and a
// second throwaway server with settings of its own.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Listens on 127.0.0.1 and never accepts: the kernel completes each client's TCP handshake
// and then nothing more happens, as with a hung server or a port behind which nothing
// speaks first.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A MariaDB server of its own on a free 127.0.0.1 port, started with scripts/lib/mariadb.sh
// and the extra server options given (e.g. "--require-secure-transport=ON"), stopped by its
// pid and removed in the destructor. Throws std::runtime_error with the server's log when
// it does not start.
class ExtraServer {
public:
    explicit ExtraServer(const std::vector<std::string>& options);
    ~ExtraServer();
    ExtraServer(const ExtraServer&) = delete;
    ExtraServer& operator=(const ExtraServer&) = delete;
    int port() const { return port_; }
    const std::filesystem::path& directory() const { return directory_; }

private:
    std::filesystem::path directory_;
    int port_ = 0;
};

// Runs a shell command; throws std::runtime_error with its output when it fails.
void runShell(const std::string& command);

// A free TCP port on 127.0.0.1 (free when asked).
int freePort();

} // namespace testsupport
