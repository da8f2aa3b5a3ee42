#pragma once

// Shared by every database test: the throwaway server that the test command started
// (found through CONFERENCIA_TEST_PORT and CONFERENCIA_TEST_SOCKET) and databases that
// live exactly as long as one test.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db { class Connection; }

namespace testsupport {

struct ServerInfo {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string socket;
};

// The test server. Aborts the test program with a clear message when the environment
// names none: database tests never pass or skip without a server.
const ServerInfo& server();

using Row = std::vector<std::optional<std::string>>;

// A database with a unique name (prefix + counter + pid), created empty in the
// constructor and dropped in the destructor.
class TestDatabase {
public:
    explicit TestDatabase(std::string_view prefix = "t");
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return name_; }
    // Runs one or more ';'-separated statements with this database as default; throws
    // std::runtime_error carrying the server's error text and the statement.
    void exec(std::string_view sql) const;
    // Rows of one statement, NULL as std::nullopt, bytes exactly as sent.
    std::vector<Row> rows(std::string_view sql) const;

private:
    std::string name_;
};

// Runs statements on the server without a default database (CREATE USER, DROP ...).
void adminExec(std::string_view sql);

// An empty directory of its own under the system's temporary directory, removed with all
// it holds in the destructor.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "conferencia");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A file's whole content, bytes as they are (empty when it cannot be read).
std::string readFile(const std::filesystem::path& path);

// The pair most whole-script tests stand on: rows missing both ways, in tables of every
// kind the comparison treats apart (composite and missing keys, one-sided tables,
// sql_sync, produtos_estoque, names differing in case, an empty table, equal tables, and
// A's key differing from B's).
void fillBothWaysPair(const TestDatabase& a, const TestDatabase& b);

// Points a connection at the test server as root over TCP, with the given database.
void configure(db::Connection& connection, const std::string& database);

} // namespace testsupport
