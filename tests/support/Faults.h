#pragma once

// Real faults for the tests: a port that accepts connections and never answers, and a
// second throwaway server with settings of its own (another time zone, TLS only, a general
// log), with a session of its own for the test's statements.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Row = std::vector<std::optional<std::string>>;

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

    // Runs one or more ';'-separated statements as root over TCP, in a session of its own
    // (database, when given, as its default), and returns the rows of the first result (NULL
    // as std::nullopt); throws std::runtime_error with the server's error and the statement.
    std::vector<Row> rows(const std::string& sql, const std::string& database = "") const;
    void exec(const std::string& sql, const std::string& database = "") const { rows(sql, database); }

private:
    std::filesystem::path directory_;
    int port_ = 0;
};

// Runs a shell command; throws std::runtime_error with its output when it fails.
void runShell(const std::string& command);

// A free TCP port on 127.0.0.1 (free when asked).
int freePort();

} // namespace testsupport
