/*
 * Sends the benchmark's own statements through the C client library and turns failures into
 * std::runtime_error with the server's text. The constructor connects, and after that execute and
 * rows each send one statement and take its whole result off the connection before they return,
 * because the protocol accepts no new statement while rows are still unread. Two free functions
 * help callers: one quotes text for SQL, the other points a db::Connection at the same server.
 */
#include "bench/Client.h"

#include <mysql.h>

#include <stdexcept>

namespace bench {

namespace {

// The ResultCloser of db/ is for db::Query; a local one keeps this file self-contained.
struct FreeResult {
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};

} // namespace

Client::Client(const ServerAddress& server, const std::string& database) : handle_(mysql_init(nullptr)) {
    if (!handle_) throw std::runtime_error("mysql_init failed");
    const bool tcp = server.port != 0;
    // Port 0 selects the socket. The library looks at a socket path only when the host is
    // localhost, which parseOptions sets for that case.
    if (!mysql_real_connect(handle_.get(), server.host.c_str(), "root", "", database.c_str(),
                            tcp ? static_cast<unsigned>(server.port) : 0U,
                            tcp ? nullptr : server.socket.c_str(), 0)) {
        throw std::runtime_error(std::string("cannot connect to the benchmark server: ") +
                                 mysql_error(handle_.get()));
    }
}

std::string Client::failure(const std::string& statement) const {
    return statement + ": " + mysql_error(handle_.get());
}

void Client::execute(const std::string& statement) {
    if (mysql_real_query(handle_.get(), statement.data(), statement.size()) != 0) {
        throw std::runtime_error(failure(statement));
    }
    // A null result is normal for a statement such as INSERT. A nonzero field count says columns
    // were due, so fetching them failed.
    if (MYSQL_RES* result = mysql_store_result(handle_.get())) mysql_free_result(result);
    else if (mysql_field_count(handle_.get()) != 0) throw std::runtime_error(failure(statement));
}

std::vector<Row> Client::rows(const std::string& statement) {
    if (mysql_real_query(handle_.get(), statement.data(), statement.size()) != 0) {
        throw std::runtime_error(failure(statement));
    }
    std::unique_ptr<MYSQL_RES, FreeResult> result(mysql_store_result(handle_.get()));
    if (!result) throw std::runtime_error(failure(statement));
    const unsigned fields = mysql_num_fields(result.get());
    std::vector<Row> out;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        // The lengths belong to the row just fetched and are needed because a value may contain
        // NUL bytes. Fields are copied, as their memory goes with the result.
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        Row& copy = out.emplace_back();
        for (unsigned i = 0; i < fields; ++i) {
            if (row[i]) copy.emplace_back(std::string(row[i], lengths[i]));
            else copy.emplace_back(std::nullopt);
        }
    }
    return out;
}

std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Doubling keeps the character inside the literal: it's becomes 'it''s'.
        if (c == '\'' || c == '\\') out += c;
        out += c;
    }
    return out + "'";
}

void configure(db::Connection& connection, const ServerAddress& server, const std::string& database) {
    connection.hostName = server.port != 0 ? server.host : "localhost";
    connection.port = server.port;
    connection.user = "root";
    connection.password = "";
    connection.database = database;
}

} // namespace bench
