#pragma once

// A connection to one MySQL/MariaDB server over the client library's C API.
//
// Threading: a Connection and the Queries bound to it belong to one thread; nothing here
// locks. Handlers may run re-entrantly on that thread (a button clicked while a scan
// processes events, or while a statement waits for its server and the wait handler
// processes them), so Disconnect() closes every open Query first and a closed Query
// refuses further use instead of reading freed results. A Disconnect() that arrives while
// a call of this connection waits makes that call fail at once; its handle is closed when
// the call has unwound.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/Error.h"

struct st_mysql;
struct st_mysql_res;

namespace db {

class Query;
class Stream;
struct Ahead;

struct MysqlCloser {
    void operator()(st_mysql* handle) const;
};

struct ResultCloser {
    void operator()(st_mysql_res* result) const;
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

    // The client library also reads the [client] and [conferencia] groups of the usual
    // option files (TLS, time-outs, ...), or of optionFile alone when it is set. A setting
    // held above wins over the files; an empty host, user or database is left to them.
    bool readOptionFiles = true;
    std::string optionFile;
    // When set, the password is the option files' (or none) instead of the one above.
    bool passwordFromOptionFiles = false;
    // When set, the protocol's compression (zlib, which every server the tool speaks to
    // offers; with one that does not, the link stays uncompressed): a slow line carries about
    // half the bytes, while on the same machine, or wherever the link carries more than zlib
    // packs, the zlib work costs more than it saves. The option files' compress=1 turns it on
    // too.
    bool compress = false;

    // A server that has not answered a connect within this many seconds is given up.
    unsigned connectTimeoutSeconds = 10;
    // A server that has sent nothing, or taken nothing, for this long while a statement
    // runs is given up. A server that is answering streams without pause, and the tool's
    // statements are scans and key lookups that start returning rows at once.
    unsigned readWriteTimeoutSeconds = 60;

    // Does nothing when open. Opens with the settings above (no character-set statement),
    // taking several statements in one (each built here from quoted names and escaped
    // texts only), so that askAhead() can send a batch in one round trip. Auto-commit is
    // switched off before the first statement this connection sends, in the same round trip
    // as that statement where askAhead() sends it.
    void connect();
    // Does nothing when closed. Closes every open Query of this connection first.
    void disconnect();
    bool connected() const { return handle_ != nullptr; }

    // The open handle; connects first when closed.
    st_mysql* handle();

    // Runs one statement; throws "SQL Error: ..." on failure. Connects first when closed.
    void execute(const std::string& statement);

    // The declared column types (as SHOW COLUMNS reports them, e.g. "int(11) unsigned")
    // of schema.table, by column name; asked of the server for the whole schema at once,
    // and for a table the schema did not list then on its own, and kept until this
    // connection closes.
    const std::map<std::string, std::string>& declaredTypes(const std::string& schema,
                                                            const std::string& table);
    // What the server says of the same columns beside their types (information_schema's
    // EXTRA: "auto_increment", "VIRTUAL GENERATED", "INVISIBLE", ...), by column name,
    // read and kept with declaredTypes.
    const std::map<std::string, std::string>& declaredExtras(const std::string& schema,
                                                             const std::string& table);

    // Text escaped for a string literal as the server on this connection reads it back
    // (connection character set, NO_BACKSLASH_ESCAPES). Connects first when closed.
    std::string escape(std::string_view text);

    // For statements over information_schema, whose WHERE clause matches schema names
    // without regard to letter case: a select-list expression that is 1 exactly on the rows
    // of schema itself, byte for byte, and 0 on the others (one byte per row where the name
    // would take dozens); isOwnSchema tells them apart.
    std::string ownSchema(const std::string& schema) {
        return "CAST(`TABLE_SCHEMA` AS BINARY) = '" + escape(schema) + "'";
    }
    static bool isOwnSchema(const char* value, unsigned long length) {
        return value && length == 1 && value[0] == '1';
    }

    // Runs statement and hands each row to onRow as it arrives, without buffering the
    // result (values[i] is null for NULL). Throws "SQL Error: ..." on failure, and the
    // closed-dataset error when the connection is closed meanwhile (by a handler that the
    // wait handler ran).
    using RowHandler = std::function<void(const char* const* values, const unsigned long* lengths)>;
    void forEachRow(const std::string& statement, const RowHandler& onRow);
    // The rows of many SELECTs, each of which gives its own index in selects as its first
    // column, asked as few UNION ALL statements as fit in what the server takes
    // (maxStatementBytes); onRow gets that index with each row. Throws on an index out of
    // range.
    using TaggedRowHandler = std::function<void(std::size_t index, const char* const* values, const unsigned long* lengths)>;
    void forEachRowOfUnion(const std::vector<std::string>& selects, const TaggedRowHandler& onRow);
    // The statements forEachRowOfUnion sends for selects, each ending in after (an ORDER BY
    // of the whole statement, say).
    std::vector<std::string> unionStatements(const std::vector<std::string>& selects, const std::string& after = "");
    // The index a row of such a statement gives; throws on one out of range.
    static std::size_t unionIndex(const char* const* values, const unsigned long* lengths, std::size_t count);

    // The statements readTogether() would send this connection now for schema: the session's
    // settings where not known yet, and schema's declared types where not read yet.
    std::vector<std::string> togetherStatements(const std::string& schema);

    // Whether the session both reads literals and returns text in utf8mb4, so that any
    // stored text travels both ways without loss. Asked once per connection.
    bool speaksUtf8mb4();

    // The time zones that decide how this server writes and reads TIMESTAMP texts: the one
    // a new session starts in (what a client applying a script gets), this session's, and
    // the host's that "SYSTEM" stands for; with the epoch seconds of a few local times in
    // this session's zone, which tell apart zones whose names agree but whose rules do not.
    // Asked once per connection and again after setSessionTimeZone().
    struct TimeZones {
        std::string global;
        std::string session;
        std::string system;
        std::string probes;
    };
    const TimeZones& timeZones();
    // Sets this session's zone (an offset such as "+00:00", which every server takes).
    void setSessionTimeZone(const std::string& zone);
    // The longest statement this server takes (its max_allowed_packet, less room for the
    // packet's own framing): a longer one ends the link ("Server has gone away"), so
    // statements built from many rows are cut to fit. Asked once per connection, in the
    // same statement as speaksUtf8mb4().
    std::size_t maxStatementBytes();
    // How long the server lets this session sit idle between statements before it drops it
    // (its wait_timeout, which hosted servers often set to a few seconds); 0 until asked,
    // in the same statement as maxStatementBytes(). Where it is below the servers' default
    // of eight hours, the session's own limit is raised to that with the next statement
    // sent: one side waits on the other's long scans while it holds its snapshot.
    unsigned waitTimeoutSeconds() const { return waitTimeout_; }

    // The shortest time a statement of this connection took to begin to come back, of those
    // timed (the first of a batch askAhead sends, and every statement read by forEachRow or
    // as a Stream: the session's settings, EXPLAINs, MIN/MAX, ...): once the server has
    // answered one that costs it nothing, the link's round trip, about. Unknown until the
    // first is timed.
    std::optional<double> roundTripSeconds() const { return roundTrip_; }
    void noteAnswerSeconds(double seconds) {
        if (!roundTrip_ || seconds < *roundTrip_) roundTrip_ = seconds;
    }
    // The most bytes per second an answer large enough to tell came in at, from its
    // statement's sending to its last row, less a round trip: about what the link carries
    // (less where the server was slower to produce it, or another server's answer was read
    // first). Unknown until such an answer was read as a Stream.
    std::optional<double> bytesPerSecond() const { return bytesPerSecond_; }
    void noteTransfer(std::uint64_t bytes, double seconds);
    // Statements sent since this object was created (a batch sent as one counts once); for
    // measurements.
    std::uint64_t statementCount() const { return statements_; }
    // Counts one command sent, holding statements statements of bytes bytes of text in all.
    void countStatement(std::uint64_t statements, std::uint64_t bytes) {
        ++statements_;
        statementTexts_ += statements;
        statementBytes_ += bytes;
    }
    // The statements those commands held (a batch of five counts five), and the bytes of
    // their texts as sent: for the run's trace.
    std::uint64_t statementTexts() const { return statementTexts_; }
    std::uint64_t statementBytes() const { return statementBytes_; }
    // The bytes the client library has read from the link to the server since this object
    // was created: every packet as it crossed (results, their headers, the answers to the
    // handshake and to every command), over all the connects it made.
    std::uint64_t bytesRead() const;
    // Changes whenever what this connection reads may stop being one snapshot: on every
    // connect and on every statement sent through execute() (ROLLBACK, COMMIT, ...).
    std::uint64_t readGeneration() const { return generation_; }


    // Whether the link to the server broke (lost, gone away) since the last connect: every
    // further statement would fail.
    bool lost() const { return lost_; }

    // Drops what askAhead() read and no call has taken yet.
    void dropAhead() { ahead_.clear(); }

    // Whether a library call of this connection is under way (waiting for the server), so
    // that nothing else can use it until that call returns.
    bool busy() const { return busy_ != nullptr && !abandoned_; }

private:
    friend class Query;
    friend class Call;
    friend void openTogether(Connection& connection, const std::vector<Query*>& queries);
    friend void openSideBySide(const std::vector<Query*>& queries);
    friend void readTogether(const std::vector<Connection*>& connections, const std::vector<std::string>& schemas);
    friend void askAhead(const std::vector<Ahead>& asked);
    friend std::vector<std::exception_ptr> executeTogether(const std::vector<Connection*>& connections,
                                                           const std::string& statement);
    friend class Stream;
    // The open handle, connected, with auto-commit off: for every call that sends a statement.
    st_mysql* statementHandle();
    // The result askAhead() read for exactly this statement text, taken; null when none.
    std::unique_ptr<st_mysql_res, ResultCloser> takeAhead(const std::string& statement);
    std::vector<std::pair<std::string, std::unique_ptr<st_mysql_res, ResultCloser>>> ahead_;
    bool autocommitOff_ = false;
    void attach(Query* query) { queries_.insert(query); }
    void detach(Query* query) { queries_.erase(query); }

    std::unique_ptr<st_mysql, MysqlCloser> handle_;
    // The handle a library call is using right now, and whether a Disconnect() has
    // abandoned it meanwhile; abandoned handles wait in retired_ until the call unwinds.
    st_mysql* busy_ = nullptr;
    bool abandoned_ = false;
    std::vector<std::unique_ptr<st_mysql, MysqlCloser>> retired_;
    std::set<Query*> queries_;
    void cacheSchemaTypes(const std::string& schema);
    // The declared types and extras of a schema's tables, as read from information_schema.
    struct SchemaRows {
        std::map<std::string, std::map<std::string, std::string>> types;
        std::map<std::string, std::map<std::string, std::string>> extras;
        void take(const char* const* values, const unsigned long* lengths);
    };
    std::string schemaTypesStatement(const std::string& schema);
    void keepSchemaTypes(const std::string& schema, SchemaRows rows);
    std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> typeCache_;
    std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> extraCache_;
    std::optional<TimeZones> zones_;
    std::set<std::string> typedSchemas_;
    std::uint64_t statements_ = 0;
    std::uint64_t statementTexts_ = 0;
    std::uint64_t statementBytes_ = 0;
    // What the handles closed before the current one had read.
    std::uint64_t bytesReadBefore_ = 0;
    // What the session's settings and zones say, read together once per connection (and
    // the zones again after setSessionTimeZone).
    static std::string sessionStatement();
    bool sessionRead() const { return zones_ && utf8mb4_ >= 0 && maxStatement_ != 0; }
    void takeSession(const char* const* values, const unsigned long* lengths);
    void readSessionSettings();
    int utf8mb4_ = -1; // unknown until asked
    std::optional<double> roundTrip_;
    std::optional<double> bytesPerSecond_;
    std::size_t maxStatement_ = 0;
    unsigned waitTimeout_ = 0;
    bool raiseIdleLimit_ = false;
    void raiseIdleLimit(st_mysql* handle);
    bool multiStatements_ = false;
    std::uint64_t generation_ = 0;
    bool lost_ = false;
};

class Stream;

// One statement for each of several connections, all sent before any answer is read, so
// that the servers work on them at the same time; then each answer's rows to its handler
// (as the stream's current row), one connection after the other. The connections must
// differ.
struct Asked {
    Connection* connection = nullptr;
    std::string statement;
    std::function<void(const Stream& row)> onRow;
};
void forEachRowTogether(const std::vector<Asked>& asked);

// What a comparison asks of every connection first, asked of all at once where not known
// yet: the session's zones and settings (timeZones, speaksUtf8mb4, maxStatementBytes), and
// the declared types of schemas[i] on connections[i] (declaredTypes).
void readTogether(const std::vector<Connection*>& connections, const std::vector<std::string>& schemas);

// Statements a step is about to send, sent ahead to their connections, each connection's
// in one round trip (all connections' sent before any answer is read), their results kept
// on the connection for the calls that then send the same texts (Query, Stream, forEachRow
// take them instead of asking the server). A connection whose auto-commit is still on gets
// it switched off first in the same trip. The statements past what the server is sure to
// take in one packet, and from a failed one on, are not sent: they go when their turn
// comes and fail there as they would have; a link that breaks fails here, as the first of
// them would. Whatever is not taken is dropped on the next execute() or disconnect().
struct Ahead {
    Connection* connection = nullptr;
    std::vector<std::string> statements;
};
void askAhead(const std::vector<Ahead>& asked);

// statement (a ROLLBACK, say) sent to every connection before any answer is read; what
// each failed with, per connection, null where it did not. A connection that has sent
// nothing since it connected holds no transaction, and is sent nothing.
std::vector<std::exception_ptr> executeTogether(const std::vector<Connection*>& connections,
                                                const std::string& statement);

// SELECTs for several connections, each list asked of its connection as forEachRowOfUnion
// asks it, but every connection's statement sent before any answer is read, so that the
// servers work on them at the same time; the answers are then read one connection after
// the other. The connections must differ.
struct UnionAsked {
    Connection* connection = nullptr;
    std::vector<std::string> selects;
    std::string after;
    Connection::TaggedRowHandler onRow;
};
void forEachRowOfUnions(const std::vector<UnionAsked>& asked);

// Called on the waiting thread at least every 25 ms while any connection waits for its
// server (connecting, sending a statement, waiting for or reading a result), so that a
// window can repaint and take clicks meanwhile. The handler may close the connection that
// waits: its call then fails at once. Empty by default.
void setWaitHandler(std::function<void()> handler);

// "Cannot perform this operation on a closed dataset": a query or call whose connection was
// closed under it.
extern const char* const kClosedMessage;

// Port text as the window's boxes read it: leading spaces, at most one sign, then decimal
// digits that fit a signed 32-bit integer or up to eight hex digits after "$", "x", "X",
// "0x" or "0X" (eight digits may wrap negative). Anything else gives fallback.
std::int32_t parsePort(std::string_view text, std::int32_t fallback = 3306);

// Name in backticks with inner backticks doubled.
std::string quoteName(std::string_view name);

} // namespace db
