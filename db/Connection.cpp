#include "db/Connection.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "db/Call.h"
#include "db/Socket.h"
#include "db/Stream.h"
#include "db/Query.h"

namespace db {

namespace {

// The client library must be started once per process before the first handle, and
// stopped after the last one; a function-local static does both, thread-safely.
struct LibraryGuard {
    LibraryGuard() { ok = mysql_library_init(0, nullptr, nullptr) == 0; }
    ~LibraryGuard() { mysql_library_end(); }
    bool ok = false;
};

void startLibrary() {
    static LibraryGuard guard;
    if (!guard.ok) {
        throw Error("Cannot load the MySQL client library (libmariadb.so.3).");
    }
}

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string errorText(MYSQL* handle) {
    const char* text = handle ? mysql_error(handle) : nullptr;
    if (text == nullptr || *text == '\0') return "Cannot connect to SQL server";
    return "SQL Error: " + trimmed(text);
}

using WaitClock = std::chrono::steady_clock;

bool isClientError(unsigned int code) { return (code >= 2000 && code < 3000) || (code >= 5000 && code < 6000); }

// The idle limit servers start sessions with (wait_timeout's default on MySQL and MariaDB),
// and the statement that gives a session of a server set lower that limit again.
constexpr unsigned kServersIdleLimit = 28800;
constexpr const char* kRaiseIdleLimit = "SET SESSION wait_timeout = 28800";
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

std::function<void()>& waitHandler() {
    static std::function<void()> handler;
    return handler;
}

// The calls under way on this thread, innermost last. Usually only the innermost waits (an
// outer one is suspended in the wait handler that started the inner one), but streams on
// two connections read side by side are both under way; a wait is matched by its socket.
thread_local std::vector<Call*> callStack;
thread_local WaitClock::time_point lastHandlerRun;


} // namespace

// The call whose socket this is; while a connect is still setting its socket up, the
// innermost call that has none yet.
Call* callFor(my_socket fd) {
    for (auto it = callStack.rbegin(); it != callStack.rend(); ++it) {
        const my_socket socket = mysql_get_socket((*it)->handle());
        if (socket == fd || socket == kNoSocket) return *it;
    }
    return nullptr;
}

namespace {

void runWaitHandler() {
    lastHandlerRun = WaitClock::now();
    if (const auto& handler = waitHandler()) {
        try {
            handler();
        } catch (...) {
            // The handler runs inside the client library, which cannot pass an exception on.
        }
    }
}

} // namespace

const char* const kClosedMessage = "Cannot perform this operation on a closed dataset";

void setWaitHandler(std::function<void()> handler) { waitHandler() = std::move(handler); }

// The client library's wait for its socket (MARIADB_OPT_IO_WAIT), taken over so that the
// thread keeps running the wait handler instead of sleeping in poll() for the whole wait.
// Returns what poll() would: above 0 ready, 0 timed out, below 0 failed (the connection was
// closed meanwhile).
int waitForSocket(my_socket fd, char isRead, int timeoutMs) {
    const auto start = WaitClock::now();
    const bool bounded = timeoutMs > 0;
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    Call* call = callFor(fd);
    for (;;) {
        // Also when the data keeps coming in short waits: the handler runs by the clock.
        if (WaitClock::now() - lastHandlerRun >= kWaitSlice) runWaitHandler();
        if (call && call->abandoned()) {
            errno = ECONNABORTED;
            return -1;
        }
        auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kWaitSlice);
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WaitClock::now());
            if (left.count() <= 0) {
                errno = ETIMEDOUT;
                return 0;
            }
            slice = std::min(slice, left);
        }
        const int ready = waitSocketReady(fd, isRead != 0, static_cast<int>(slice.count()));
        if (ready > 0) return ready;
        if (ready < 0 && errno != EINTR) return -1;
    }
}

Call::Call(Connection& connection, MYSQL* handle)
    : connection_(connection), handle_(handle), previousBusy_(connection.busy_),
      previousAbandoned_(connection.abandoned_) {
    if (connection.busy_ && !connection.abandoned_) {
        throw Error("SQL Error: Commands out of sync; you can't run this command now");
    }
    connection.busy_ = handle;
    connection.abandoned_ = false;
    callStack.push_back(this);
}

Call::~Call() {
    callStack.pop_back();
    connection_.busy_ = previousBusy_;
    connection_.abandoned_ = previousAbandoned_;
    // Handles abandoned during this call are closed only now that no library call uses them.
    if (!connection_.busy_) connection_.retired_.clear();
}

void Call::check(bool failed) const {
    if (abandoned()) throw Error(kClosedMessage);
    if (!failed) return;
    switch (mysql_errno(handle_)) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
        connection_.lost_ = true;
        break;
    default:
        break;
    }
    throw Error(errorText(handle_));
}

std::string wrapError(const std::string& step, const std::string& inner) {
    return "Erro em " + step + ".\r" + inner;
}

void MysqlCloser::operator()(st_mysql* handle) const { mysql_close(handle); }

Connection::Connection() = default;

Connection::~Connection() {
    disconnect();
    // Queries that outlive us must not reach back into a dead connection.
    for (Query* query : std::set<Query*>(queries_)) query->connection_ = nullptr;
}

void Connection::connect() {
    if (handle_) return;
    startLibrary();
    std::unique_ptr<MYSQL, MysqlCloser> handle(mysql_init(nullptr));
    if (!handle) throw Error("Cannot connect to SQL server");
    MYSQL* h = handle.get();
    const unsigned int connectTimeout = connectTimeoutSeconds;
    const unsigned int ioTimeout = readWriteTimeoutSeconds;
    mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(h, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    mysql_options(h, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
    mysql_optionsv(h, MARIADB_OPT_IO_WAIT, &waitForSocket);
    if (compress) mysql_options(h, MYSQL_OPT_COMPRESS, nullptr);
    if (readOptionFiles) {
        // Read during the connect, before the arguments below are applied over them.
        if (!optionFile.empty()) mysql_options(h, MYSQL_READ_DEFAULT_FILE, optionFile.c_str());
        mysql_options(h, MYSQL_READ_DEFAULT_GROUP, "conferencia");
    }
    // Port 0 is the default port, 3306, also when an option file names another: the settings
    // held here win. A negative port cannot be valid; the library gets it as the unsigned
    // value it becomes, and refuses it.
    const unsigned int portNumber = port == 0 ? 3306u : static_cast<unsigned int>(port);
    Call call(*this, h);
    const bool connected = mysql_real_connect(h, hostName.c_str(), user.c_str(),
                                              passwordFromOptionFiles ? nullptr : password.c_str(),
                                              database.c_str(), portNumber, nullptr,
                                              CLIENT_MULTI_STATEMENTS) != nullptr;
    // The text is copied before the handle (which owns it) is closed.
    if (!connected) throw Error(errorText(h));
    if (const my_socket fd = mysql_get_socket(h); fd != kNoSocket) waitThroughTheHook(fd);
    handle_ = std::move(handle);
    multiStatements_ = true;
    autocommitOff_ = false;
    lost_ = false;
    ++generation_;
}

namespace {

// What the library read on h's link; 0 where it has no link (the library then holds no
// counter to ask).
std::uint64_t bytesReadOn(MYSQL* h) {
    std::size_t bytes = 0;
    if (!h || mysql_get_socket(h) == kNoSocket) return 0;
    if (mariadb_get_infov(h, MARIADB_CONNECTION_BYTES_READ, &bytes) != 0) return 0;
    return bytes;
}

} // namespace

void Connection::noteTransfer(std::uint64_t bytes, double seconds) {
    // Below this, an answer's time is mostly its round trip and the server's work.
    constexpr std::uint64_t kTimedBytes = 32 * 1024;
    if (bytes < kTimedBytes) return;
    const double moving = seconds - roundTrip_.value_or(0.0);
    if (moving <= 0) return;
    const double rate = static_cast<double>(bytes) / moving;
    if (!bytesPerSecond_ || rate > *bytesPerSecond_) bytesPerSecond_ = rate;
}

std::uint64_t Connection::bytesRead() const { return bytesReadBefore_ + bytesReadOn(handle_.get()); }

void Connection::disconnect() {
    if (!handle_) return;
    bytesReadBefore_ += bytesReadOn(handle_.get());
    for (Query* query : std::set<Query*>(queries_)) query->close();
    typeCache_.clear();
    extraCache_.clear();
    typedSchemas_.clear();
    zones_.reset();
    utf8mb4_ = -1;
    maxStatement_ = 0;
    waitTimeout_ = 0;
    roundTrip_.reset();
    multiStatements_ = false;
    autocommitOff_ = false;
    ahead_.clear();
    if (busy_ == handle_.get()) {
        // A call further up the stack is waiting on this handle: make its socket fail so the
        // call returns at once, and close the handle once that call has unwound.
        abandoned_ = true;
        const my_socket fd = mysql_get_socket(handle_.get());
        if (fd != kNoSocket) shutdownSocket(fd);
        retired_.push_back(std::move(handle_));
        return;
    }
    handle_.reset();
}

st_mysql* Connection::handle() {
    connect();
    return handle_.get();
}

st_mysql* Connection::statementHandle() {
    MYSQL* h = handle();
    if (!autocommitOff_) {
        Call call(*this, h);
        call.check(mysql_autocommit(h, 0) != 0);
        autocommitOff_ = true;
    }
    if (raiseIdleLimit_) raiseIdleLimit(h);
    return h;
}

void Connection::raiseIdleLimit(MYSQL* h) {
    Call call(*this, h);
    raiseIdleLimit_ = false;
    const std::string raise = kRaiseIdleLimit;
    // A server that refuses it keeps its own limit.
    if (mysql_real_query(h, raise.data(), raise.size()) == 0) waitTimeout_ = kServersIdleLimit;
    else if (isClientError(mysql_errno(h))) call.check(true);
}

std::unique_ptr<st_mysql_res, ResultCloser> Connection::takeAhead(const std::string& statement) {
    for (auto it = ahead_.begin(); it != ahead_.end(); ++it) {
        if (it->first != statement) continue;
        std::unique_ptr<st_mysql_res, ResultCloser> result = std::move(it->second);
        ahead_.erase(it);
        return result;
    }
    return nullptr;
}

void Connection::execute(const std::string& statement) {
    // What was read ahead may not hold after this (a ROLLBACK, a new time zone).
    ahead_.clear();
    MYSQL* h = statementHandle();
    Call call(*this, h);
    countStatement(1, statement.size());
    ++generation_;
    call.check(mysql_real_query(h, statement.data(), statement.size()) != 0);
    // Drain a result the statement may have produced so the next one is not out of sync.
    if (MYSQL_RES* result = mysql_store_result(h)) mysql_free_result(result);
    else call.check(mysql_field_count(h) != 0 || mysql_errno(h) != 0);
    call.check(false);
}

const std::map<std::string, std::string>& Connection::declaredTypes(const std::string& schema,
                                                                    const std::string& table) {
    const auto key = std::make_pair(schema, table);
    if (auto found = typeCache_.find(key); found != typeCache_.end()) return found->second;
    // One statement for the whole schema the first time: a comparison reads every table of
    // it, and over a distant link each statement costs a round trip.
    if (typedSchemas_.insert(schema).second) {
        cacheSchemaTypes(schema);
        if (auto found = typeCache_.find(key); found != typeCache_.end()) return found->second;
    }

    MYSQL* h = statementHandle();
    Call call(*this, h);
    // SHOW COLUMNS names the exact table (an information_schema filter may fold letter case).
    const std::string statement = "SHOW COLUMNS FROM " + quoteName(table) + " FROM " + quoteName(schema);
    countStatement(1, statement.size());
    call.check(mysql_real_query(h, statement.data(), statement.size()) != 0);
    std::unique_ptr<MYSQL_RES, ResultCloser> result(mysql_store_result(h));
    call.check(!result);
    std::map<std::string, std::string> types;
    std::map<std::string, std::string> extras;
    const unsigned int width = mysql_num_fields(result.get());
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        if (!row[0] || !row[1]) continue;
        types.emplace(std::string(row[0], lengths[0]), std::string(row[1], lengths[1]));
        // Field, Type, Null, Key, Default, Extra.
        if (width > 5 && row[5]) extras.emplace(std::string(row[0], lengths[0]), std::string(row[5], lengths[5]));
    }
    extraCache_.emplace(key, std::move(extras));
    return typeCache_.emplace(key, std::move(types)).first->second;
}

const std::map<std::string, std::string>& Connection::declaredExtras(const std::string& schema,
                                                                     const std::string& table) {
    declaredTypes(schema, table);
    return extraCache_[std::make_pair(schema, table)];
}

std::string Connection::schemaTypesStatement(const std::string& schema) {
    // information_schema compares names without regard to letter case: the schema's own rows
    // are told apart by their exact bytes here. A table created after this is asked about
    // on its own when first read. EXTRA, unlike GENERATION_EXPRESSION or IS_GENERATED, is
    // there on every server family.
    return "SELECT " + ownSchema(schema) + ", `TABLE_NAME`, `COLUMN_NAME`, `COLUMN_TYPE`, `EXTRA`"
           " FROM `information_schema`.`COLUMNS` WHERE `TABLE_SCHEMA` = '" + escape(schema) + "'";
}

void Connection::SchemaRows::take(const char* const* values, const unsigned long* lengths) {
    if (!values[1] || !values[2] || !values[3]) return;
    if (!isOwnSchema(values[0], lengths[0])) return;
    const std::string table(values[1], lengths[1]);
    const std::string column(values[2], lengths[2]);
    types[table].emplace(column, std::string(values[3], lengths[3]));
    if (values[4]) extras[table].emplace(column, std::string(values[4], lengths[4]));
}

void Connection::keepSchemaTypes(const std::string& schema, SchemaRows rows) {
    for (auto& [table, types] : rows.types) {
        extraCache_.emplace(std::make_pair(schema, table), std::move(rows.extras[table]));
        typeCache_.emplace(std::make_pair(schema, table), std::move(types));
    }
}

void Connection::cacheSchemaTypes(const std::string& schema) {
    SchemaRows rows;
    forEachRow(schemaTypesStatement(schema), [&](const char* const* values, const unsigned long* lengths) {
        rows.take(values, lengths);
    });
    keepSchemaTypes(schema, std::move(rows));
}

const Connection::TimeZones& Connection::timeZones() {
    if (!zones_) readSessionSettings();
    return *zones_;
}

void Connection::setSessionTimeZone(const std::string& zone) {
    zones_.reset();
    execute("SET time_zone = '" + escape(zone) + "'");
}

void Connection::forEachRow(const std::string& statement, const RowHandler& onRow) {
    if (auto stored = takeAhead(statement)) {
        while (MYSQL_ROW row = mysql_fetch_row(stored.get())) onRow(row, mysql_fetch_lengths(stored.get()));
        return;
    }
    MYSQL* h = statementHandle();
    Call call(*this, h);
    countStatement(1, statement.size());
    const auto start = WaitClock::now();
    call.check(mysql_real_query(h, statement.data(), statement.size()) != 0);
    noteAnswerSeconds(std::chrono::duration<double>(WaitClock::now() - start).count());
    std::unique_ptr<MYSQL_RES, ResultCloser> result(mysql_use_result(h));
    call.check(!result);
    // The rest of the result must be read even when onRow throws, or the connection stays
    // out of sync; the result's destructor drains it.
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) onRow(row, mysql_fetch_lengths(result.get()));
    call.check(mysql_errno(h) != 0);
}

std::vector<std::string> Connection::unionStatements(const std::vector<std::string>& selects, const std::string& after) {
    // The statement travels with nothing after it; the room for the packet's framing is
    // already taken off maxStatementBytes.
    const std::size_t limit = maxStatementBytes();
    std::vector<std::string> statements;
    std::string statement;
    const auto close = [&] {
        if (statement.empty()) return;
        statements.push_back(statement + after);
        statement.clear();
    };
    constexpr std::string_view joint = "\r\nUNION ALL\r\n";
    for (const auto& select : selects) {
        const std::string piece = "(" + select + ")";
        if (!statement.empty() && statement.size() + joint.size() + piece.size() + after.size() > limit) close();
        if (!statement.empty()) statement += joint;
        statement += piece;
    }
    close();
    return statements;
}

std::size_t Connection::unionIndex(const char* const* values, const unsigned long* lengths, std::size_t count) {
    const std::size_t at = values[0] ? std::strtoull(std::string(values[0], lengths[0]).c_str(), nullptr, 10) : ~0ull;
    if (at >= count) throw Error("Resposta inesperada do servidor.");
    return at;
}

void Connection::forEachRowOfUnion(const std::vector<std::string>& selects, const TaggedRowHandler& onRow) {
    for (const auto& statement : unionStatements(selects)) {
        forEachRow(statement, [&](const char* const* row, const unsigned long* lengths) {
            onRow(unionIndex(row, lengths, selects.size()), row, lengths);
        });
    }
}

void forEachRowTogether(const std::vector<Asked>& asked) {
    // Streams end in the reverse order of their start, also when a handler throws.
    struct Open {
        std::vector<std::unique_ptr<Stream>> streams;
        ~Open() {
            while (!streams.empty()) streams.pop_back();
        }
    } open;
    for (const auto& one : asked) {
        open.streams.push_back(std::make_unique<Stream>(*one.connection, one.statement, Stream::Sent::Only));
    }
    for (std::size_t i = 0; i < asked.size(); ++i) {
        while (open.streams[i]->next()) asked[i].onRow(*open.streams[i]);
    }
}

void forEachRowOfUnions(const std::vector<UnionAsked>& asked) {
    std::vector<std::vector<std::string>> statements;
    std::size_t rounds = 0;
    for (const auto& one : asked) {
        statements.push_back(one.connection->unionStatements(one.selects, one.after));
        rounds = std::max(rounds, statements.back().size());
    }
    for (std::size_t round = 0; round < rounds; ++round) {
        std::vector<Asked> together;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            if (round >= statements[i].size()) continue;
            const UnionAsked* one = &asked[i];
            together.push_back({one->connection, statements[i][round], [one](const Stream& row) {
                                    one->onRow(Connection::unionIndex(row.values(), row.lengths(), one->selects.size()),
                                               row.values(), row.lengths());
                                }});
        }
        forEachRowTogether(together);
    }
}

std::string Connection::sessionStatement() {
    // The zones: local times in January and July of a past year and a recent one tell apart
    // zones that share a name but not their rules (the hosts behind two SYSTEMs, zone
    // tables of different ages), written as numbers (YYYYMMDDhhmmss, which every server
    // family takes) and without spaces, so that the statement fits, with the others a pass
    // asks first, in the least packet a server takes (askAhead).
    return "SELECT @@global.time_zone,@@session.time_zone,@@system_time_zone,"
           "CONCAT_WS(' ',UNIX_TIMESTAMP(20010115120000),UNIX_TIMESTAMP(20010715120000),"
           "UNIX_TIMESTAMP(20240115120000),UNIX_TIMESTAMP(20240715120000)),"
           "@@character_set_connection,@@character_set_results,@@max_allowed_packet,@@wait_timeout";
}

void Connection::takeSession(const char* const* values, const unsigned long* lengths) {
    const auto text = [&](int i) { return values[i] ? std::string(values[i], lengths[i]) : std::string(); };
    zones_ = TimeZones{text(0), text(1), text(2), text(3)};
    utf8mb4_ = text(4) == "utf8mb4" && text(5) == "utf8mb4" ? 1 : 0;
    const std::uint64_t packet = values[6] ? std::strtoull(text(6).c_str(), nullptr, 10) : 0;
    // The server counts the command byte in the packet; the rest of the room is for safety.
    constexpr std::uint64_t kRoom = 1024;
    maxStatement_ = static_cast<std::size_t>(packet > 2 * kRoom ? packet - kRoom : std::max<std::uint64_t>(packet / 2, 512));
    waitTimeout_ = values[7] ? static_cast<unsigned>(std::strtoul(text(7).c_str(), nullptr, 10)) : 0;
    raiseIdleLimit_ = waitTimeout_ != 0 && waitTimeout_ < kServersIdleLimit;
}

void Connection::readSessionSettings() {
    // forEachRow times the answer.
    forEachRow(sessionStatement(), [&](const char* const* values, const unsigned long* lengths) {
        takeSession(values, lengths);
    });
}

void readTogether(const std::vector<Connection*>& connections, const std::vector<std::string>& schemas) {
    std::vector<Asked> asked;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection* connection = connections[i];
        if (!connection->sessionRead()) {
            // The stream times its answer.
            asked.push_back({connection, Connection::sessionStatement(), [connection](const Stream& row) {
                                 if (row.width() >= 8) connection->takeSession(row.values(), row.lengths());
                             }});
        }
    }
    forEachRowTogether(asked);
    asked.clear();
    std::vector<std::shared_ptr<Connection::SchemaRows>> read;
    for (std::size_t i = 0; i < connections.size() && i < schemas.size(); ++i) {
        Connection* connection = connections[i];
        if (connection->typedSchemas_.count(schemas[i])) continue;
        auto rows = std::make_shared<Connection::SchemaRows>();
        read.push_back(rows);
        asked.push_back({connection, connection->schemaTypesStatement(schemas[i]), [rows](const Stream& row) {
                             if (row.width() >= 5) rows->take(row.values(), row.lengths());
                         }});
    }
    forEachRowTogether(asked);
    std::size_t r = 0;
    for (std::size_t i = 0; i < connections.size() && i < schemas.size(); ++i) {
        if (connections[i]->typedSchemas_.count(schemas[i])) continue;
        connections[i]->typedSchemas_.insert(schemas[i]);
        connections[i]->keepSchemaTypes(schemas[i], std::move(*read[r++]));
    }
}

std::vector<std::string> Connection::togetherStatements(const std::string& schema) {
    std::vector<std::string> statements;
    if (!sessionRead()) statements.push_back(sessionStatement());
    if (!typedSchemas_.count(schema)) statements.push_back(schemaTypesStatement(schema));
    return statements;
}

namespace {

// The least max_allowed_packet any server takes: a batch sent before the server's own is
// known stays within it, less the command byte.
constexpr std::size_t kLeastPacket = 1024 - 1;

} // namespace

void askAhead(const std::vector<Ahead>& asked) {
    struct Sent {
        Connection* connection;
        std::vector<std::string> statements;
        bool autocommit;
        bool raise;
        WaitClock::time_point at;
    };
    std::vector<Sent> sent;
    CallsUnderWay calls;
    std::exception_ptr failure;
    // A statement the server refuses is left for its turn; a link that breaks, or a
    // connection closed meanwhile, fails the batch. Every answer is read either way, or the
    // connection would be out of sync.
    const auto failed = [](Call& call, bool failedHere) {
        if (call.abandoned() || (failedHere && isClientError(mysql_errno(call.handle())))) call.check(true);
        return failedHere;
    };
    const auto readAnswers = [&] {
        std::vector<bool> answering(calls.open.size(), false);
        // The first answers first, on every connection: the time each takes is its round trip.
        for (std::size_t i = 0; i < calls.open.size(); ++i) {
            try {
                answering[i] = !failed(*calls.open[i], mysql_read_query_result(calls.open[i]->handle()) != 0);
                sent[i].connection->noteAnswerSeconds(std::chrono::duration<double>(WaitClock::now() - sent[i].at).count());
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        for (std::size_t i = 0; i < calls.open.size(); ++i) {
            if (!answering[i]) continue;
            Call& call = *calls.open[i];
            Sent& one = sent[i];
            MYSQL* h = call.handle();
            try {
                std::size_t next = 0;
                int settings = (one.autocommit ? 1 : 0) + (one.raise ? 1 : 0);
                for (bool first = true;; first = false) {
                    if (settings > 0) {
                        if (first && one.autocommit) one.connection->autocommitOff_ = true;
                        else one.connection->waitTimeout_ = kServersIdleLimit;
                        --settings;
                    } else {
                        std::unique_ptr<MYSQL_RES, ResultCloser> stored(mysql_store_result(h));
                        if (failed(call, !stored && mysql_errno(h) != 0)) break;
                        // A statement without rows has nothing to keep.
                        if (stored) one.connection->ahead_.emplace_back(one.statements[next], std::move(stored));
                        ++next;
                    }
                    const int more = mysql_next_result(h);
                    if (more < 0 || failed(call, more > 0)) break;
                }
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
    };
    for (const auto& one : asked) {
        Connection& connection = *one.connection;
        connection.ahead_.clear();
        MYSQL* h = nullptr;
        try {
            h = connection.handle();
            Sent batch{&connection, {}, !connection.autocommitOff_, connection.raiseIdleLimit_, {}};
            connection.raiseIdleLimit_ = false;
            const std::size_t limit = connection.maxStatement_ != 0 ? connection.maxStatement_ : kLeastPacket;
            std::string text = batch.autocommit ? "SET autocommit=0" : "";
            if (batch.raise) text += std::string(text.empty() ? "" : ";") + kRaiseIdleLimit;
            for (const auto& statement : one.statements) {
                // Kept under its whole text, sent without the line ends a Query's text ends in.
                std::string_view sent = statement;
                while (!sent.empty() && (sent.back() == '\n' || sent.back() == '\r')) sent.remove_suffix(1);
                const std::size_t joint = text.empty() ? 0 : 1;
                if (text.size() + joint + sent.size() > limit) break;
                if (joint != 0) text += ';';
                text += sent;
                batch.statements.push_back(statement);
            }
            if (text.empty()) continue;
            calls.open.push_back(std::make_unique<Call>(connection, h));
            // One batch of statements is one command sent, as for openTogether.
            connection.countStatement(batch.statements.size() + (batch.autocommit ? 1 : 0) + (batch.raise ? 1 : 0),
                                      text.size());
            batch.at = WaitClock::now();
            sent.push_back(std::move(batch));
            calls.open.back()->check(mysql_send_query(h, text.data(), text.size()) != 0);
        } catch (...) {
            // What was sent before is answered first, as it would have been.
            const std::exception_ptr here = std::current_exception();
            if (h && !calls.open.empty() && calls.open.back()->handle() == h) {
                calls.open.pop_back();
                sent.pop_back();
            }
            readAnswers();
            std::rethrow_exception(failure ? failure : here);
        }
    }
    readAnswers();
    if (failure) std::rethrow_exception(failure);
}

std::vector<std::exception_ptr> executeTogether(const std::vector<Connection*>& connections,
                                                const std::string& statement) {
    std::vector<std::exception_ptr> failures(connections.size());
    CallsUnderWay calls;
    std::vector<std::size_t> sentFor;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection& connection = *connections[i];
        connection.ahead_.clear();
        ++connection.generation_;
        if (!connection.connected() || !connection.autocommitOff_) continue;
        try {
            MYSQL* h = connection.handle();
            calls.open.push_back(std::make_unique<Call>(connection, h));
            sentFor.push_back(i);
            connection.countStatement(1, statement.size());
            calls.open.back()->check(mysql_send_query(h, statement.data(), statement.size()) != 0);
        } catch (...) {
            failures[i] = std::current_exception();
            if (!sentFor.empty() && sentFor.back() == i) {
                calls.open.pop_back();
                sentFor.pop_back();
            }
        }
    }
    for (std::size_t k = 0; k < calls.open.size(); ++k) {
        Call& call = *calls.open[k];
        MYSQL* h = call.handle();
        try {
            call.check(mysql_read_query_result(h) != 0);
            if (MYSQL_RES* result = mysql_store_result(h)) mysql_free_result(result);
            else call.check(mysql_field_count(h) != 0 || mysql_errno(h) != 0);
        } catch (...) {
            failures[sentFor[k]] = std::current_exception();
        }
    }
    return failures;
}

bool Connection::speaksUtf8mb4() {
    if (utf8mb4_ < 0) readSessionSettings();
    return utf8mb4_ == 1;
}

std::size_t Connection::maxStatementBytes() {
    if (maxStatement_ == 0) readSessionSettings();
    return maxStatement_;
}

std::string Connection::escape(std::string_view text) {
    MYSQL* h = handle();
    std::string out(text.size() * 2 + 1, '\0');
    const unsigned long length = mysql_real_escape_string(h, out.data(), text.data(), text.size());
    out.resize(length);
    return out;
}

std::int32_t parsePort(std::string_view text, std::int32_t fallback) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string_view rest = text.substr(i);
    if (rest.empty()) return fallback;

    std::size_t hexStart = 0;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') hexStart = 1;
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) hexStart = 2;

    if (hexStart != 0) {
        std::string_view digits = rest.substr(hexStart);
        if (digits.empty() || digits.size() > 8) return fallback;
        std::uint32_t value = 0;
        for (char c : digits) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return fallback;
            const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
            value = value * 16 + static_cast<std::uint32_t>(d);
        }
        // Eight digits wrap into the sign bit, as a 32-bit register would.
        const auto wrapped = static_cast<std::int32_t>(value);
        return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(wrapped)) : wrapped;
    }

    std::int64_t value = 0;
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    for (char c : rest) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + (c - '0');
        if (value > limit) return fallback;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string quoteName(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '`';
    for (char c : name) {
        if (c == '`') out += '`';
        out += c;
    }
    out += '`';
    return out;
}

} // namespace db
