/*
 * Holds the classifiers that turn a MySQL column's declared type or protocol field into a
 * FieldKind, and the Query cursor that runs a statement and walks its buffered rows. A query's
 * lines become one statement text, and openTogether() or openSideBySide() gets its result, either
 * one read ahead or one fresh from the server. Both then hand that result to adopt(), which works
 * out the columns, stores the result and stands on the first row. The open functions close a query
 * before anything is sent, so one that fails to open stays closed. The cursor members shadow the
 * client library's own row cursor, and the two must move together.
 */
#include "db/Query.h"

#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "db/Call.h"

namespace db {

namespace {

// Expects lower-case text. The leading space makes it match the attribute in "int(11) unsigned".
bool isUnsigned(const std::string& type) { return type.find(" unsigned") != std::string::npos; }

// decimal(p,s): the precision p, or -1 when the text has none.
int decimalPrecision(const std::string& type) {
    // "decimal(10,0)" gives 10: digits are read from after the bracket up to the first non-digit.
    // Plain "decimal" has no bracket and gives -1.
    const auto open = type.find('(');
    if (open == std::string::npos) return -1;
    int p = 0;
    std::size_t i = open + 1;
    if (i >= type.size() || !std::isdigit(static_cast<unsigned char>(type[i]))) return -1;
    while (i < type.size() && std::isdigit(static_cast<unsigned char>(type[i]))) p = p * 10 + (type[i++] - '0');
    return p;
}

bool endsWith(const std::string& text, std::string_view suffix) {
    // The size test must come first, because the subtraction would wrap around for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Kind of a computed column (no table behind it), from what the protocol says.
Column columnFromProtocol(const MYSQL_FIELD& field) {
    Column column;
    column.name.assign(field.name, field.name_length);
    // Unsigned columns move up one kind where their range outgrows the signed one: SMALLINT
    // UNSIGNED reaches 65535, too much for 16 signed bits, and INT UNSIGNED reaches 4294967295,
    // too much for 32. TINYINT and MEDIUMINT fit their kind either way, so they ignore the flag.
    const bool isUnsignedField = (field.flags & UNSIGNED_FLAG) != 0;
    switch (field.type) {
    case MYSQL_TYPE_TINY: column.kind = FieldKind::ftSmallint; break;
    case MYSQL_TYPE_SHORT: column.kind = isUnsignedField ? FieldKind::ftInteger : FieldKind::ftSmallint; break;
    case MYSQL_TYPE_YEAR: column.kind = FieldKind::ftSmallint; break;
    case MYSQL_TYPE_INT24: column.kind = FieldKind::ftInteger; break;
    case MYSQL_TYPE_LONG: column.kind = isUnsignedField ? FieldKind::ftLargeint : FieldKind::ftInteger; break;
    case MYSQL_TYPE_LONGLONG: column.kind = FieldKind::ftLargeint; break;
    case MYSQL_TYPE_FLOAT: column.kind = FieldKind::ftFloat; column.storage = Storage::Single; break;
    case MYSQL_TYPE_DOUBLE: column.kind = FieldKind::ftFloat; column.storage = Storage::Double; break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        // Without decimals the value is a whole number and is treated as a large integer, as for
        // SUM() over an integer column. The storage still records that it came as a decimal.
        column.kind = field.decimals == 0 ? FieldKind::ftLargeint : FieldKind::ftFloat;
        column.storage = Storage::Decimal;
        break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: column.kind = FieldKind::ftDate; break;
    case MYSQL_TYPE_TIME: column.kind = FieldKind::ftTime; break;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: column.kind = FieldKind::ftDateTime; break;
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY: column.kind = FieldKind::ftBlob; break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
        // 63 is the binary character set: a blob; anything else is a text.
        column.kind = field.charsetnr == 63 ? FieldKind::ftBlob : FieldKind::ftMemo;
        break;
    default:
        // A bare NULL in a select list also carries the binary character set, so its type is
        // excluded here and it becomes a string instead of bytes.
        column.kind = (field.charsetnr == 63 && field.type != MYSQL_TYPE_NULL) ? FieldKind::ftBytes : FieldKind::ftString;
        break;
    }
    // YEAR is left out on purpose, for the reason given at isZeroFilledInteger().
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG: column.zeroFilled = (field.flags & ZEROFILL_FLAG) != 0; break;
    default: break;
    }
    return column;
}

} // namespace

// Whether a declared type is an integer padded with zeros. YEAR is left as the server
// writes it: its four digits are its value, and a plain "0" would read back as 2000.
bool isZeroFilledInteger(std::string_view declaredType) {
    const std::string type = lowered(declaredType);
    const std::string base = declaredBaseType(type);
    const bool integer = base == "tinyint" || base == "smallint" || base == "mediumint" || base == "int" ||
                         base == "integer" || base == "bigint";
    // The base type has to be tested as well, since an enum may hold the word "zerofill" among its
    // values.
    return integer && type.find("zerofill") != std::string::npos;
}

// Strips the padding of a zero-filled integer but keeps its sign: "00042" gives "42", "-007" gives
// "-7", and "000" gives "0" because the last character is never removed. "-0" loses its sign and
// gives "0"; an empty text stays empty.
std::string plainIntegerText(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    return (negative && text != "0" ? "-" : "") + std::string(text);
}

// Folds byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes above 127 would be where char is signed.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// An exact match wins; only then is the map searched without regard to case, where the first match
// in map order is taken. The pointer refers into types, so it is valid only while that map entry
// lives. Null means no such column.
const std::string* declaredTypeOf(const std::map<std::string, std::string>& types, const std::string& column) {
    if (auto found = types.find(column); found != types.end()) return &found->second;
    const std::string wanted = lowered(column);
    for (const auto& [name, type] : types) {
        if (lowered(name) == wanted) return &type;
    }
    return nullptr;
}

// Cuts at the first bracket or space: "int(11) unsigned" gives "int" and "double unsigned" gives
// "double". With neither present, find_first_of returns npos and the whole text is kept.
std::string declaredBaseType(std::string_view declaredType) {
    const std::string type = lowered(declaredType);
    return type.substr(0, type.find_first_of("( "));
}

const char* fieldKindName(FieldKind kind) {
    // There is no default case, so that a compiler can warn when a new kind lacks its name. The
    // return after the switch serves values outside the enumeration.
    switch (kind) {
    case FieldKind::ftString: return "ftString";
    case FieldKind::ftSmallint: return "ftSmallint";
    case FieldKind::ftInteger: return "ftInteger";
    case FieldKind::ftLargeint: return "ftLargeint";
    case FieldKind::ftFloat: return "ftFloat";
    case FieldKind::ftDate: return "ftDate";
    case FieldKind::ftTime: return "ftTime";
    case FieldKind::ftDateTime: return "ftDateTime";
    case FieldKind::ftMemo: return "ftMemo";
    case FieldKind::ftBoolean: return "ftBoolean";
    case FieldKind::ftBytes: return "ftBytes";
    case FieldKind::ftBlob: return "ftBlob";
    }
    return "ftUnknown";
}

// Maps a declared type to the kind its values are read as, with the same widening of unsigned
// integers as columnFromProtocol(). A type it does not know throws instead of falling back to
// text, so a new server type has to be added here before its columns can be read.
FieldKind kindOfDeclaredType(std::string_view declaredType) {
    const std::string type = lowered(declaredType);
    const std::string base = declaredBaseType(type);
    if (base == "tinyint" || base == "year") return FieldKind::ftSmallint;
    if (base == "smallint") return isUnsigned(type) ? FieldKind::ftInteger : FieldKind::ftSmallint;
    if (base == "mediumint") return FieldKind::ftInteger;
    if (base == "int" || base == "integer") return isUnsigned(type) ? FieldKind::ftLargeint : FieldKind::ftInteger;
    if (base == "bigint") return FieldKind::ftLargeint;
    if (base == "decimal" || base == "numeric") {
        if (!endsWith(type, ",0)")) return FieldKind::ftFloat;
        // Up to nine digits fit a signed 32-bit integer: decimal(9,0) ends at 999999999 and is
        // ftInteger, while decimal(10,0) can reach 9999999999 and needs ftLargeint.
        return decimalPrecision(type) < 10 ? FieldKind::ftInteger : FieldKind::ftLargeint;
    }
    if (base == "float" || base == "double" || base == "real") return FieldKind::ftFloat;
    if (base == "date") return FieldKind::ftDate;
    if (base == "time") return FieldKind::ftTime;
    if (base == "datetime" || base == "timestamp") return FieldKind::ftDateTime;
    if (base == "enum") {
        // The text was lowered above, so enum('Y','N') counts too. Only exactly these two values,
        // in either order, make a boolean; an enum with a third value stays a string.
        if (type == "enum('y','n')" || type == "enum('n','y')") return FieldKind::ftBoolean;
        return FieldKind::ftString;
    }
    if (base == "char" || base == "varchar" || base == "set") return FieldKind::ftString;
    // MySQL declares a JSON column json where MariaDB declares the same column longtext; both
    // send its value as text.
    if (base == "tinytext" || base == "text" || base == "mediumtext" || base == "longtext" || base == "json") {
        return FieldKind::ftMemo;
    }
    if (base == "binary" || base == "varbinary") return FieldKind::ftBytes;
    if (base == "tinyblob" || base == "blob" || base == "mediumblob" || base == "longblob" || base == "bit" ||
        base == "point" || base == "linestring" || base == "polygon" || base == "geometry" ||
        base == "multipoint" || base == "multilinestring" || base == "multipolygon" ||
        base == "geometrycollection") {
        return FieldKind::ftBlob;
    }
    throw Error("Unknown MySQL data type!");
}

namespace {

// Whether extra holds word, upper-cased, as one of its words (separated by spaces or commas).
bool hasExtraWord(std::string_view extra, std::string_view word) {
    std::size_t at = 0;
    while (at < extra.size()) {
        // The last word has no separator after it, so npos is clamped to the length. In "VIRTUAL
        // GENERATED" the words are 0 to 7 and 8 to 17; two separators in a row give an empty word,
        // which matches nothing.
        const std::size_t end = std::min(extra.find_first_of(" ,", at), extra.size());
        if (end - at == word.size()) {
            bool same = true;
            for (std::size_t i = 0; i < word.size(); ++i) {
                same = same && std::toupper(static_cast<unsigned char>(extra[at + i])) == word[i];
            }
            if (same) return true;
        }
        at = end + 1;
    }
    return false;
}

} // namespace

// Looks for the storage word and not for GENERATED. Whole words are compared, so MySQL's
// "DEFAULT_GENERATED", which marks an ordinary column with an expression as its default, does not
// count.
bool isGeneratedColumn(std::string_view extra) {
    return hasExtraWord(extra, "VIRTUAL") || hasExtraWord(extra, "STORED") || hasExtraWord(extra, "PERSISTENT");
}

bool isInvisibleColumn(std::string_view extra) { return hasExtraWord(extra, "INVISIBLE"); }

// Keeps apart what kindOfDeclaredType() merges: decimal, double and float can all be ftFloat, yet
// they differ in precision. Types outside these families give Storage::Other.
Storage storageOfDeclaredType(std::string_view declaredType) {
    const std::string base = declaredBaseType(declaredType);
    if (base == "decimal" || base == "numeric") return Storage::Decimal;
    if (base == "double" || base == "real") return Storage::Double;
    if (base == "float") return Storage::Single;
    return Storage::Other;
}

void ResultCloser::operator()(st_mysql_res* result) const { mysql_free_result(result); }

Query::Query(Connection* connection) { setConnection(connection); }

Query::~Query() {
    close();
    // The connection holds plain pointers to its queries, so one left behind would dangle and be
    // used at the next disconnect().
    if (connection_) connection_->detach(this);
}

void Query::setConnection(Connection* connection) {
    // Binding to the same connection again changes nothing and leaves an open result open. Any
    // other change closes the query first, as its columns were resolved through the old
    // connection.
    if (connection == connection_) return;
    close();
    if (connection_) connection_->detach(this);
    connection_ = connection;
    if (connection_) connection_->attach(this);
}

void Query::setSql(std::vector<std::string> lines) {
    // Changing the text closes the query, so an open result always belongs to the current lines.
    // addLine(), clearSql() and setExactValueColumns() keep the same rule.
    close();
    lines_ = std::move(lines);
}

void Query::addLine(std::string line) {
    close();
    lines_.push_back(std::move(line));
}

void Query::clearSql() {
    close();
    lines_.clear();
}

void Query::setExactValueColumns(std::vector<std::string> names) {
    close();
    exactNames_ = std::move(names);
}

// Each line ends in CR LF, the last included: a single line "SELECT 1" gives "SELECT 1\r\n".
// takeAhead() looks results up by this exact text, so whatever is sent ahead for a query must
// match it byte for byte.
std::string Query::statementText() const {
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void Query::open() {
    close();
    if (!connection_) throw Error("SQL Error: query has no connection");
    openTogether(*connection_, {this});
}

// Opens several queries of one connection in as few round trips as possible. Results already read
// ahead are adopted first, and only the rest is sent. If a later batch fails, the queries of
// earlier batches are already open and stay so.
void openTogether(Connection& connection, const std::vector<Query*>& queries) {
    if (queries.empty()) return;
    for (Query* query : queries) {
        query->close();
        if (query->connection_ != &connection) throw Error("SQL Error: query bound to another connection");
    }
    // Sends queries as one batch of statements and gives each its result.
    const auto openBatch = [&connection](const std::vector<Query*>& part) {
        if (part.empty()) return;
        MYSQL* h = connection.statementHandle();
        std::vector<std::unique_ptr<MYSQL_RES, ResultCloser>> results;
        {
            // The Call's scope ends before the results are adopted, because adopt() may ask the
            // server for declared types over this same connection.
            Call call(connection, h);
            // The server has to be told once per connection that one packet may hold several
            // statements. A single statement does not need it and saves that round trip.
            if (part.size() > 1 && !connection.multiStatements_) {
                call.check(mysql_set_server_option(h, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0);
                connection.multiStatements_ = true;
            }
            std::string text;
            for (Query* query : part) {
                if (!text.empty()) text += ";\r\n";
                text += query->statementText();
            }
            connection.countStatement(part.size(), text.size());
            call.check(mysql_real_query(h, text.data(), text.size()) != 0);
            // A failed statement ends the batch on the server. Buffered results do not refer
            // to the handle, so they may outlive it.
            for (;;) {
                std::unique_ptr<MYSQL_RES, ResultCloser> stored(mysql_store_result(h));
                // A null result has two meanings. With a field count or an error number set,
                // storing the result failed; with neither, the statement simply produces no rows,
                // as an UPDATE does, and is refused below.
                call.check(!stored && (mysql_field_count(h) != 0 || mysql_errno(h) != 0));
                if (!stored) {
                    // Read what is left, or the connection would be out of sync.
                    while (mysql_next_result(h) == 0) mysql_free_result(mysql_store_result(h));
                    throw Error("SQL Error: the statement returned no result set");
                }
                results.push_back(std::move(stored));
                // Returns 0 when another result follows, -1 when there are no more, and a positive
                // number when the next statement failed.
                const int more = mysql_next_result(h);
                call.check(more > 0);
                if (more != 0) break;
            }
        }
        // Results are matched to queries by position, so the counts must agree before the loop
        // indexes them.
        if (results.size() != part.size()) throw Error("SQL Error: fewer results than statements");
        for (std::size_t i = 0; i < part.size(); ++i) part[i]->adopt(connection, std::move(results[i]));
    };
    std::vector<Query*> asked;
    for (Query* query : queries) {
        // Such a query costs no round trip here, apart from declared types that adopt() may still
        // have to fetch.
        if (auto stored = connection.takeAhead(query->statementText())) {
            query->adopt(connection, std::move(stored));
        } else {
            asked.push_back(query);
        }
    }
    if (asked.size() <= 1) {
        openBatch(asked);
        return;
    }
    // As many statements per batch as the server takes in one packet; a statement longer
    // than that on its own goes alone, and fails as it would anyway.
    const std::size_t limit = connection.maxStatementBytes();
    std::vector<Query*> batch;
    std::size_t length = 0;
    for (Query* query : asked) {
        // The 3 is the ";\r\n" that joins statements. With a limit of 1000 and texts of 400, 500
        // and 200 bytes, the length grows to 403, then 906; adding 203 would make 1109, so the
        // first two go as one batch and the third starts the next.
        const std::size_t size = query->statementText().size() + 3;
        if (!batch.empty() && length + size > limit) {
            openBatch(batch);
            batch.clear();
            length = 0;
        }
        batch.push_back(query);
        length += size;
    }
    openBatch(batch);
}

// Sends each query's statement before reading any answer, so that different servers work at the
// same time. Statements sent here must be on different connections, since a MySQL link cannot take
// a second statement while the first one's answer is unread. No query is adopted until all answers
// have arrived without failure.
void openSideBySide(const std::vector<Query*>& queries) {
    for (Query* query : queries) {
        query->close();
        if (!query->connection_) throw Error("SQL Error: query has no connection");
    }
    CallsUnderWay calls;
    // Indexed like queries, whereas calls.open holds only what was really sent. With three queries
    // of which the second was read ahead, sentFor is {0, 2}, and the second open call fills
    // results[2].
    std::vector<std::unique_ptr<MYSQL_RES, ResultCloser>> results(queries.size());
    // The query each open call answers.
    std::vector<std::size_t> sentFor;
    std::exception_ptr failure;
    // Reads the answers of what was sent, in order; the first failure is kept for later, so
    // that every answer is read (or the connection would be out of sync) and the error is
    // the one the queries opened one after the other would give.
    const auto readAnswers = [&] {
        for (std::size_t i = 0; i < calls.open.size(); ++i) {
            Call& call = *calls.open[i];
            try {
                auto& result = results[sentFor[i]];
                call.check(mysql_read_query_result(call.handle()) != 0);
                result.reset(mysql_store_result(call.handle()));
                call.check(!result);
            } catch (...) {
                // Only the first failure is kept; the loop goes on to the remaining connections.
                if (!failure) failure = std::current_exception();
            }
        }
    };
    for (std::size_t q = 0; q < queries.size(); ++q) {
        Connection& connection = *queries[q]->connection_;
        MYSQL* h = nullptr;
        try {
            const std::string text = queries[q]->statementText();
            // The assignment is meant: a result read ahead is kept in its slot and nothing is sent
            // for this query.
            if ((results[q] = connection.takeAhead(text))) continue;
            h = connection.statementHandle();
            calls.open.push_back(std::make_unique<Call>(connection, h));
            sentFor.push_back(q);
            connection.countStatement(1, text.size());
            calls.open.back()->check(mysql_send_query(h, text.data(), text.size()) != 0);
        } catch (...) {
            // What was sent before is answered first, as it would have been.
            const std::exception_ptr here = std::current_exception();
            // A statement that failed to go out has no answer to wait for, so its Call is removed
            // before the others are read. When the failure came before a Call was made, there is
            // nothing to remove.
            if (h && !calls.open.empty() && calls.open.back()->handle() == h) {
                calls.open.pop_back();
                sentFor.pop_back();
            }
            readAnswers();
            // A failure among the earlier queries' answers comes before this one, as it would have
            // if they had been opened in turn.
            std::rethrow_exception(failure ? failure : here);
        }
    }
    readAnswers();
    if (failure) std::rethrow_exception(failure);
    // Taking a result may ask the connection for its columns' declared types.
    while (!calls.open.empty()) calls.open.pop_back();
    for (std::size_t i = 0; i < queries.size(); ++i) queries[i]->adopt(*queries[i]->connection_, std::move(results[i]));
}

// Takes ownership of a buffered result and makes the query active. The members are set only after
// every column is resolved, so a throw on the way leaves the query closed and frees the result.
void Query::adopt(Connection& connection, std::unique_ptr<st_mysql_res, ResultCloser> result) {
    // A handler run while the result arrived may have closed this query or unbound it.
    if (connection_ != &connection || !connection.connected()) throw Error(kClosedMessage);

    const unsigned int count = mysql_num_fields(result.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
    if (exactNames_.size() > count) throw Error("SQL Error: fewer columns than exact values");
    // The exact values are the last columns of the select list, one for each name and in the same
    // order. They are hidden from callers: five columns with two exact names leave three visible.
    const unsigned int visible = count - static_cast<unsigned int>(exactNames_.size());
    std::vector<Column> columns;
    columns.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
        const MYSQL_FIELD& f = fields[i];
        const std::string schema(f.db, f.db_length);
        // org_table and org_name are the real names behind aliases. For "SELECT t.a AS x FROM
        // items t" the type is looked up under items and a, while the column is called x.
        const std::string table(f.org_table, f.org_table_length);
        // Columns read from a real table take their kind from its declared type; computed
        // columns and the server's own catalogue from what the protocol reports.
        if (i < visible && !table.empty() && !schema.empty() && lowered(schema) != "information_schema") {
            const auto& types = connection_->declaredTypes(schema, table);
            const std::string orgName(f.org_name, f.org_name_length);
            const auto type = types.find(orgName);
            if (type == types.end()) throw Error("Unknown MySQL data type!");
            Column column;
            column.name.assign(f.name, f.name_length);
            column.kind = kindOfDeclaredType(type->second);
            column.storage = storageOfDeclaredType(type->second);
            column.zeroFilled = isZeroFilledInteger(type->second);
            const auto& extras = connection_->declaredExtras(schema, table);
            if (const auto extra = extras.find(orgName); extra != extras.end()) {
                column.generated = isGeneratedColumn(extra->second);
            }
            columns.push_back(std::move(column));
        } else {
            columns.push_back(columnFromProtocol(f));
        }
    }
    for (std::size_t k = 0; k < exactNames_.size(); ++k) {
        const auto target = std::find_if(columns.begin(), columns.begin() + visible,
                                         [&](const Column& c) { return c.name == exactNames_[k]; });
        if (target == columns.begin() + visible) throw Error("Field '" + exactNames_[k] + "' not found");
        // With three visible columns, the first exact name points to source column 3 and the
        // second to 4. field() then reads the value from there but keeps the visible column's name
        // and kind.
        target->exactIndex = static_cast<int>(visible + k);
    }
    columns.resize(visible);

    columns_ = std::move(columns);
    byName_.clear();
    // emplace() does not overwrite, so of two columns with the same name the first one is found.
    for (std::size_t i = 0; i < columns_.size(); ++i) byName_.emplace(columns_[i].name, static_cast<int>(i));
    result_ = std::move(result);
    rowCount_ = mysql_num_rows(result_.get());
    // Must be set before first(), which refuses an inactive query.
    active_ = true;
    first();
}

// May be called at any time, also on a closed query. The row and length pointers refer into the
// result, so they are cleared along with it. The column list stays, but its public readers check
// active_ first.
void Query::close() {
    active_ = false;
    result_.reset();
    row_ = nullptr;
    lengths_ = nullptr;
    rowCount_ = 0;
    position_ = 0;
}

void Query::requireActive() const {
    if (!active_) throw Error(kClosedMessage);
}

// Reads whatever row the library's cursor stands on, so callers must have brought that cursor to
// position_, by a seek or by stepping one row at a time. Past the end, or with an empty result,
// both pointers become null.
void Query::fetchCurrent() {
    row_ = nullptr;
    lengths_ = nullptr;
    if (position_ >= rowCount_) return;
    row_ = mysql_fetch_row(result_.get());
    lengths_ = mysql_fetch_lengths(result_.get());
}

void Query::first() {
    requireActive();
    position_ = 0;
    mysql_data_seek(result_.get(), 0);
    fetchCurrent();
}

void Query::next() {
    requireActive();
    // A further call at the end does nothing, so position_ never exceeds rowCount_.
    if (position_ >= rowCount_) return;
    ++position_;
    // Past the last row the cursor stays on it, as data-set cursors do: EOF is set, and the
    // fields still read the last row.
    if (position_ < rowCount_) fetchCurrent();
}

bool Query::eof() const {
    requireActive();
    return position_ >= rowCount_;
}

std::uint64_t Query::recordCount() const {
    requireActive();
    return rowCount_;
}

int Query::fieldCount() const {
    requireActive();
    return static_cast<int>(columns_.size());
}

const std::vector<Column>& Query::columns() const {
    requireActive();
    return columns_;
}

// At EOF this still reads the last row, because next() leaves row_ there; only an empty result has
// no current record. A NULL value arrives as a null pointer in row_.
Field Query::field(int index) const {
    requireActive();
    if (index < 0 || index >= static_cast<int>(columns_.size())) throw Error("List index out of bounds (" + std::to_string(index) + ")");
    if (!row_) throw Error("No current record");
    const Column& column = columns_[static_cast<std::size_t>(index)];
    const int source = column.exactIndex >= 0 ? column.exactIndex : index;
    return Field(column, row_[source], lengths_[source]);
}

// Does not check that the query is open; its callers do so first. Returns -1 for an unknown name,
// which fieldIndex() and locate() turn into an error.
int Query::indexOf(std::string_view name) const {
    const auto found = byName_.find(std::string(name));
    if (found != byName_.end()) return found->second;
    // Column names are case-insensitive to the server, so they are here too.
    const std::string wanted = lowered(name);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (lowered(columns_[i].name) == wanted) return static_cast<int>(i);
    }
    return -1;
}

bool Query::hasField(std::string_view name) const {
    requireActive();
    return indexOf(name) >= 0;
}

int Query::fieldIndex(std::string_view name) const {
    requireActive();
    const int index = indexOf(name);
    if (index < 0) throw Error("Field '" + std::string(name) + "' not found");
    return index;
}

Field Query::fieldByName(std::string_view name) const { return field(fieldIndex(name)); }

// Moves to the first row whose column equals text byte for byte, always searching from the start
// and not from the current row. NULL matches nothing, not even an empty text. Without a match the
// cursor ends where it was.
bool Query::locate(std::string_view column, std::string_view text) {
    requireActive();
    const int index = indexOf(column);
    if (index < 0) throw Error("Field '" + std::string(column) + "' not found");
    const std::uint64_t saved = position_;
    // Seeking walks the buffered rows from the first: once, then row after row.
    mysql_data_seek(result_.get(), 0);
    for (std::uint64_t i = 0; i < rowCount_; ++i) {
        MYSQL_ROW row = mysql_fetch_row(result_.get());
        const unsigned long* lengths = mysql_fetch_lengths(result_.get());
        if (row && row[index] && std::string_view(row[index], lengths[index]) == text) {
            // The library's cursor already stands behind row i, so a following next() fetches row
            // i + 1 without a seek.
            position_ = i;
            row_ = row;
            lengths_ = mysql_fetch_lengths(result_.get());
            return true;
        }
    }
    position_ = saved;
    // At EOF no seek is needed: the scan ended on the last row, the one row_ still points to, so
    // the library's lengths are those of that row again.
    if (position_ < rowCount_) {
        mysql_data_seek(result_.get(), position_);
        fetchCurrent();
    }
    return false;
}

} // namespace db
