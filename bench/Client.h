#pragma once

// A plain client-library connection for the benchmark's own work (building the databases,
// reading the floor), kept apart from db::Connection so those statements never show up
// in the tool's statement counts.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/Options.h"
#include "db/Connection.h"

namespace bench {

using Row = std::vector<std::optional<std::string>>;

class Client {
public:
    // Connects at once with auto-commit on; throws std::runtime_error with the server's text.
    explicit Client(const ServerAddress& server, const std::string& database = "");

    // Runs one statement and drops any result.
    void execute(const std::string& statement);
    // Runs one statement and returns its (small) result.
    std::vector<Row> rows(const std::string& statement);
    st_mysql* handle() { return handle_.get(); }

    // "<statement>: <server text>" for the last failure.
    std::string failure(const std::string& statement) const;

private:
    std::unique_ptr<st_mysql, db::MysqlCloser> handle_;
};

// A single-quoted literal for names and values the benchmark makes itself (plain ASCII).
std::string literal(const std::string& text);

// A db::Connection's settings for this server and database: TCP when the address has a
// port, else "localhost" over the socket named by useSocketForLocalhost().
void configure(db::Connection& connection, const ServerAddress& server, const std::string& database);

} // namespace bench
