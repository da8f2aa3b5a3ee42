#pragma once

// A read-only query bound to one Connection. Open() runs the statement and buffers its
// whole result on the client; First/Next/EOF walk it in the server's order.
//
// A Field is a view of one column of the current row. It points into the buffered
// result, so it is valid only until the cursor moves or the query closes; never keep one
// across anything that can process window events (the connection may be closed there).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/Connection.h"

struct st_mysql_res;

namespace db {

enum class FieldKind {
    ftString,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftFloat,
    ftDate,
    ftTime,
    ftDateTime,
    ftMemo,
    ftBoolean,
    ftBytes,
    ftBlob,
};

// "ftString", "ftBoolean", ...
const char* fieldKindName(FieldKind kind);

// How a numeric column stores its value: decides what "the same value" means for a literal.
enum class Storage { Other, Decimal, Double, Single };

// Text in lower case (ASCII letters only: names and type texts compare that way).
std::string lowered(std::string_view text);

// What a map by column name (Connection::declaredTypes, declaredExtras) holds for column,
// whose name the server compares without regard to letter case; null where it has none.
const std::string* declaredTypeOf(const std::map<std::string, std::string>& types, const std::string& column);
// The type's name without size, attributes or values, in lower case: "int(11) unsigned"
// and "INT" give "int", "enum('a','b')" gives "enum".
std::string declaredBaseType(std::string_view declaredType);
// Whether a declared type is an integer padded with zeros (ZEROFILL).
bool isZeroFilledInteger(std::string_view declaredType);

// The kind a declared column type reads as; throws "Unknown MySQL data type!".
FieldKind kindOfDeclaredType(std::string_view declaredType);
Storage storageOfDeclaredType(std::string_view declaredType);

// What a column's EXTRA text (information_schema.COLUMNS, SHOW COLUMNS) says of it: a
// generated column ("VIRTUAL GENERATED", "STORED GENERATED"; MariaDB before 10.2 "VIRTUAL",
// "PERSISTENT"), whose value the server computes and no INSERT may give; an invisible one
// (MariaDB 10.3+, MySQL 8.0.23+), which SELECT * leaves out. MySQL 8.0's
// "DEFAULT_GENERATED" marks a default, not a generated column.
bool isGeneratedColumn(std::string_view extra);
bool isInvisibleColumn(std::string_view extra);

struct Column {
    std::string name;
    FieldKind kind = FieldKind::ftString;
    Storage storage = Storage::Other;
    int exactIndex = -1; // result column holding this column's exact value, if any
    bool generated = false;
    // An integer column the server pads with zeros (ZEROFILL): its text is not the plain
    // digits of its value.
    bool zeroFilled = false;
};

// An integer's decimal digits, with a leading "-" when negative, from the server's text of
// it, which a ZEROFILL column pads with zeros ("00000004" gives "4").
std::string plainIntegerText(std::string_view text);

class Field {
public:
    Field(const Column& column, const char* data, std::size_t length)
        : column_(&column), data_(data), length_(length) {}

    const std::string& name() const { return column_->name; }
    FieldKind kind() const { return column_->kind; }
    Storage storage() const { return column_->storage; }
    bool generated() const { return column_->generated; }
    bool isNull() const { return data_ == nullptr; }
    // The value's bytes exactly as the server sent them; empty for NULL.
    std::string_view bytes() const { return isNull() ? std::string_view() : std::string_view(data_, length_); }
    std::string text() const { return std::string(bytes()); }
    // The value's plain text, which a lookup compares it by: an integer's decimal digits
    // (no ZEROFILL padding), any other value as the server sent it, NULL as empty.
    std::string plainText() const { return column_->zeroFilled ? plainIntegerText(bytes()) : text(); }

private:
    const Column* column_;
    const char* data_;
    std::size_t length_;
};

class Query {
public:
    explicit Query(Connection* connection = nullptr);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Binding to another connection closes the query; to the same one changes nothing.
    void setConnection(Connection* connection);
    Connection* connection() const { return connection_; }

    // Changing the statement closes the query.
    void setSql(std::vector<std::string> lines);
    void addLine(std::string line);
    void clearSql();
    const std::vector<std::string>& sql() const { return lines_; }
    // The lines, each followed by CR LF: the text sent to the server.
    std::string statementText() const;

    // The statement's last names.size() result columns carry the exact values of the named
    // columns: they replace those columns' bytes and are left out of the field walk.
    void setExactValueColumns(std::vector<std::string> names);

    // Runs the statement (connecting first when the connection is closed) and buffers the
    // whole result. Throws "SQL Error: ..." on failure.
    void open();
    void close();
    bool active() const { return active_; }

    void first();
    void next();
    bool eof() const;
    std::uint64_t recordCount() const;

    int fieldCount() const;
    Field field(int index) const;
    // Throws "Field '<name>' not found" when the result has no such column.
    Field fieldByName(std::string_view name) const;
    bool hasField(std::string_view name) const;
    // The column's position for field(); throws "Field '<name>' not found".
    int fieldIndex(std::string_view name) const;
    const std::vector<Column>& columns() const;

    // Moves to the first row whose column equals text byte for byte (a NULL never
    // matches); returns whether one was found. The cursor stays put when none is.
    bool locate(std::string_view column, std::string_view text);

private:
    friend class Connection;
    friend void openTogether(Connection& connection, const std::vector<Query*>& queries);
    friend void openSideBySide(const std::vector<Query*>& queries);
    // Takes result as this query's, reading the kinds of its columns.
    void adopt(Connection& connection, std::unique_ptr<st_mysql_res, ResultCloser> result);
    void requireActive() const;
    void fetchCurrent();
    int indexOf(std::string_view name) const;

    Connection* connection_ = nullptr;
    std::vector<std::string> lines_;
    std::vector<std::string> exactNames_;
    std::unique_ptr<st_mysql_res, ResultCloser> result_;
    std::vector<Column> columns_;
    std::unordered_map<std::string, int> byName_;
    bool active_ = false;
    std::uint64_t rowCount_ = 0;
    std::uint64_t position_ = 0;
    char** row_ = nullptr;
    unsigned long* lengths_ = nullptr;
};

// Opens every query, all bound to connection, as one batch of statements: one round trip
// instead of one per query, or a few where their text together is longer than the server
// takes in one statement (Connection::maxStatementBytes). Throws "SQL Error: ..." when any statement fails; queries are
// then left closed or open, and the caller should not rely on either.
void openTogether(Connection& connection, const std::vector<Query*>& queries);

// Opens queries bound to different connections, each statement sent before any answer is
// read, so that the servers work at the same time. Fails as opening them one after the
// other would: with the first query's error where it fails, the next one's otherwise.
void openSideBySide(const std::vector<Query*>& queries);

} // namespace db
