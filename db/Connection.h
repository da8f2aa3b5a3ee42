#pragma once

// A connection to one MySQL/MariaDB server over the client library's C API.
//
// Threading: a Connection and the Queries bound to it belong to one thread; nothing here
// locks. Handlers may run re-entrantly on that thread (a button clicked while a scan
// processes events), so Disconnect() closes every open Query first and a closed Query
// refuses further use instead of reading freed results.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "db/Error.h"

struct st_mysql;

namespace db {

class Query;

struct MysqlCloser {
    void operator()(st_mysql* handle) const;
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::string hostName;
    std::int32_t port = 3306;
    std::string user;
    std::string password;
    std::string database;

    // Does nothing when open. Opens with the settings above (no client flags, no time-out,
    // no character-set statement) and switches auto-commit off.
    void connect();
    // Does nothing when closed. Closes every open Query of this connection first.
    void disconnect();
    bool connected() const { return handle_ != nullptr; }

    // The open handle; connects first when closed.
    st_mysql* handle();

    // Runs one statement; throws "SQL Error: ..." on failure. Connects first when closed.
    void execute(const std::string& statement);

    // The declared column types (as SHOW COLUMNS reports them, e.g. "int(11) unsigned")
    // of schema.table, by column name; asked of the server once per table and kept until
    // this connection closes.
    const std::map<std::string, std::string>& declaredTypes(const std::string& schema,
                                                            const std::string& table);

    // Text escaped for a string literal as the server on this connection reads it back
    // (connection character set, NO_BACKSLASH_ESCAPES). Connects first when closed.
    std::string escape(std::string_view text);

    // Runs statement and hands each row to onRow as it arrives, without buffering the
    // result (values[i] is null for NULL). Nothing else may use this connection meanwhile,
    // so onRow must not process window events. Throws "SQL Error: ..." on failure.
    using RowHandler = std::function<void(const char* const* values, const unsigned long* lengths)>;
    void forEachRow(const std::string& statement, const RowHandler& onRow);

    // Whether the session both reads literals and returns text in utf8mb4, so that any
    // stored text travels both ways without loss. Asked once per connection.
    bool speaksUtf8mb4();

    // Statements sent since this object was created; for measurements.
    std::uint64_t statementCount() const { return statements_; }

    // "SQL Error: <text trimmed>" for the last failure on this handle.
    std::string lastError() const;

private:
    friend class Query;
    void attach(Query* query) { queries_.insert(query); }
    void detach(Query* query) { queries_.erase(query); }

    std::unique_ptr<st_mysql, MysqlCloser> handle_;
    std::set<Query*> queries_;
    std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> typeCache_;
    std::uint64_t statements_ = 0;
    int utf8mb4_ = -1; // unknown until asked
};

// Port text as the window's boxes read it: leading spaces, at most one sign, then decimal
// digits that fit a signed 32-bit integer or up to eight hex digits after "$", "x", "X",
// "0x" or "0X" (eight digits may wrap negative). Anything else gives fallback.
std::int32_t parsePort(std::string_view text, std::int32_t fallback = 3306);

// Name in backticks with inner backticks doubled.
std::string quoteName(std::string_view name);

} // namespace db
