#include "compare/OrderedCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "compare/BatchedCheck.h"
#include "compare/Literals.h"
#include "compare/RangeFigures.h"
#include "compare/Route.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "db/Stream.h"

namespace compare {

bool isIntegerType(const std::string& declaredType) {
    static const char* const kinds[] = {"tinyint", "smallint", "mediumint", "int", "integer", "bigint"};
    const std::string base = db::declaredBaseType(declaredType);
    return std::find(std::begin(kinds), std::end(kinds), base) != std::end(kinds);
}

void SecondPass::takenBy(const db::Connection& source, const db::Connection& target) {
    rowsOf = &target;
    generations = {source.readGeneration(), target.readGeneration()};
    valid = true;
}

bool SecondPass::holdsFor(const db::Connection& source, const db::Connection& target) const {
    return valid && rowsOf == &source && generations == std::make_pair(target.readGeneration(), source.readGeneration());
}

void RowLevel::takenFrom(const db::Connection& from, const db::Connection& to) {
    a = &from;
    b = &to;
    generations = {from.readGeneration(), to.readGeneration()};
}

bool RowLevel::holdsFor(const db::Connection& from, const db::Connection& to) const {
    return !pieces.empty() && a == &from && b == &to &&
           generations == std::make_pair(from.readGeneration(), to.readGeneration());
}

SourceRead sourceRead(db::Connection& source, const std::string& table) {
    SourceRead read;
    std::string invisible;
    for (const auto& [column, extra] : source.declaredExtras(source.database, table)) {
        if (db::isInvisibleColumn(extra)) invisible += ", " + db::quoteName(column);
    }
    std::string casts;
    for (const auto& [column, type] : source.declaredTypes(source.database, table)) {
        if (db::storageOfDeclaredType(type) != db::Storage::Single) continue;
        // A FLOAT plus a floating-point literal is a DOUBLE holding the stored single exactly,
        // sent with all its digits; CAST(... AS DOUBLE) would say the same but is unknown to
        // MySQL before 8.0.17.
        casts += ", " + db::quoteName(column) + " + 0e0";
        read.exact.push_back(column);
    }
    read.statement =
        "SELECT *" + invisible + casts + " FROM " + db::quoteName(source.database) + "." + db::quoteName(table);
    return read;
}

namespace {

// Events are processed at least this often while the key streams are merged.
constexpr std::uint64_t kRowsPerTurn = 4096;

// An integer key column's value: any of the server's integer types fits.
struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool operator<(const Integer& other) const {
        if (negative != other.negative) return negative;
        return negative ? magnitude > other.magnitude : magnitude < other.magnitude;
    }
    bool operator==(const Integer& other) const = default;
};
using Key = std::vector<Integer>;


// The value of an integer's text as the server writes it, zero-filled too (ZEROFILL
// columns); throws on anything else, so a text this does not understand ends the faster
// check instead of being misread.
Integer integerOf(std::string_view text) {
    Integer value;
    if (!text.empty() && text.front() == '-') {
        value.negative = true;
        text.remove_prefix(1);
    }
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    if (text.empty() || text.size() > 20 || (value.negative && text == "0")) {
        throw std::runtime_error("not an integer");
    }
    for (char c : text) {
        if (c < '0' || c > '9') throw std::runtime_error("not an integer");
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value.magnitude > (UINT64_MAX - digit) / 10) throw std::runtime_error("not an integer");
        value.magnitude = value.magnitude * 10 + digit;
    }
    return value;
}

// One side's keys in key order: the current row's key and texts, and its position; with
// keys columns of key (the rest are values), the row's values, for the merge to compare.
class OrderedKeys {
public:
    OrderedKeys(db::Connection& side, const std::string& statement, std::size_t keys)
        : stream_(side, statement), keys_(keys) {
        advance();
    }
    bool more() const { return more_; }
    const Key& key() const { return key_; }
    const std::vector<std::string>& texts() const { return texts_; }
    // The values after the key, each a mark (NULL or not) and its length ahead of its bytes:
    // equal where the values are.
    const std::string& values() const { return values_; }
    std::uint64_t position() const { return position_; }

    // Moves to the next key; throws when it is not above the one before, since the merge
    // then could not trust the order.
    void advance() {
        if (started_ && more_) ++position_;
        started_ = true;
        Key previous = std::move(key_);
        more_ = stream_.next();
        if (!more_) return;
        key_.clear();
        texts_.clear();
        const int keys = static_cast<int>(keys_);
        for (int i = 0; i < keys; ++i) {
            if (stream_.isNull(i)) throw std::runtime_error("null key");
            texts_.push_back(db::plainIntegerText(stream_.value(i)));
            key_.push_back(integerOf(stream_.value(i)));
        }
        values_.clear();
        for (int i = keys; i < stream_.width(); ++i) {
            if (stream_.isNull(i)) {
                values_ += 'N';
                continue;
            }
            const std::string_view value = stream_.value(i);
            const std::uint64_t length = value.size();
            values_ += 'V';
            values_.append(reinterpret_cast<const char*>(&length), sizeof length);
            values_ += value;
        }
        if (position_ > 0 && !(previous < key_)) throw std::runtime_error("out of order");
    }

private:
    db::Stream stream_;
    std::size_t keys_;
    bool started_ = false;
    bool more_ = false;
    Key key_;
    std::vector<std::string> texts_;
    std::string values_;
    std::uint64_t position_ = 0;
};

// A run of other rows is cut at half the rows a read takes: the changed rows' reader takes a
// range's rows from both sides at once, kRowsPerRead at a time, and so two runs or more a
// read.
constexpr std::uint64_t kChangedRun = kRowsPerRead / 2;

// The changed rows' first level, from both sides' keys and rows merged in step: the
// key cut into runs of one kind (both sides hold the keys with equal rows, or with other
// rows, or one side alone holds them), each a range with the counts the merge saw. Only the
// runs of other rows differ as held by both; those are read whole and compared by the
// client, and the others are settled: equal rows, or no row the other side holds.
class Runs {
public:
    enum class Kind { Equal, Other, OnlyA, OnlyB };
    void add(Kind kind, const std::vector<std::string>& texts) {
        if (pieces_.empty() || kind != kind_ || (kind == Kind::Other && pieces_.back().a.rows >= kChangedRun)) {
            std::optional<Bound> lower;
            if (!pieces_.empty()) {
                lower = texts;
                pieces_.back().range.upper = lower;
            }
            // Figures that are equal only for a run of equal rows; one of other rows is read
            // as it is, not cut and asked about.
            const bool other = kind == Kind::Other;
            pieces_.push_back(Piece{KeyRange{lower, std::nullopt}, Figures{0, other ? "a" : "="},
                                    Figures{0, other ? "b" : "="}, other});
            kind_ = kind;
        }
        Piece& piece = pieces_.back();
        if (kind != Kind::OnlyB) ++piece.a.rows;
        if (kind != Kind::OnlyA) ++piece.b.rows;
    }
    std::vector<Piece> take() { return std::move(pieces_); }

private:
    std::vector<Piece> pieces_;
    Kind kind_ = Kind::Equal;
};

// What merge reads of side: the keys in key order, with rows the values those figures
// cover beside them.
std::string inStepRead(db::Connection& side, const std::string& table, const std::vector<std::string>& keys,
                       const FiguresTable* rows) {
    const std::string columns = columnList(keys);
    std::string values;
    if (rows) {
        for (const auto& value : valueReads(side, *rows)) values += ", " + value;
    }
    return "SELECT " + columns + values + " FROM " + db::quoteName(side.database) + "." + db::quoteName(table) +
           " ORDER BY " + columns;
}

// Both sides' keys in key order, side by side; with rows, the values those figures cover
// too, compared as the client reads them, and level gets the runs they make (Runs).
Merged merge(Progress& progress, const std::string& table, const std::vector<std::string>& keys, db::Connection& source,
             db::Connection& target, const FiguresTable* rows, std::vector<Piece>* level) {
    const bool hashed = rows && level;
    Merged merged;
    Runs runs;
    OrderedKeys a(source, inStepRead(source, table, keys, hashed ? rows : nullptr), keys.size());
    OrderedKeys b(target, inStepRead(target, table, keys, hashed ? rows : nullptr), keys.size());
    std::uint64_t steps = 0;
    while (a.more() || b.more()) {
        if (a.more() && (!b.more() || a.key() < b.key())) {
            merged.sourceUnmatched.add(a.position(), a.texts());
            if (hashed) runs.add(Runs::Kind::OnlyA, a.texts());
            a.advance();
        } else if (b.more() && (!a.more() || b.key() < a.key())) {
            merged.targetSide.unmatched.add(b.position(), b.texts());
            if (hashed) runs.add(Runs::Kind::OnlyB, b.texts());
            b.advance();
        } else {
            if (hashed) runs.add(a.values() == b.values() ? Runs::Kind::Equal : Runs::Kind::Other, a.texts());
            a.advance();
            b.advance();
        }
        if (++steps % kRowsPerTurn == 0) progress.processEvents();
    }
    merged.sourceRows = a.position();
    merged.targetSide.rows = b.position();
    if (hashed) *level = runs.take();
    return merged;
}

} // namespace

std::vector<bool> integerKeys(db::Connection& side, const std::string& table, const std::vector<std::string>& keys) {
    const auto& types = side.declaredTypes(side.database, table);
    std::vector<bool> integers;
    for (const auto& key : keys) {
        const std::string* type = db::declaredTypeOf(types, key);
        integers.push_back(type && isIntegerType(*type));
    }
    return integers;
}

std::string keyValuesRow(db::Connection& side, const std::vector<bool>& integers,
                         const std::vector<std::string_view>& texts) {
    std::string row;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        row += row.empty() ? "(" : ", ";
        // Integer texts checked by integerOf: nothing but a sign and digits.
        if (integers[k]) {
            integerOf(texts[k]);
            row += texts[k];
        } else {
            row += quoteText(texts[k], side);
        }
    }
    return row + ")";
}

std::vector<std::unique_ptr<db::Query>> missingRowsQueries(db::Connection& source, const std::string& table,
                                                         const std::vector<std::string>& keys,
                                                         const KeyList& wanted, bool scanOrder,
                                                         std::vector<std::size_t>& starts) {
    std::vector<std::unique_ptr<db::Query>> blocks;
    starts.clear();
    if (wanted.empty()) return blocks;
    const SourceRead read = sourceRead(source, table);
    const std::string columns = columnList(keys);
    const std::vector<bool> integers = integerKeys(source, table, keys);
    // With no index to use, the server reads the table from end to end, as SELECT * does.
    const auto statement = [&](const std::string& list) {
        const std::string where = " WHERE (" + columns + ") IN (" + list + ")";
        return scanOrder ? read.statement + " USE INDEX ()" + where : read.statement + where + " ORDER BY " + columns;
    };
    // The statement travels with CR LF after it (Query::statementText).
    const std::size_t limit = source.maxStatementBytes();
    const std::size_t fixed = statement("").size() + 2;
    std::string list;
    std::size_t first = 0;
    const auto close = [&](std::size_t end) {
        auto query = std::make_unique<db::Query>(&source);
        query->setSql({statement(list)});
        query->setExactValueColumns(read.exact);
        blocks.push_back(std::move(query));
        starts.push_back(first);
        list.clear();
        first = end;
    };
    std::vector<std::string_view> texts(keys.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        for (std::size_t k = 0; k < keys.size(); ++k) texts[k] = wanted.text(i, k);
        const std::string row = keyValuesRow(source, integers, texts);
        if (i > first && (i - first >= kRowsPerRead || fixed + list.size() + 2 + row.size() > limit)) close(i);
        list += (list.empty() ? "" : ", ") + row;
    }
    close(wanted.size());
    return blocks;
}

namespace {

// Throws unless the open block holds exactly the rows wanted[first, end), in order.
void checkBlock(db::Query& block, const std::vector<std::string>& keys, const KeyList& wanted, std::size_t first,
                std::size_t end) {
    std::size_t i = first;
    for (block.first(); !block.eof(); block.next(), ++i) {
        if (i >= end) throw std::runtime_error("more rows than keys");
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (block.fieldByName(keys[k]).bytes() != wanted.text(i, k)) throw std::runtime_error("other rows");
        }
    }
    if (i != end) throw std::runtime_error("fewer rows than keys");
    block.first();
}

} // namespace

db::Query& missingRow(OrderedAnswer& answer, const std::vector<std::string>& keys, std::size_t index) {
    const auto& starts = answer.blockStarts;
    const std::size_t b =
        static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), index) - starts.begin()) - 1;
    db::Query& rows = *answer.missingRows.at(b);
    if (index != starts[b]) {
        rows.next();
        return rows;
    }
    // The block before is done with.
    if (b > 0) answer.missingRows[b - 1].reset();
    if (!rows.active()) {
        const db::Connection* source = rows.connection();
        // Rows read now must come from the snapshot the answer was made from: a handler run
        // meanwhile (a click on "Desconectar") may have closed or reopened the connection.
        if (!source || !source->connected() || source->readGeneration() != answer.generation) {
            throw db::Error(db::kClosedMessage);
        }
        rows.open();
        checkBlock(rows, keys, answer.missing, index, b + 1 < starts.size() ? starts[b + 1] : answer.missing.size());
    }
    rows.first();
    return rows;
}

namespace {

// Per key of unmatched, whether its absence on target follows from its digits: every key
// column is an integer on both sides, and every value of the key lies within 10^15 of zero,
// where a server that compares an integer column with a text as double-precision numbers
// still tells every two integers apart. Each of these keys was read from both sides with
// every key of its range, and none of the other side's had its digits: the row-by-row
// lookup would find nothing there either.
std::vector<bool> plainIntegers(db::Connection& source, db::Connection& target, const std::string& table,
                                const std::vector<std::string>& keys, const KeyList& unmatched) {
    std::vector<bool> plain(unmatched.size(), false);
    for (const bool integer : integerKeys(source, table, keys)) {
        if (!integer) return plain;
    }
    for (const bool integer : integerKeys(target, table, keys)) {
        if (!integer) return plain;
    }
    constexpr std::size_t kExactDigits = 15;
    for (std::size_t i = 0; i < unmatched.size(); ++i) {
        bool exact = true;
        for (std::size_t k = 0; k < keys.size() && exact; ++k) {
            std::string_view text = unmatched.text(i, k);
            if (!text.empty() && text.front() == '-') text.remove_prefix(1);
            exact = !text.empty() && text.size() <= kExactDigits &&
                    text.find_first_not_of("0123456789") == std::string_view::npos;
        }
        plain[i] = exact;
    }
    return plain;
}

} // namespace

// Per table, the rows of its unmatched keys that target does not hold, asked with the
// row-by-row conditions (where their digits do not already tell): every table's questions in
// the same statements, and every table's first block of the rows the source is asked for
// where the target lacks every key asked about, as it mostly does, besides the first of
// them (or alone, where nothing needs asking). The blocks are the answer's where it does;
// the statements that read them whole from source are opened as their rows are written.
// Several tables' answers thus cost one round trip a side where they are small.
std::vector<OrderedAnswer> answerTogether(Progress& progress, db::Connection& source, db::Connection& target,
                                          const std::vector<AnswerJob>& jobs) {
    std::vector<std::vector<std::unique_ptr<db::Query>>> blocks(jobs.size());
    std::vector<std::vector<std::size_t>> starts(jobs.size());
    db::Ahead besides{&source, {}};
    // Per question, its table and its key's index in the table's unmatched.
    std::vector<std::pair<std::size_t, std::size_t>> asked;
    for (std::size_t t = 0; t < jobs.size(); ++t) {
        const AnswerJob& job = jobs[t];
        try {
            blocks[t] = missingRowsQueries(source, *job.table, *job.keys, *job.unmatched, job.scanOrder, starts[t]);
            if (!blocks[t].empty()) besides.statements.push_back(blocks[t].front()->statementText());
        } catch (const std::exception&) {
            // Keys that cannot be asked for by their text: answered below as they are.
        }
        const std::vector<bool> plain = plainIntegers(source, target, *job.table, *job.keys, *job.unmatched);
        for (std::size_t i = 0; i < job.unmatched->size(); ++i) {
            if (!plain[i]) asked.emplace_back(t, i);
        }
    }
    if (asked.empty() && besides.statements.size() > 1) db::askAhead({besides});
    const std::vector<bool> answered = askTarget(
        progress, target, asked.size(),
        [&](std::size_t a) {
            const AnswerJob& job = jobs[asked[a].first];
            return Lookup{job.table, job.keys, job.unmatched->texts(asked[a].second)};
        },
        besides.statements.empty() ? nullptr : &besides);
    std::vector<std::vector<bool>> held(jobs.size());
    for (std::size_t t = 0; t < jobs.size(); ++t) held[t].assign(jobs[t].unmatched->size(), false);
    for (std::size_t a = 0; a < asked.size(); ++a) held[asked[a].first][asked[a].second] = answered[a];
    std::vector<OrderedAnswer> results(jobs.size());
    for (std::size_t t = 0; t < jobs.size(); ++t) {
        const AnswerJob& job = jobs[t];
        OrderedAnswer& result = results[t];
        result.rows = job.rows;
        for (std::size_t i = 0; i < job.unmatched->size(); ++i) {
            if (!held[t][i]) result.missing.add(job.unmatched->position(i), job.unmatched->texts(i));
        }
        if (!blocks[t].empty() && result.missing.size() == job.unmatched->size()) {
            result.missingRows = std::move(blocks[t]);
            result.blockStarts = std::move(starts[t]);
        } else {
            result.missingRows =
                missingRowsQueries(source, *job.table, *job.keys, result.missing, job.scanOrder, result.blockStarts);
        }
        result.generation = source.readGeneration();
    }
    return results;
}

namespace {

OrderedAnswer answer(Progress& progress, const std::string& table, const std::vector<std::string>& keys,
                     db::Connection& source, db::Connection& target, std::uint64_t rows, const KeyList& unmatched,
                     bool scanOrder = false) {
    return std::move(
        answerTogether(progress, source, target, {AnswerJob{&table, &keys, rows, &unmatched, scanOrder}}).front());
}

} // namespace

KeyOrder keyOrderOfTypes(const std::string& table, const std::vector<std::string>& keys, db::Connection& source,
                         db::Connection& target) {
    if (keys.empty()) return KeyOrder::None;
    bool integers[2] = {true, true};
    db::Connection* sides[2] = {&source, &target};
    for (int i = 0; i < 2; ++i) {
        const auto& types = sides[i]->declaredTypes(sides[i]->database, table);
        for (const auto& key : keys) {
            const auto found = types.find(key);
            if (found == types.end()) return KeyOrder::None;
            integers[i] = integers[i] && isIntegerType(found->second);
        }
    }
    if (integers[0] != integers[1]) return KeyOrder::None;
    if (integers[0]) return KeyOrder::Integers;
    const auto& sourceTypes = source.declaredTypes(source.database, table);
    const auto& targetTypes = target.declaredTypes(target.database, table);
    for (const auto& key : keys) {
        if (sourceTypes.at(key) != targetTypes.at(key)) return KeyOrder::None;
    }
    if (!keysMatchByBytes(source, table, keys) || !keysMatchByBytes(target, table, keys)) return KeyOrder::None;
    return KeyOrder::Collated;
}

KeyOrder sharedOrder(const std::string& table, const std::vector<std::string>& keys, db::Connection& source,
                     db::Connection& target, bool sourceClustered, bool targetClustered) {
    if (!sourceClustered || !targetClustered) return KeyOrder::None;
    const KeyOrder order = keyOrderOfTypes(table, keys, source, target);
    if (order == KeyOrder::None) return order;
    // A covering secondary index could serve SELECT * in another order; only a plain scan
    // of the clustered index (named as such when the key is all there is) gives the key's
    // order. Both servers are asked at once.
    db::Connection* sides[2] = {&source, &target};
    bool plainScan[2] = {true, true};
    int steps[2] = {0, 0};
    std::vector<db::Asked> asked;
    for (int i = 0; i < 2; ++i) {
        asked.push_back({sides[i], "EXPLAIN " + sourceRead(*sides[i], table).statement, [&, i](const db::Stream& row) {
                             std::string type, key;
                             for (int c = 0; c < row.width(); ++c) {
                                 if (row.name(c) == "type") type = row.value(c);
                                 if (row.name(c) == "key") key = row.value(c);
                             }
                             plainScan[i] = plainScan[i] && (type == "ALL" || (type == "index" && key == "PRIMARY"));
                             ++steps[i];
                         }});
    }
    db::forEachRowTogether(asked);
    for (int i = 0; i < 2; ++i) {
        if (!plainScan[i] || steps[i] != 1) return KeyOrder::None;
    }
    return order;
}

std::string scanOrderStatement(db::Connection& side, const std::string& table, const std::vector<std::string>& keys,
                               std::size_t count, const std::function<std::vector<std::string_view>(std::size_t)>& texts) {
    if (count < 2) return "";
    const std::vector<bool> integers = integerKeys(side, table, keys);
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += (list.empty() ? "" : ", ") + keyValuesRow(side, integers, texts(i));
    return keyColumnsRead(side, table, keys, true) + " WHERE (" + columnList(keys) + ") IN (" + list + ")";
}

std::vector<std::size_t> scanOrderOf(db::Connection& side, const std::string& statement, std::size_t columns,
                                     const std::vector<std::string>& encoded) {
    std::vector<std::size_t> order;
    if (statement.empty()) {
        for (std::size_t i = 0; i < encoded.size(); ++i) order.push_back(i);
        return order;
    }
    if (statement.size() + 2 > side.maxStatementBytes()) throw std::runtime_error("too many keys to order");
    std::unordered_map<std::string_view, std::size_t> indexOf;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (!indexOf.emplace(encoded[i], i).second) throw std::runtime_error("repeated key");
    }
    std::string key;
    side.forEachRow(statement, [&](const char* const* values, const unsigned long* lengths) {
        key.clear();
        for (std::size_t k = 0; k < columns; ++k) {
            if (!values[k]) throw std::runtime_error("null key");
            appendKeyPart(key, std::string_view(values[k], lengths[k]));
        }
        const auto found = indexOf.find(key);
        if (found == indexOf.end()) throw std::runtime_error("other keys");
        order.push_back(found->second);
        indexOf.erase(found);
    });
    if (!indexOf.empty()) throw std::runtime_error("fewer keys");
    return order;
}

namespace {

std::string scanOrderStatement(db::Connection& side, const std::string& table, const std::vector<std::string>& keys,
                               const KeyList& list) {
    return compare::scanOrderStatement(side, table, keys, list.size(), [&](std::size_t i) {
        std::vector<std::string_view> texts;
        for (std::size_t k = 0; k < keys.size(); ++k) texts.push_back(list.text(i, k));
        return texts;
    });
}

// list put in the order statement (its scanOrderStatement) reads its keys, numbered so.
KeyList inScanOrder(db::Connection& side, const std::string& statement, std::size_t columns, const KeyList& list) {
    std::vector<std::string> encoded;
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string& key = encoded.emplace_back();
        for (std::size_t k = 0; k < columns; ++k) appendKeyPart(key, list.text(i, k));
    }
    KeyList ordered;
    std::uint64_t position = 0;
    for (const std::size_t i : scanOrderOf(side, statement, columns, encoded)) ordered.add(position++, list.texts(i));
    return ordered;
}

} // namespace

OrderedAnswer answerFromKept(Progress& progress, const std::string& table, const std::vector<std::string>& keys,
                             db::Connection& source, db::Connection& target, const SecondPass& kept) {
    return answer(progress, table, keys, source, target, kept.rows, kept.unmatched, kept.scanOrder);
}

namespace {

// The sizes below were swept over the benchmark's pairs (bench/README.md, "The descent's
// sizes, swept"); each sits where the pairs pull apart.
//
// A differing range with at most this many keys on either side has its keys read. 2,000
// took 23-57 % fewer bytes from the 100,000-row daily pairs through 10 ms / 20 Mbit/s, and
// 5-23 % more through 30 ms with no cap on the rate; 4,000 up to 64 % more there. The 1M
// and 5M pairs read the same.
constexpr std::uint64_t kLeafKeys = 1000;
// An integer key is cut into pieces of about this many keys (by the rows counted in the
// range, spread evenly over its values), at most kMostPieces at a time: one level reaches
// ranges small enough to read where keys are spread evenly. 1,000 or 2,000 took 12-24 %
// fewer bytes from the 1M and 5M daily pairs through 10 ms / 20 Mbit/s, and 17-54 % more
// from the 100,000-row pairs through 30 ms with no cap on the rate, with a round trip or two
// more; 250 took 14-50 % more from the 1M and 5M pairs.
constexpr std::uint64_t kPieceKeys = 500;
constexpr std::uint64_t kMostPieces = 4096;
// Other keys are cut at keys sampled from the source, into this many. 16 took 24 % fewer
// bytes from the 100,000-row pair with the changed rows, but cost the 1M daily pairs 1-4
// more round trips; 64 cost the 5M pair 5 % more bytes and 2 more round trips.
constexpr std::uint64_t kSampledPieces = 32;
// Before the figures of a whole integer key are asked, those of this many small ranges
// spread over it, of about kProbeKeys keys each: where most of them differ, differences
// are everywhere, and reading all keys costs less than splitting. 128 or 512 keys moved no
// pair's bytes by more than 1 %.
constexpr std::uint64_t kProbes = 16;
constexpr std::uint64_t kProbeKeys = 256;
// The keys of differing ranges are read at most about this many per side in one statement.
constexpr std::uint64_t kKeysPerRead = 10000;
// Levels beyond this many read the keys of what still differs, whatever its size.
constexpr int kLevels = 12;

std::vector<Piece> piecesOf(const std::vector<KeyRange>& ranges) {
    std::vector<Piece> pieces;
    for (const auto& range : ranges) pieces.push_back(Piece{range, {}, {}, false});
    return pieces;
}

std::vector<Piece*> all(std::vector<Piece>& pieces) {
    std::vector<Piece*> out;
    for (auto& piece : pieces) out.push_back(&piece);
    return out;
}

// Bounds around kProbes small ranges spread evenly over span: the ranges between them
// alternate, a gap first, then a probe. Empty where the probes would cover much of span.
std::vector<Bound> probeBounds(const IntegerSpan& span, std::uint64_t estimatedRows) {
    const long double values = span.high - span.low + 1;
    const long double rows = estimatedRows > 0 ? static_cast<long double>(estimatedRows) : values;
    const long double width = std::ceil(static_cast<long double>(kProbeKeys) * values / rows);
    std::vector<Bound> bounds;
    if (width * kProbes * 4 > values) return bounds;
    const auto text = [](long double value) {
        char out[64];
        std::snprintf(out, sizeof out, "%.0Lf", value);
        return std::string(out);
    };
    for (std::uint64_t i = 0; i < kProbes; ++i) {
        const long double start =
            std::floor(span.low + values * (static_cast<long double>(i) + 0.5L) / kProbes - width / 2);
        bounds.push_back(Bound{text(start)});
        bounds.push_back(Bound{text(start + width)});
    }
    return bounds;
}

// Asks both sides' figures for the pieces of several tables (pieces[t] of tables[t]), all at
// once.
void askFigures(Progress& progress, db::Connection& source, db::Connection& target,
                const std::vector<const FiguresTable*>& tables, const std::vector<std::vector<Piece*>>& pieces) {
    std::vector<TableRanges> asked;
    std::vector<std::size_t> of;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        if (pieces[t].empty()) continue;
        auto& one = asked.emplace_back(TableRanges{tables[t], {}});
        for (const Piece* piece : pieces[t]) one.ranges.push_back(piece->range);
        of.push_back(t);
    }
    if (asked.empty()) return;
    auto [a, b] = figuresOnBoth(source, target, asked);
    for (std::size_t i = 0; i < of.size(); ++i) {
        const auto& these = pieces[of[i]];
        for (std::size_t p = 0; p < these.size(); ++p) {
            these[p]->a = std::move(a[i][p]);
            these[p]->b = std::move(b[i][p]);
        }
    }
    progress.processEvents();
}

std::vector<const FiguresTable*> tablesOf(const std::vector<Descent>& descents) {
    std::vector<const FiguresTable*> tables;
    for (const Descent& descent : descents) tables.push_back(descent.table);
    return tables;
}

// Whether most of a level's ranges differ (of a level large enough to tell).
bool mostDiffer(const std::vector<Piece*>& pieces) {
    const auto differing = std::count_if(pieces.begin(), pieces.end(), [](const Piece* piece) { return piece->differs(); });
    return pieces.size() >= 4 && static_cast<std::size_t>(differing) * 2 > pieces.size();
}

// What a level does with a piece: keeps it, cuts it at even steps, or at about sampled
// bounds split from the source's keys.
struct Plan {
    bool keep = true;
    std::optional<Cut> even;
    std::uint64_t sampled = 0;
    std::uint64_t buckets = 0;
};

Plan planOf(const Piece& piece, const Descent& descent, const Grain& grain, bool first) {
    Plan out;
    // A round of refineLeaves cuts each piece at its own size.
    const std::uint64_t leaf = piece.cutTo ? piece.cutTo : grain.leaf;
    const std::uint64_t pieceKeys = piece.cutTo ? piece.cutTo : grain.piece;
    if (!piece.differs() || piece.last || piece.larger() <= leaf || (grain.heldByBoth && piece.oneSided()) ||
        piece.range.buckets != 0) {
        return out;
    }
    out.keep = false;
    // Where fewer pieces than the grain's would reach the leaf (with room for uneven ones),
    // only those: the level after this one is then not needed.
    const auto atMost = [&](std::uint64_t pieces, std::uint64_t slack) {
        if (!grain.toLeaf || first) return pieces;
        return std::min(pieces, (piece.larger() * slack + leaf * 4 - 1) / (leaf * 4));
    };
    if (descent.span) {
        const std::uint64_t count = std::clamp<std::uint64_t>(
            first || grain.fanOut == 0 ? piece.larger() / pieceKeys + 1 : atMost(grain.fanOut, 5), 2, kMostPieces);
        Cut cut = evenCut(piece.range, *descent.span, count);
        if (!cut.bounds.empty()) {
            out.even = std::move(cut);
            return out;
        }
    }
    // A single first value (of a key of more columns), or a key of another type.
    if (!descent.span || descent.table->keys.size() > 1) {
        if (grain.bucketed) {
            out.buckets = std::min(piece.larger() / pieceKeys + 1, kMostPieces);
            return out;
        }
        // Sampled bounds fall unevenly: twice the pieces the rows would take.
        const std::uint64_t count = first && grain.firstSampledPiece != 0
                                        ? std::max(grain.sampled, piece.larger() / grain.firstSampledPiece + 1)
                                        : atMost(grain.sampled, 8);
        out.sampled = std::min(count, kMostPieces);
    }
    return out;
}

// Replaces, in every table's pieces, each differing piece that is too large to read by the
// pieces it is cut into, with their figures: an integer key at even steps of its first
// column (one grouped SELECT per piece), another at keys sampled from the source. Every
// table's splits go in one round trip, and every table's figures in one more (a first
// level asked by rows, and another round trip for its differing ranges' keys). first[t]:
// whether table t's pieces are its whole key, to be cut for the first time. Returns, per
// table, its new pieces; none when nothing was cut.
std::vector<std::vector<Piece*>> cutLevel(Progress& progress, db::Connection& source, db::Connection& target,
                                          std::vector<Descent>& descents, const Grain& grain,
                                          const std::vector<bool>& first) {
    // Per table, per piece, what the level does with it.
    std::vector<std::vector<Plan>> plans(descents.size());
    std::vector<std::string> splits;
    for (std::size_t t = 0; t < descents.size(); ++t) {
        for (const Piece& piece : descents[t].pieces) {
            const Plan& planned = plans[t].emplace_back(planOf(piece, descents[t], grain, first[t]));
            if (planned.keep || planned.even || planned.sampled == 0) continue;
            std::string statement =
                splitBoundsStatement(source, *descents[t].table, piece.range, piece.a.rows, planned.sampled);
            if (!statement.empty()) splits.push_back(std::move(statement));
        }
    }
    if (splits.size() > 1) db::askAhead({{&source, splits}});
    std::vector<TableCuts> cuts;
    // Per table: where in cuts its own are, and where each cut's first piece lands.
    std::vector<std::size_t> cutsOf(descents.size(), ~std::size_t{0});
    std::vector<std::vector<std::size_t>> cutStarts(descents.size());
    // Per table, whether its first level is asked by rows (only where it is cut at even steps:
    // a sampled cut takes its figures piece by piece).
    std::vector<bool> byRows(descents.size(), false);
    for (std::size_t t = 0; t < descents.size(); ++t) {
        Descent& descent = descents[t];
        const FiguresTable& table = *descent.table;
        std::vector<Piece> next;
        const auto cutInto = [&](Cut cut) {
            if (cutsOf[t] == ~std::size_t{0}) {
                cutsOf[t] = cuts.size();
                cuts.push_back(TableCuts{byRows[t] ? descent.firstByRows : &table, {}});
            }
            cutStarts[t].push_back(next.size());
            if (cut.buckets != 0) {
                for (std::uint64_t bucket = 0; bucket < cut.buckets; ++bucket) {
                    KeyRange range = cut.range;
                    range.buckets = cut.buckets;
                    range.inBuckets = {bucket};
                    next.push_back(Piece{std::move(range), {}, {}, false});
                }
            } else {
                for (const auto& range : rangesWithin(cut.range, cut.bounds)) next.push_back(Piece{range, {}, {}, false});
            }
            cuts[cutsOf[t]].cuts.push_back(std::move(cut));
        };
        for (std::size_t p = 0; p < descent.pieces.size(); ++p) {
            Piece& piece = descent.pieces[p];
            Plan& planned = plans[t][p];
            if (planned.keep) {
                next.push_back(std::move(piece));
                continue;
            }
            if (planned.even) {
                byRows[t] = first[t] && descent.firstByRows && descent.pieces.size() == 1;
                cutInto(std::move(*planned.even));
                continue;
            }
            if (planned.buckets != 0) {
                cutInto(Cut{piece.range, {}, 0, false, planned.buckets});
                continue;
            }
            std::vector<Bound> bounds;
            if (planned.sampled != 0) bounds = splitBounds(source, table, piece.range, piece.a.rows, planned.sampled);
            if (bounds.empty()) {
                next.push_back(std::move(piece));
                continue;
            }
            // All pieces' figures in one grouped SELECT per range, as an even cut's: the
            // bounds and the hash's text are sent once for them all.
            cutInto(Cut{piece.range, std::move(bounds), 0, true});
        }
        descent.pieces = std::move(next);
    }
    source.dropAhead();
    std::vector<std::vector<Piece*>> fresh(descents.size());
    if (!cuts.empty()) {
        auto [a, b] = cutFiguresOnBoth(source, target, cuts);
        for (std::size_t t = 0; t < descents.size(); ++t) {
            if (cutsOf[t] == ~std::size_t{0}) continue;
            const std::size_t at = cutsOf[t];
            for (std::size_t c = 0; c < a[at].size(); ++c) {
                for (std::size_t p = 0; p < a[at][c].size(); ++p) {
                    Piece& piece = descents[t].pieces[cutStarts[t][c] + p];
                    piece.a = std::move(a[at][c][p]);
                    piece.b = std::move(b[at][c][p]);
                    fresh[t].push_back(&piece);
                }
            }
        }
        progress.processEvents();
    }
    std::vector<std::vector<Piece*>> asked(descents.size());
    for (std::size_t t = 0; t < descents.size(); ++t) {
        if (!byRows[t]) continue;
        // A first level asked by rows is kept as it came; where its rows differ, the keys'
        // figures are asked, in one more round trip.
        if (descents[t].firstLevel) *descents[t].firstLevel = descents[t].pieces;
        for (Piece* piece : fresh[t]) {
            if (piece->differs()) asked[t].push_back(piece);
        }
    }
    askFigures(progress, source, target, tablesOf(descents), asked);
    return fresh;
}


// What a descent's statements and answers cost in bytes, as the daily pairs measured them
// (bench/README.md): a range's figures come back as a row of its tag, index, count and sum,
// 28 bytes with the packet's header while the sum came in base 36; its 8 bytes now make the
// row some 23 (the 5M scattered pair: 49,495 fewer bytes from A for its 10,531 ranges). The
// weight stays at 28: at 23 the daily pairs' descents cut a little further for no fewer
// bytes (that pair: 355,764 from A against 355,028; the 1M one: 93,429 against 92,610). A
// key comes as a row of its columns' texts; a sampled bound is sent to both servers inside
// the grouped SELECT of its cut, about 20 bytes more than its text.
constexpr double kFiguresRowBytes = 28;
constexpr double kRowHeaderBytes = 4;
constexpr double kBoundSentBytes = 20;
// A byte sent to a server counts as this many received: a home or shop line's upload is
// often a quarter of its download or less. (The 5M scattered pair, weighing both alike, sent
// twice what it sent before for a third of what it received.)
constexpr double kSentWeight = 4;
// Where the link's rate is not measured yet (no answer large enough came), a home or shop
// line's download: 20 Mbit/s.
constexpr double kAssumedBytesPerSecond = 2.5e6;
// Ranges smaller than this are read as they are.
constexpr std::uint64_t kLeastRefined = 48;
// A whole row's value other than its key, in an answer, about: a price, a date, a short text
// (the shop pairs' rows of five columns come to some 90 bytes). Guessed lower, small tables
// of a changed row or two were read whole where their levels cost less (the 100,000-row daily
// pair through 10 ms: 2.2 times the bytes, 5 % slower).
constexpr double kValueBytes = 16;

// The bytes a key of the range takes in an answer: its bounds' texts where it has them, or
// about an integer's digits per column.
double keyRowBytes(const Piece& piece, std::size_t columns) {
    const Bound* bound = piece.range.lower ? &*piece.range.lower : piece.range.upper ? &*piece.range.upper : nullptr;
    double bytes = kRowHeaderBytes;
    for (std::size_t k = 0; k < columns; ++k) {
        bytes += 1 + (bound && k < bound->size() ? static_cast<double>((*bound)[k].size()) : 8.0);
    }
    return bytes;
}

// The keys on the two sides that differ in a range at least: what its counts tell apart, and
// a key for a key where they are equal (one replaced).
double leastDiffering(const Piece& piece) {
    const std::uint64_t apart = piece.a.rows > piece.b.rows ? piece.a.rows - piece.b.rows : piece.b.rows - piece.a.rows;
    return static_cast<double>(apart == 0 ? 2 : apart);
}

// The bytes both links carry during one round trip of the slower: while it is under way,
// that many more bytes could have crossed instead.
double bytesPerRoundTrip(const db::Connection& source, const db::Connection& target) {
    double seconds = 0, rate = 0;
    for (const db::Connection* side : {&source, &target}) {
        seconds = std::max(seconds, side->roundTripSeconds().value_or(0.0));
        rate += side->bytesPerSecond().value_or(kAssumedBytesPerSecond);
    }
    return seconds * rate;
}

// The bytes, to and from both servers, of cutting a range of n keys with differing (at
// least) of them into pieces: their figures from both, their bounds (sampled from the
// source and sent to both, weighed as sent) where the key is not cut at even steps, and the
// keys of the pieces that differ, from both.
double bytesOfCut(double n, double key, double differing, double pieces, bool bySample) {
    const double perPiece = 2 * kFiguresRowBytes + (bySample ? key + 2 * kSentWeight * (key + kBoundSentBytes) : 0);
    return pieces * perPiece + std::min(pieces, differing) * n / pieces * 2 * key;
}

// A differing range cut once more at the size that balances its pieces' figures against
// the keys still read, and what that costs: n keys with d differing (leastDiffering), cut
// into f pieces, cost f pieces' figures and the keys of d pieces of n / f keys, least at
// n / f = sqrt(n * piece / (d * keys)); asItIs, reading its keys as it is.
struct Refined {
    double size;
    double bytes;
    double asItIs;
};

Refined refined(const Piece& piece, std::size_t columns) {
    const double n = static_cast<double>(piece.larger());
    const double key = keyRowBytes(piece, columns);
    const double differing = leastDiffering(piece);
    const double size = std::max(2.0, std::floor(std::sqrt(n / differing * bytesOfCut(0, key, 0, 1, false) / (2 * key))));
    // Cut at even steps or into hash buckets: no bounds are sampled or sent.
    const double pieces = std::min<double>(kMostPieces, std::ceil(n / size) + 1);
    return {size, bytesOfCut(n, key, differing, pieces, false), n * 2 * key};
}

// Where the figures show differences in most ranges, an integer key's keys are merged in
// step (one read of every key from both sides) only where that costs at least a
// kInStepMargin-th of descending: the byte model leaves out what each level costs the
// servers, and the counts give the least number of differing keys, so a descent is taken
// for a merge only where its figures make it far cheaper. (1M rows, one row in 1,000
// missing on each side, every first-level range of 500 keys differing or not in turn:
// merged, 10.9 MB from each server through 10 ms / 20 Mbit/s, 5.2 s.)
constexpr double kInStepMargin = 4;

// Whether merging every key in step pays against descending from the ranges asked, which
// stand for rows rows of the table on each side (the whole table, or the probes, a sample
// of it): the descent reads, of each differing range, its keys at the size it is best cut
// into (refined), and takes two round trips more.
bool inStepPays(const std::vector<Piece*>& asked, double rows, std::size_t columns, const db::Connection& source,
                const db::Connection& target) {
    double standFor = 0, descent = 0, key = 0;
    for (const Piece* piece : asked) {
        standFor += static_cast<double>(piece->larger());
        key = std::max(key, keyRowBytes(*piece, columns));
        if (!piece->differs()) continue;
        const Refined cut = refined(*piece, columns);
        descent += std::min(cut.bytes, cut.asItIs);
    }
    if (standFor == 0) return true;
    const double merge = 2 * rows * key;
    descent = descent * rows / standFor + 2 * bytesPerRoundTrip(source, target);
    return merge <= kInStepMargin * descent;
}

// Whether descending further from this level pays: where reading the differing ranges as
// they are costs more bytes than descending to the leaf (their pieces' figures, and the
// leaves that still differ, by the counts' least number of differing rows) and the round
// trips of the levels that takes (one per level where cuts are even, two where bounds are
// sampled) carry on the link. Small tables of a few changed rows are read at once where a
// round trip is dear; large ones are always cut.
bool descentPays(const db::Connection& source, const db::Connection& target, const std::vector<Descent>& descents,
                 const Grain& grain, const std::vector<bool>& first) {
    double saved = 0;
    double levels = 0;
    bool sampled = false;
    for (std::size_t t = 0; t < descents.size(); ++t) {
        const Descent& descent = descents[t];
        const std::size_t keys = descent.table->keys.size();
        const std::size_t others = descent.table->values.size() > keys ? descent.table->values.size() - keys : 0;
        for (const Piece& piece : descent.pieces) {
            const Plan plan = planOf(piece, descent, grain, first[t]);
            if (plan.keep) continue;
            // A range whose figures were never asked may be far larger than the estimate.
            if (piece.a.hash == "unknown") return true;
            const double n = static_cast<double>(piece.larger());
            const double row = keyRowBytes(piece, keys) + kValueBytes * static_cast<double>(others);
            const double leaf = static_cast<double>(grain.leaf);
            const double depth = std::max(1.0, std::ceil(std::log(n / leaf) / std::log(static_cast<double>(
                                                          std::max<std::uint64_t>(grain.fanOut, 2)))));
            const double differing = std::min(leastDiffering(piece), n / leaf);
            const double pieces = differing * static_cast<double>(std::max<std::uint64_t>(grain.fanOut, 2)) * depth;
            const bool bySample = !plan.even;
            sampled = sampled || bySample;
            levels = std::max(levels, depth);
            saved += n * 2 * row - bytesOfCut(differing * leaf, row, differing, pieces, bySample);
        }
    }
    return saved > levels * (sampled ? 2 : 1) * bytesPerRoundTrip(source, target);
}

// The buckets of each range cut into buckets joined into two pieces: those that differ
// (their keys are read together, in key order, in one statement) and those that do not.
void joinBuckets(std::vector<Piece>& pieces) {
    std::vector<Piece> joined;
    for (std::size_t i = 0; i < pieces.size();) {
        const KeyRange& range = pieces[i].range;
        if (range.buckets == 0 || range.inBuckets.size() != 1) {
            joined.push_back(std::move(pieces[i++]));
            continue;
        }
        KeyRange whole{range.lower, range.upper, range.buckets, {}};
        Piece other{whole, Figures{0, "a"}, Figures{0, "b"}, true};
        Piece same{whole, Figures{0, "="}, Figures{0, "="}, true};
        std::size_t end = i;
        for (; end < pieces.size(); ++end) {
            const KeyRange& bucket = pieces[end].range;
            if (bucket.buckets != range.buckets || bucket.inBuckets.size() != 1 || bucket.lower != range.lower ||
                bucket.upper != range.upper || end - i == range.buckets) {
                break;
            }
            Piece& into = pieces[end].differs() ? other : same;
            into.range.inBuckets.push_back(bucket.inBuckets.front());
            into.a.rows += pieces[end].a.rows;
            into.b.rows += pieces[end].b.rows;
        }
        if (!other.range.inBuckets.empty()) joined.push_back(std::move(other));
        if (!same.range.inBuckets.empty()) joined.push_back(std::move(same));
        i = end;
    }
    pieces = std::move(joined);
}

// Differing ranges at the leaf have all their keys read, from both sides, though the counts
// may show that only a few of them differ: 30 new codes among 20,000 old ones leave some
// twenty ranges of 500 keys to read for 30 keys. Cutting them once more into pieces of
// about size keys (an integer key at even steps, another into hash buckets, which need no
// bounds sampled or sent, and whose differing ones are read together) costs the pieces'
// figures and one round trip for all tables at once; it saves reading the pieces that turn
// out equal. Each range's size is its own, by its counts: a range that holds a day's new
// rows is read as it is, while the ranges of one deleted row each are cut finely. (One size
// for a whole table, from its ranges' average, cut the 5M daily pair's ranges of one row
// each into pieces of 4 keys, for the sake of the range of 900 new ones.) A round is done
// where the ranges' savings, by the counts' least number of differing keys, exceed what its
// round trip carries, and again while that holds. Where most of a table's new pieces differ
// after all, the counts understated its differences, and it is cut no further.
void refineLeaves(Progress& progress, db::Connection& source, db::Connection& target, std::vector<Descent>& descents,
                  const Grain& grain) {
    std::vector<bool> done(descents.size(), false);
    for (std::size_t t = 0; t < descents.size(); ++t) done[t] = descents[t].asIs;
    for (int round = 0; round < kLevels; ++round) {
        double saved = 0;
        std::vector<std::vector<Piece*>> candidates(descents.size());
        for (std::size_t t = 0; t < descents.size(); ++t) {
            if (done[t]) continue;
            for (Piece& piece : descents[t].pieces) {
                if (!piece.differs() || piece.oneSided() || piece.larger() < kLeastRefined || piece.range.buckets != 0) {
                    continue;
                }
                const Refined cut = refined(piece, descents[t].table->keys.size());
                const double savedHere = cut.asItIs - cut.bytes;
                if (savedHere <= 0) continue;
                piece.cutTo = static_cast<std::uint64_t>(cut.size);
                candidates[t].push_back(&piece);
                saved += savedHere;
            }
        }
        const auto unrefine = [&] {
            for (const auto& these : candidates) {
                for (Piece* piece : these) piece->cutTo = 0;
            }
        };
        if (saved <= bytesPerRoundTrip(source, target)) return unrefine();
        Grain finer = grain;
        finer.fanOut = 0;
        finer.toLeaf = false;
        finer.readWhereMostDiffer = false;
        finer.bucketed = true;
        // Only the candidates are cut: every other piece is kept as it is.
        for (std::size_t t = 0; t < descents.size(); ++t) {
            const std::unordered_set<const Piece*> cut(candidates[t].begin(), candidates[t].end());
            for (Piece& piece : descents[t].pieces) {
                if (cut.count(&piece)) piece.last = false;
                else if (piece.differs()) piece.last = true;
            }
        }
        const std::vector<std::vector<Piece*>> fresh =
            cutLevel(progress, source, target, descents, finer, std::vector<bool>(descents.size(), false));
        for (Descent& descent : descents) {
            for (Piece& piece : descent.pieces) piece.cutTo = 0;
        }
        bool cut = false;
        for (std::size_t t = 0; t < descents.size(); ++t) {
            if (fresh[t].empty()) continue;
            cut = true;
            if (descents[t].levels) descents[t].levels->push_back(fresh[t].size());
            if (mostDiffer(fresh[t])) done[t] = true;
        }
        for (Descent& descent : descents) joinBuckets(descent.pieces);
        if (!cut) return;
    }
}
} // namespace

const Grain Grain::keys{kLeafKeys, kPieceKeys, 0, kSampledPieces, 0, true, false, false, true, false};
// Whole rows: a leaf of 16 rows. Of the 10M pair with the changed rows through 30 ms /
// 2 Mbit/s, 8 read 2.3 times the bytes in 10 more round trips, and 32 read 11 % more.
const Grain Grain::rows{16, 1024, 10, 16, 128, false, true, true, false, true};

void descendAll(Progress& progress, db::Connection& source, db::Connection& target, std::vector<Descent>& descents,
                const Grain& grain, bool probes) {
    if (probes) {
        // Every table's probes in one round trip.
        std::vector<std::vector<Piece>> probed(descents.size());
        std::vector<std::vector<Piece*>> asked(descents.size());
        for (std::size_t t = 0; t < descents.size(); ++t) {
            const Descent& descent = descents[t];
            if (!descent.span || !descent.pieces.empty() || descent.inStep) continue;
            const std::vector<Bound> bounds = probeBounds(*descent.span, descent.estimatedRows);
            if (bounds.empty()) continue;
            probed[t] = piecesOf(rangesBetween(bounds));
            for (std::size_t i = 1; i < probed[t].size(); i += 2) asked[t].push_back(&probed[t][i]);
        }
        askFigures(progress, source, target, tablesOf(descents), asked);
        for (std::size_t t = 0; t < descents.size(); ++t) {
            if (asked[t].empty()) continue;
            if (descents[t].levels) descents[t].levels->push_back(asked[t].size());
            descents[t].inStep =
                mostDiffer(asked[t]) && inStepPays(asked[t], static_cast<double>(descents[t].estimatedRows),
                                                   descents[t].table->keys.size(), source, target);
        }
    }
    std::vector<std::vector<Piece*>> whole(descents.size());
    // Whether each table starts from its whole key, or from a level cut before.
    std::vector<bool> first(descents.size(), false);
    for (std::size_t t = 0; t < descents.size(); ++t) {
        Descent& descent = descents[t];
        if (!descent.pieces.empty() || descent.inStep) continue;
        first[t] = true;
        // The whole table, differing until its figures say otherwise, about estimatedRows
        // large.
        descent.pieces = piecesOf({KeyRange{}});
        Piece& piece = descent.pieces.front();
        piece.a.rows = std::max<std::uint64_t>(descent.estimatedRows, grain.leaf + 1);
        piece.a.hash = "unknown";
        piece.b.rows = piece.a.rows;
        // Sampled bounds take a read of the source's keys: the figures of the whole table
        // first tell whether anything differs at all, and how many keys to sample from.
        if (!descent.span) whole[t] = all(descent.pieces);
    }
    askFigures(progress, source, target, tablesOf(descents), whole);
    for (std::size_t t = 0; t < descents.size(); ++t) {
        if (descents[t].levels && !whole[t].empty()) descents[t].levels->push_back(whole[t].size());
    }
    for (int level = 0; level < kLevels; ++level) {
        if (grain.stopsByLink && !descentPays(source, target, descents, grain, first)) {
            // Every range still to cut is read as it is.
            for (std::size_t t = 0; t < descents.size(); ++t) {
                for (Piece& piece : descents[t].pieces) {
                    if (!planOf(piece, descents[t], grain, first[t]).keep) piece.last = true;
                }
            }
            break;
        }
        const std::vector<std::vector<Piece*>> fresh = cutLevel(progress, source, target, descents, grain, first);
        first.assign(descents.size(), false);
        bool cut = false;
        for (std::size_t t = 0; t < descents.size(); ++t) {
            if (fresh[t].empty()) continue;
            cut = true;
            if (descents[t].levels) descents[t].levels->push_back(fresh[t].size());
            if (grain.readWhereMostDiffer && mostDiffer(fresh[t])) {
                // An integer key is merged in step from one read of each side's keys, which
                // costs less than the pieces' keys read range by range.
                if (level == 0 && descents[t].span && probes) {
                    double rows = 0;
                    for (const Piece* piece : fresh[t]) rows += static_cast<double>(piece->larger());
                    if (inStepPays(fresh[t], rows, descents[t].table->keys.size(), source, target)) {
                        descents[t].inStep = true;
                        descents[t].pieces.clear();
                        continue;
                    }
                }
                // Differences spread over most of the level: splitting further would ask
                // about nearly every range again; their keys are read instead.
                for (Piece* piece : fresh[t]) piece->last = true;
            }
        }
        if (!cut) break;
    }
    if (grain.refinesByLink) refineLeaves(progress, source, target, descents, grain);
    // A key of a single value could not be cut: its figures are asked as they are.
    std::vector<std::vector<Piece*>> single(descents.size());
    for (std::size_t t = 0; t < descents.size(); ++t) {
        auto& pieces = descents[t].pieces;
        if (pieces.size() == 1 && pieces.front().a.hash == "unknown" && !pieces.front().last) single[t] = all(pieces);
    }
    askFigures(progress, source, target, tablesOf(descents), single);
}

namespace {

// The keys of the differing ranges, read from both sides, matched byte for byte within
// each range: the source's unmatched keys and the target's, with their positions among
// each side's rows in key order (which is the scan order here).
// The differing pieces from at on, up to about kKeysPerRead keys on either side (one at
// least), whose keys one statement a side reads; at moves past them.
std::vector<std::size_t> keysBatch(const std::vector<Piece>& pieces, std::size_t& at) {
    std::vector<std::size_t> batch;
    std::uint64_t keys = 0;
    for (; at < pieces.size(); ++at) {
        const Piece& piece = pieces[at];
        if (!piece.differs()) continue;
        if (!batch.empty() && keys + piece.larger() > kKeysPerRead) break;
        batch.push_back(at);
        keys += piece.larger();
    }
    return batch;
}

// Whether a table's pieces are its whole key, one range, read in each side's scan order
// (Merged::targetSide.scanOrder): its keys' places are then their rows' in that order.
bool wholeInScanOrder(const std::vector<Piece>& pieces, bool inKeyOrder) {
    if (inKeyOrder || pieces.size() != 1) return false;
    const KeyRange& range = pieces.front().range;
    return !range.lower && !range.upper && range.buckets == 0 && pieces.front().differs();
}

// Each side's statement that reads a table's keys in its scan order, as wholeInScanOrder reads them.
std::string scanKeysStatement(db::Connection& side, const FiguresTable& table) {
    return keyColumnsRead(side, table.name, table.keys, true);
}

// With scanOrder (wholeInScanOrder), the one piece's keys are read in each side's scan order.
// Where counted, the pieces' rows are their figures', which the keys read must match;
// otherwise (Descent::asIs) they are an estimate, and the keys read are the rows.
void matchKeys(Progress& progress, db::Connection& source, db::Connection& target, const FiguresTable& table,
               const std::vector<Piece>& pieces, Merged& merged, bool scanOrder = false, bool counted = true) {
    // Per piece, each side's rows before it.
    std::vector<std::array<std::uint64_t, 2>> before(pieces.size() + 1, {0, 0});
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        before[i + 1] = {before[i][0] + pieces[i].a.rows, before[i][1] + pieces[i].b.rows};
    }
    std::array<std::uint64_t, 2> keysRead = {0, 0};
    std::size_t at = 0;
    for (;;) {
        const std::vector<std::size_t> batch = keysBatch(pieces, at);
        if (batch.empty()) break;
        std::vector<std::array<std::uint64_t, 2>> offsets;
        for (std::size_t i : batch) offsets.push_back(before[i]);
        std::vector<KeyRange> ranges;
        for (std::size_t i : batch) ranges.push_back(pieces[i].range);
        std::vector<std::array<KeyList, 2>> read(batch.size());
        std::vector<std::string_view> texts;
        if (scanOrder) {
            std::vector<db::Asked> asked;
            for (int side = 0; side < 2; ++side) {
                db::Connection& connection = side == 0 ? source : target;
                asked.push_back({&connection, scanKeysStatement(connection, table), [&, side](const db::Stream& row) {
                                     texts.clear();
                                     for (int k = 0; k < static_cast<int>(table.keys.size()); ++k) {
                                         if (row.isNull(k)) throw std::runtime_error("null key");
                                         texts.push_back(row.value(k));
                                     }
                                     KeyList& list = read[0][static_cast<std::size_t>(side)];
                                     list.add(list.size(), texts);
                                 }});
            }
            db::forEachRowTogether(asked);
        } else {
            keysOnBoth(source, target, table, ranges,
                       [&](int side, std::size_t range, const char* const* values, const unsigned long* lengths) {
                           texts.clear();
                           for (std::size_t k = 0; k < table.keys.size(); ++k) {
                               if (!values[k]) throw std::runtime_error("null key");
                               texts.emplace_back(values[k], lengths[k]);
                           }
                           KeyList& list = read[range][static_cast<std::size_t>(side)];
                           list.add(list.size(), texts);
                       });
        }
        for (std::size_t r = 0; r < batch.size(); ++r) {
            const Piece& piece = pieces[batch[r]];
            if (counted && (read[r][0].size() != piece.a.rows || read[r][1].size() != piece.b.rows)) {
                throw std::runtime_error("keys other than counted");
            }
            keysRead[0] += read[r][0].size();
            keysRead[1] += read[r][1].size();
            std::unordered_set<std::string> held[2];
            std::string key;
            const auto keyOf = [&](const KeyList& list, std::size_t row) -> const std::string& {
                key.clear();
                for (std::size_t k = 0; k < table.keys.size(); ++k) appendKeyPart(key, list.text(row, k));
                return key;
            };
            for (int side = 0; side < 2; ++side) {
                const KeyList& list = read[r][static_cast<std::size_t>(side)];
                for (std::size_t row = 0; row < list.size(); ++row) {
                    // A primary key holds each value once.
                    if (!held[side].insert(keyOf(list, row)).second) throw std::runtime_error("repeated key");
                }
            }
            for (std::size_t row = 0; row < read[r][0].size(); ++row) {
                if (!held[1].count(keyOf(read[r][0], row))) {
                    merged.sourceUnmatched.add(offsets[r][0] + row, read[r][0].texts(row));
                }
            }
            for (std::size_t row = 0; row < read[r][1].size(); ++row) {
                if (!held[0].count(keyOf(read[r][1], row))) {
                    merged.targetSide.unmatched.add(offsets[r][1] + row, read[r][1].texts(row));
                }
            }
        }
        progress.processEvents();
    }
    merged.sourceRows = counted ? before.back()[0] : keysRead[0];
    merged.targetSide.rows = counted ? before.back()[1] : keysRead[1];
    merged.targetSide.scanOrder = scanOrder;
}

} // namespace

namespace {

// Runs step, then drops what was asked ahead of both servers and not taken, as it does where
// step throws.
template <class Step>
void droppingAhead(db::Connection& source, db::Connection& target, Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
        source.dropAhead();
        target.dropAhead();
        throw;
    }
    source.dropAhead();
    target.dropAhead();
}

// Where a table's sides keep their rows in another order than the key's, each side's keys
// that the other may lack are put in its scan order, every table's in one round trip a side,
// for the scripts to list their rows so.
void putInScanOrder(db::Connection& source, db::Connection& target, const std::vector<FiguresJob>& jobs,
                    std::vector<FiguresFound>& found) {
    std::vector<std::array<std::string, 2>> ordering(jobs.size());
    std::vector<db::Ahead> ahead{{&source, {}}, {&target, {}}};
    for (std::size_t t = 0; t < jobs.size(); ++t) {
        if (jobs[t].inKeyOrder || found[t].merged.targetSide.scanOrder) continue;
        const Merged& merged = found[t].merged;
        ordering[t] = {scanOrderStatement(source, jobs[t].table, jobs[t].keys, merged.sourceUnmatched),
                       scanOrderStatement(target, jobs[t].table, jobs[t].keys, merged.targetSide.unmatched)};
        for (std::size_t s = 0; s < 2; ++s) {
            if (!ordering[t][s].empty()) ahead[s].statements.push_back(ordering[t][s]);
        }
    }
    if (!ahead[0].statements.empty() || !ahead[1].statements.empty()) db::askAhead(ahead);
    droppingAhead(source, target, [&] {
        for (std::size_t t = 0; t < jobs.size(); ++t) {
            if (jobs[t].inKeyOrder || found[t].merged.targetSide.scanOrder) continue;
            Merged& merged = found[t].merged;
            const std::size_t columns = jobs[t].keys.size();
            merged.sourceUnmatched = inScanOrder(source, ordering[t][0], columns, merged.sourceUnmatched);
            merged.targetSide.unmatched = inScanOrder(target, ordering[t][1], columns, merged.targetSide.unmatched);
            merged.targetSide.scanOrder = true;
        }
    });
}

} // namespace

std::vector<FiguresFound> keyRangesTogether(Progress& progress, db::Connection& source, db::Connection& target,
                                               const std::vector<FiguresJob>& jobs) {
    // The descents point into figured and found: neither grows past this.
    std::vector<FiguresTable> figured;
    figured.reserve(jobs.size());
    std::vector<FiguresFound> found(jobs.size());
    for (const FiguresJob& job : jobs) figured.push_back(FiguresTable{job.table, job.keys});
    // Only the tables that may be cut need their spans: not those merged in step, nor those
    // whose counts, taken before, show them small enough to read.
    const auto cut = [&](const FiguresJob& job) {
        const bool small = job.counted && std::max(job.counted->first, job.counted->second) <= kLeafKeys;
        return job.leaves == Leaves::Matched && !small;
    };
    std::vector<const FiguresTable*> spanned;
    for (std::size_t t = 0; t < jobs.size(); ++t) {
        if (cut(jobs[t])) spanned.push_back(&figured[t]);
    }
    const std::vector<std::optional<IntegerSpan>> spans =
        spanned.empty() ? std::vector<std::optional<IntegerSpan>>{} : integerSpans(source, target, spanned);
    std::vector<Descent> descents;
    for (std::size_t t = 0, spannedAt = 0; t < jobs.size(); ++t) {
        FiguresFound& one = found[t];
        if (jobs[t].rows) {
            one.level.table = *jobs[t].rows;
            one.level.takenFrom(source, target);
        }
        const bool inStep = jobs[t].leaves == Leaves::InStep;
        Descent& descent = descents.emplace_back(Descent{&figured[t], cut(jobs[t]) ? spans[spannedAt++] : std::nullopt,
                                                         jobs[t].estimatedRows, {}, inStep ? nullptr : jobs[t].rows,
                                                         jobs[t].rows ? &one.level.pieces : nullptr, &one.levels});
        descent.inStep = inStep;
        if (jobs[t].leaves == Leaves::Whole) {
            // One leaf, read as it is: the sides' figures would not mean the same.
            descent.asIs = true;
            descent.pieces = {Piece{KeyRange{}, Figures{jobs[t].estimatedRows, "a"}, Figures{jobs[t].estimatedRows, "b"},
                                    true}};
        } else if (jobs[t].counted && !inStep) {
            // The whole table's figures, taken before the first table, differed: the descent
            // starts below them.
            const auto [a, b] = *jobs[t].counted;
            descent.pieces = {Piece{KeyRange{}, Figures{a, "a"}, Figures{b, "b"}, false}};
        }
    }
    descendAll(progress, source, target, descents, Grain::keys, true);
    // The first batch of keys of each table, in one round trip a side for them all, up to
    // about one batch's keys in all (the answers are held until read), and the next such
    // batch at the turn of the first table the last one left out: a schema of hundreds of
    // small tables costs a round trip a batch, not one a table. A table merged in step is
    // in a batch where its keys fit in what is left of it, by its count or the server's
    // estimate (an estimate far off costs the memory of that table's keys, held until
    // merged, never a line); a larger one is read in its turn, a few rows at a time.
    std::vector<bool> inBatch(jobs.size(), false);
    const auto askBatchFrom = [&](std::size_t first) {
        std::vector<db::Ahead> ahead{{&source, {}}, {&target, {}}};
        std::uint64_t keys = 0;
        std::size_t tables = 0;
        for (std::size_t t = first; t < jobs.size() && keys < kKeysPerRead; ++t) {
            if (inBatch[t] || descents[t].inStep != (jobs[t].leaves == Leaves::InStep)) continue;
            if (descents[t].inStep) {
                if (jobs[t].rows) continue;
                const std::uint64_t estimate = jobs[t].counted
                                                   ? std::max(jobs[t].counted->first, jobs[t].counted->second)
                                                   : jobs[t].estimatedRows;
                if (estimate > kKeysPerRead - keys) continue;
                keys += estimate;
                for (db::Ahead& side : ahead) {
                    side.statements.push_back(inStepRead(*side.connection, jobs[t].table, jobs[t].keys, nullptr));
                }
            } else {
                std::size_t at = 0;
                const std::vector<std::size_t> batch = keysBatch(descents[t].pieces, at);
                if (batch.empty()) {
                    // Nothing to read: no batch is sought at its turn.
                    inBatch[t] = true;
                    continue;
                }
                std::vector<KeyRange> ranges;
                for (std::size_t i : batch) {
                    ranges.push_back(descents[t].pieces[i].range);
                    keys += descents[t].pieces[i].larger();
                }
                for (db::Ahead& side : ahead) {
                    if (wholeInScanOrder(descents[t].pieces, jobs[t].inKeyOrder)) {
                        side.statements.push_back(scanKeysStatement(*side.connection, figured[t]));
                        continue;
                    }
                    for (auto& statement : keysStatements(*side.connection, figured[t], ranges)) {
                        side.statements.push_back(std::move(statement));
                    }
                }
            }
            inBatch[t] = true;
            ++tables;
        }
        if (tables > 1) db::askAhead(ahead);
    };
    askBatchFrom(0);
    droppingAhead(source, target, [&] {
        for (std::size_t t = 0; t < jobs.size(); ++t) {
            if (!inBatch[t]) askBatchFrom(t);
            FiguresFound& one = found[t];
            one.inStep = descents[t].inStep;
            if (!one.inStep) {
                matchKeys(progress, source, target, figured[t], descents[t].pieces, one.merged,
                          wholeInScanOrder(descents[t].pieces, jobs[t].inKeyOrder), !descents[t].asIs);
            } else if (jobs[t].leaves == Leaves::InStep && jobs[t].rows) {
                one.merged =
                    merge(progress, jobs[t].table, jobs[t].keys, source, target, jobs[t].rows, &one.level.pieces);
            } else {
                // Merged in step as its leaves are, or where the figures showed differences
                // everywhere: only the keys, whatever the first level kept.
                one.merged = merge(progress, jobs[t].table, jobs[t].keys, source, target, nullptr, nullptr);
            }
            // Only what was matched is kept for the table's turn.
            std::vector<Piece>().swap(descents[t].pieces);
        }
    });
    putInScanOrder(source, target, jobs, found);
    // Every table's answer in the same round trips too, where there are several. Where a
    // statement of them fails, each table is answered alone in its turn, and fails there as
    // it would have.
    if (jobs.size() > 1) {
        std::vector<AnswerJob> answers;
        for (std::size_t t = 0; t < jobs.size(); ++t) {
            answers.push_back(AnswerJob{&jobs[t].table, &jobs[t].keys, found[t].merged.sourceRows,
                                        &found[t].merged.sourceUnmatched, found[t].merged.targetSide.scanOrder});
        }
        try {
            std::vector<OrderedAnswer> answered = answerTogether(progress, source, target, answers);
            for (std::size_t t = 0; t < jobs.size(); ++t) {
                found[t].answer = std::move(answered[t]);
                found[t].answeredTogether = jobs.size();
            }
        } catch (const std::exception&) {
            if (endsThePass(source, target)) throw;
            source.dropAhead();
            target.dropAhead();
        }
    }
    return found;
}

OrderedAnswer answerFromFound(Progress& progress, const std::string& table, const std::vector<std::string>& keys,
                              db::Connection& source, db::Connection& target, FiguresFound& found, SecondPass& kept,
                              RowLevel* level, TableTrace* trace) {
    if (trace) {
        trace->levels.insert(trace->levels.end(), found.levels.begin(), found.levels.end());
        trace->inStep = found.inStep;
        trace->scanOrder = found.merged.targetSide.scanOrder;
    }
    if (level) *level = std::move(found.level);
    Merged& merged = found.merged;
    OrderedAnswer result = found.answer ? std::move(*found.answer)
                                        : answer(progress, table, keys, source, target, merged.sourceRows,
                                                 merged.sourceUnmatched, merged.targetSide.scanOrder);
    kept = std::move(merged.targetSide);
    kept.takenBy(source, target);
    return result;
}

OrderedAnswer keyRanges(Progress& progress, db::Connection& source, db::Connection& target, const FiguresJob& job,
                           SecondPass& kept, RowLevel* level, TableTrace* trace) {
    std::vector<FiguresFound> found = keyRangesTogether(progress, source, target, {job});
    return answerFromFound(progress, job.table, job.keys, source, target, found.front(), kept, level, trace);
}

} // namespace compare
