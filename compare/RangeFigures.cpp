#include "compare/RangeFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "compare/Literals.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"

namespace compare {

namespace {

// The cuts of one table whose figures one SELECT asks at most.
constexpr std::size_t kCutsPerSelect = 256;

enum class KeyClass { Integer, Number, Temporal, Text, Other };

KeyClass classOf(const std::string& declaredType) {
    const std::string base = db::declaredBaseType(declaredType);
    if (base == "tinyint" || base == "smallint" || base == "mediumint" || base == "int" || base == "integer" ||
        base == "bigint") {
        return KeyClass::Integer;
    }
    if (base == "decimal" || base == "numeric") return KeyClass::Number;
    if (base == "date" || base == "time" || base == "datetime" || base == "year") return KeyClass::Temporal;
    if (base == "char" || base == "varchar") return KeyClass::Text;
    return KeyClass::Other;
}

// The declared type of each key column on this connection, in key order.
std::vector<std::string> keyTypes(db::Connection& connection, const FiguresTable& table) {
    const auto& types = connection.declaredTypes(connection.database, table.name);
    std::vector<std::string> found;
    for (const auto& key : table.keys) {
        const auto type = types.find(key);
        if (type == types.end()) {
            throw db::Error("Coluna " + key + " da chave de " + table.name + " não encontrada.");
        }
        found.push_back(type->second);
    }
    return found;
}

std::string qualified(db::Connection& connection, const std::string& table) {
    return db::quoteName(connection.database) + "." + db::quoteName(table);
}

// An injective text of a row's key: numbers and dates as the server writes them (their
// text has no comma and does not start with N), texts as their length in bytes, a colon
// and their bytes in utf8mb4, NULL as N; columns separated by commas. Each piece can be read
// back from the front, so two different keys never give the same text. Texts are taken as
// characters, whatever the column's character set: the same bytes stored in latin1 on one
// side and in utf8mb4 on the other are other characters, and the client reads them so.
// The text of a value depends only on the column's declared type (scale of a DECIMAL,
// fraction digits of a DATETIME), so the same key gives the same bytes on every server; a
// case variant or a trailing space (equal under a _ci or PAD SPACE collation) gives other
// bytes, as it should.
std::string rowText(const FiguresTable& table, const std::vector<std::string>& types) {
    std::string text;
    for (std::size_t k = 0; k < table.keys.size(); ++k) {
        const std::string column = db::quoteName(table.keys[k]);
        const std::string utf8mb4 = "CAST(CONVERT(" + column + " USING utf8mb4) AS BINARY)";
        std::string piece = classOf(types[k]) == KeyClass::Text
                                ? "CONCAT(LENGTH(" + utf8mb4 + "), ':', " + utf8mb4 + ")"
                                : column;
        piece = "IFNULL(" + piece + ", 'N')";
        text += text.empty() ? piece : ", ',', " + piece;
    }
    return table.keys.size() == 1 ? text : "CONCAT(" + text + ")";
}

enum class ValueClass { Text, Bytes, Single, Plain, Other };

ValueClass valueClassOf(const std::string& declaredType) {
    const std::string base = db::declaredBaseType(declaredType);
    static const std::set<std::string> text = {"char", "varchar", "tinytext", "text", "mediumtext", "longtext",
                                               "enum", "set"};
    static const std::set<std::string> bytes = {"binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob"};
    static const std::set<std::string> plain = {"tinyint", "smallint", "mediumint", "int", "integer", "bigint",
                                                "decimal", "numeric", "double", "real", "date", "time",
                                                "datetime", "timestamp", "year"};
    if (text.count(base)) return ValueClass::Text;
    if (bytes.count(base)) return ValueClass::Bytes;
    if (base == "float") return db::storageOfDeclaredType(declaredType) == db::Storage::Single ? ValueClass::Single
                                                                                             : ValueClass::Plain;
    if (plain.count(base)) return ValueClass::Plain;
    return ValueClass::Other;
}

// The values' texts, QUOTE()d and separated by commas: texts as a utf8mb4 client reads
// them, a FLOAT as its exact value (as the client reads it, + 0e0), bytes as their
// hexadecimal digits, other values as the
// server writes them, NULL as the word NULL. QUOTE escapes the quote, the backslash, NUL and
// Control-Z and keeps every other byte, so each piece reads back from the front and equal
// texts are equal rows; one function per column costs the server about half what a length
// prefix, a marker and IFNULL cost. A number or a time that neither side lets be NULL goes
// in bare: its text holds no comma, quote or backslash, which QUOTE would only wrap in
// quotes, so the pieces still read back from the front. Both sides declare each column
// alike (the caller sees to that), so a value's text depends only on the value.
// The class of one of table's values on connection, by its declared type; throws where it has
// none or figures cannot take it.
ValueClass valueClassOn(db::Connection& connection, const FiguresTable& table, const std::string& value) {
    const std::string* type = db::declaredTypeOf(connection.declaredTypes(connection.database, table.name), value);
    if (!type) throw db::Error("Coluna " + value + " de " + table.name + " não encontrada.");
    const ValueClass kind = valueClassOf(*type);
    if (kind == ValueClass::Other) throw db::Error("Coluna " + value + " de " + table.name + " sem figuras.");
    return kind;
}

std::string valueText(db::Connection& connection, const FiguresTable& table, const std::string& keyText) {
    if (table.values.empty()) return keyText;
    // The key's columns are among the values: their text is not repeated.
    std::string text;
    for (std::size_t v = 0; v < table.values.size(); ++v) {
        const std::string& value = table.values[v];
        const std::string column = db::quoteName(value);
        std::string piece;
        const ValueClass kind = valueClassOn(connection, table, value);
        switch (kind) {
        case ValueClass::Text:
            piece = v < table.utf8mb4.size() && table.utf8mb4[v] ? column
                                                                 : "CAST(CONVERT(" + column + " USING utf8mb4) AS BINARY)";
            break;
        case ValueClass::Single: piece = column + " + 0e0"; break;
        // As hexadecimal digits: where the concatenation's other pieces are texts, the server
        // converts a binary value to their character set, and every byte that is no
        // character there becomes the same '?'.
        case ValueClass::Bytes: piece = "HEX(" + column + ")"; break;
        case ValueClass::Plain:
        case ValueClass::Other: piece = column; break;
        }
        const bool bare = v < table.notNull.size() && table.notNull[v] &&
                          (kind == ValueClass::Plain || kind == ValueClass::Single);
        text += bare ? ", " + piece : ", QUOTE(" + piece + ")";
    }
    return "CONCAT_WS(','" + text + ")";
}

// 64 bits: CRC32 of the text above CRC32 of its bytes in reverse order (see the header).
std::string hashOf(const std::string& text) {
    return "CRC32(" + text + ") << 32 | CRC32(REVERSE(" + text + "))";
}

// A bound's values as literals of this connection, by the key columns' kinds.
std::vector<std::string> literals(db::Connection& connection, const std::vector<std::string>& types,
                                  const Bound& bound) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < bound.size(); ++k) {
        db::Column column;
        column.kind = db::kindOfDeclaredType(types[k]);
        column.storage = db::storageOfDeclaredType(types[k]);
        const db::Field field(column, bound[k].data(), bound[k].size());
        out.push_back(FormatFieldValue(field, connection));
    }
    return out;
}

// keys (a prefix as long as values) compared with values as rows, written out column by
// column: k1 > v1 OR (k1 = v1 AND (k2 > v2 OR ...)), the last with last (">=" or "<").
// Every server's range optimizer reads this form for an index range; the row constructor
// form (k1, k2) >= (v1, v2) it reads only for the first column, or not at all (MariaDB).
std::string compared(const std::vector<std::string>& columns, const std::vector<std::string>& values,
                     const char* strict, const char* last) {
    std::string text;
    for (std::size_t k = values.size(); k-- > 0;) {
        const std::string& column = columns[k];
        if (text.empty()) {
            text = column + " " + last + " " + values[k];
        } else {
            text = column + " " + strict + " " + values[k] + " OR (" + column + " = " + values[k] + " AND (" + text +
                   "))";
        }
    }
    return text;
}

// A key's hash bucket among buckets: the CRC32 of the key's text the figures hash.
std::string bucketOf(const FiguresTable& table, const std::vector<std::string>& types, std::uint64_t buckets) {
    return "CRC32(" + rowText(table, types) + ") % " + std::to_string(buckets);
}

std::string condition(db::Connection& connection, const FiguresTable& table, const std::vector<std::string>& types,
                      const KeyRange& range) {
    std::vector<std::string> columns;
    for (const auto& key : table.keys) columns.push_back(db::quoteName(key));
    std::vector<std::string> clauses;
    if (range.lower) {
        clauses.push_back("(" + compared(columns, literals(connection, types, *range.lower), ">", ">=") + ")");
    }
    if (range.upper) {
        // Below the upper bound, or not at or above it where a NULL leaves the comparison
        // unknown: then every key lands in exactly one of adjacent ranges (a key with a NULL
        // first column in the lowest). On a NOT NULL column "IS NULL" is false before any
        // row is read, and the condition is the plain index range.
        const auto values = literals(connection, types, *range.upper);
        std::string nulls;
        for (std::size_t k = 0; k < values.size(); ++k) {
            nulls += (nulls.empty() ? "" : " OR ") + columns[k] + " IS NULL";
        }
        clauses.push_back("(" + compared(columns, values, "<", "<") + " OR ((" + nulls + ") AND (" +
                        compared(columns, values, ">", ">=") + ") IS NOT TRUE))");
    }
    if (range.buckets != 0) {
        std::string list;
        for (const auto bucket : range.inBuckets) list += (list.empty() ? "" : ", ") + std::to_string(bucket);
        clauses.push_back(bucketOf(table, types, range.buckets) + " IN (" + list + ")");
    }
    std::string text;
    for (const auto& clause : clauses) text += (text.empty() ? " WHERE " : " AND ") + clause;
    return text;
}

Figures figuresOf(const char* const* row, const unsigned long* lengths, const std::string& what) {
    Figures figures;
    figures.rows = std::strtoull(std::string(row[1], lengths[1]).c_str(), nullptr, 10);
    if (row[2]) {
        figures.hash = std::string(row[2], lengths[2]);
    } else if (figures.rows != 0) {
        throw db::Error("O servidor não devolveu a soma das chaves de " + what + ".");
    }
    return figures;
}

// The sum of a range's row hashes as the server writes it back, modulo 2^64 (every bit the
// hashes' sum has there). Where a SELECT answers for many ranges (grouped: a cut's pieces),
// as its 8 bytes, most significant first: a level of thousands of ranges comes back a third
// smaller than in base 10 (rows of about 35 bytes to 23), which a slow link feels (the 10M
// pair's first levels are 9,600 ranges). Where it answers for one range of whole rows'
// figures, in base 36 (13 digits at most, against up to 23 in base 10): the 8 bytes' longer
// text would cost the statement more than it saves its one row (the 150 small MyISAM
// tables' whole figures: 3,300 bytes more sent for 690 fewer read). A SELECT of one range's
// keys keeps the exact DECIMAL, for the same reason. Both sides are always asked the same
// form.
std::string summed(db::Connection& connection, const FiguresTable& table, const std::vector<std::string>& types,
                   bool grouped) {
    const std::string sum = "SUM(" + hashOf(valueText(connection, table, rowText(table, types))) + ")";
    if (!grouped && table.values.empty()) return sum;
    if (!grouped) return "CONV(" + sum + " MOD 18446744073709551616, 10, 36)";
    return "UNHEX(LPAD(CONV(" + sum + " MOD 18446744073709551616, 10, 16), 16, '0'))";
}

// The SELECT of one range's count and hash, tag its first column.
std::string figuresSelect(db::Connection& connection, const FiguresTable& table, const KeyRange& range,
                          const std::string& tag) {
    const auto types = keyTypes(connection, table);
    if (!figuresApply(types)) throw db::Error("Tabela " + table.name + " sem chave comparável por faixas.");
    return "SELECT " + tag + ", COUNT(*), " + summed(connection, table, types, false) + " FROM " +
           qualified(connection, table.name) + condition(connection, table, types, range);
}

// The SELECT of a cut's figures per piece: its tag, the piece's index, count and hash.
// The piece of bounds[lo - 1] <= key < bounds[hi] the key is in, as nested IFs that halve
// the bounds at each step: a row is placed in log2 of them comparisons, each the
// condition's own comparison of the key with a bound (keys of a primary key: never NULL).
std::string searchedPiece(db::Connection& connection, const std::vector<std::string>& columns,
                          const std::vector<std::string>& types, const std::vector<Bound>& bounds, std::size_t lo,
                          std::size_t hi) {
    if (lo == hi) return std::to_string(lo);
    const std::size_t mid = (lo + hi) / 2;
    return "IF(" + compared(columns, literals(connection, types, bounds[mid]), "<", "<") + ", " +
           searchedPiece(connection, columns, types, bounds, lo, mid) + ", " +
           searchedPiece(connection, columns, types, bounds, mid + 1, hi) + ")";
}

// The piece of cut a row of its range is in, from 0 below the first bound.
std::string pieceOf(db::Connection& connection, const FiguresTable& table, const std::vector<std::string>& types,
                    const Cut& cut) {
    if (!figuresApply(types) || (!cut.searched && cut.buckets == 0 && classOf(types.front()) != KeyClass::Integer)) {
        throw db::Error("Tabela " + table.name + " sem chave comparável por faixas.");
    }
    const std::string column = db::quoteName(table.keys.front());
    std::string piece;
    if (cut.buckets != 0) {
        piece = bucketOf(table, types, cut.buckets);
    } else if (cut.searched) {
        std::vector<std::string> columns;
        for (const auto& key : table.keys) columns.push_back(db::quoteName(key));
        piece = searchedPiece(connection, columns, types, cut.bounds, 0, cut.bounds.size());
    } else if (cut.step != 0 && !cut.bounds.empty()) {
        // INTERVAL's answer, by arithmetic: 0 below the first bound, else the bounds up to
        // the key. The difference is taken only where it is not negative.
        const std::string first = literals(connection, types, cut.bounds.front()).front();
        piece = "IF(" + column + " < " + first + ", 0, LEAST(" + std::to_string(cut.bounds.size()) + ", (" + column +
                " - " + first + ") DIV " + std::to_string(cut.step) + " + 1))";
    } else {
        std::string bounds;
        for (const auto& bound : cut.bounds) bounds += ", " + literals(connection, types, bound).front();
        piece = "INTERVAL(" + column + bounds + ")";
    }
    return piece;
}

// A cut's part in the SELECT of a level's cuts of one table: its pieces' index from offset
// on, the condition that its range ends above the key (empty where it is open above), and
// its range's condition (empty for the whole key).
struct CutPart {
    std::string piece;
    std::string below;
    std::string range;
    KeyRange keys;
};

CutPart cutPart(db::Connection& connection, const FiguresTable& table, const std::vector<std::string>& types,
                const Cut& cut, std::size_t offset) {
    CutPart part;
    part.piece = (offset ? std::to_string(offset) + " + " : "") + pieceOf(connection, table, types, cut);
    if (cut.range.upper) {
        std::vector<std::string> columns;
        for (const auto& key : table.keys) columns.push_back(db::quoteName(key));
        part.below = compared(columns, literals(connection, types, *cut.range.upper), "<", "<");
    }
    part.range = condition(connection, table, types, cut.range);
    if (!part.range.empty()) part.range = part.range.substr(std::string(" WHERE ").size());
    part.keys = cut.range;
    return part;
}

// The piece of parts[lo, hi) a row is in, as nested IFs that halve the cuts at each step
// by the upper bounds of their ranges.
std::string searchedCut(const std::vector<CutPart>& parts, std::size_t lo, std::size_t hi) {
    if (hi - lo == 1) return parts[lo].piece;
    const std::size_t mid = (lo + hi) / 2;
    return "IF(" + parts[mid - 1].below + ", " + searchedCut(parts, lo, mid) + ", " + searchedCut(parts, mid, hi) + ")";
}

// The SELECT of the figures per piece of several cuts of one table (disjoint ranges in key
// order, each but the last closed above): its tag, the piece's index among all their
// pieces, count and hash. One SELECT for a level's cuts, not one each: the text of a whole
// row's hash is long, and a level cuts many ranges. A row's cut is the first whose range
// ends above its key (keys of a primary key: never NULL), found in log2 of them comparisons.
std::string cutsSelect(db::Connection& connection, const FiguresTable& table, const std::vector<std::string>& types,
                       const std::vector<CutPart>& parts, const std::string& tag) {
    std::string piece = searchedCut(parts, 0, parts.size()), where;
    if (parts.size() == 1) {
        if (!parts.front().range.empty()) where = " WHERE " + parts.front().range;
    } else {
        // Cuts that follow one another (each from where the one before ends) are one range
        // to the server: its optimizer reads them as one, and each row is tested against one
        // condition, not one per cut (a level of a thousand cuts, each against every row of
        // them, took seconds). The keys of a primary key are never NULL.
        for (std::size_t i = 0; i < parts.size();) {
            std::size_t j = i;
            while (j + 1 < parts.size() && parts[j].keys.buckets == 0 && parts[j + 1].keys.buckets == 0 &&
                   parts[j].keys.upper && parts[j + 1].keys.lower && *parts[j].keys.upper == *parts[j + 1].keys.lower) {
                ++j;
            }
            std::string range = parts[i].range;
            if (j > i) {
                range = condition(connection, table, types, KeyRange{parts[i].keys.lower, parts[j].keys.upper});
                if (!range.empty()) range = range.substr(std::string(" WHERE ").size());
            }
            where += (where.empty() ? " WHERE (" : " OR (") + (range.empty() ? "1=1" : range) + ")";
            i = j + 1;
        }
    }
    return "SELECT " + tag + ", " + piece + " AS `piece`, COUNT(*), " + summed(connection, table, types, true) +
           " FROM " +
           qualified(connection, table.name) + where + " GROUP BY `piece`";
}

} // namespace

std::string rangesCondition(db::Connection& connection, const FiguresTable& table, const std::vector<KeyRange>& ranges) {
    const auto types = keyTypes(connection, table);
    std::string text;
    for (const auto& range : ranges) {
        std::string one = condition(connection, table, types, range);
        // " WHERE a AND b", or nothing for the whole key.
        one = one.empty() ? "1=1" : one.substr(std::string(" WHERE ").size());
        text += (text.empty() ? "(" : " OR (") + one + ")";
    }
    return " WHERE " + (text.empty() ? std::string("1=0") : text);
}

std::vector<KeyRange> rangesBetween(const std::vector<Bound>& bounds) { return rangesWithin(KeyRange{}, bounds); }

std::vector<KeyRange> rangesWithin(const KeyRange& range, const std::vector<Bound>& bounds) {
    std::vector<KeyRange> ranges;
    std::optional<Bound> lower = range.lower;
    for (const auto& bound : bounds) {
        ranges.push_back(KeyRange{lower, bound});
        lower = bound;
    }
    ranges.push_back(KeyRange{lower, range.upper});
    return ranges;
}

bool figuresApply(const std::vector<std::string>& declaredTypes) {
    if (declaredTypes.empty()) return false;
    return std::all_of(declaredTypes.begin(), declaredTypes.end(),
                       [](const std::string& type) { return classOf(type) != KeyClass::Other; });
}

bool valueFiguresApply(const std::string& declaredType) { return valueClassOf(declaredType) != ValueClass::Other; }

std::vector<std::string> valueReads(db::Connection& connection, const FiguresTable& table) {
    std::vector<std::string> reads;
    for (const auto& value : table.values) {
        if (std::find(table.keys.begin(), table.keys.end(), value) != table.keys.end()) continue;
        const bool single = valueClassOn(connection, table, value) == ValueClass::Single;
        reads.push_back(db::quoteName(value) + (single ? " + 0e0" : ""));
    }
    return reads;
}

std::string rowKeyText(db::Connection& connection, const FiguresTable& table) {
    return rowText(table, keyTypes(connection, table));
}

namespace {

std::vector<std::string> tableSelects(db::Connection& connection, const std::vector<FiguresTable>& tables) {
    std::vector<std::string> selects;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        selects.push_back(figuresSelect(connection, tables[i], KeyRange{}, std::to_string(i)));
    }
    return selects;
}

} // namespace

std::vector<Figures> tableFigures(db::Connection& connection, const std::vector<FiguresTable>& tables) {
    std::vector<Figures> figures(tables.size());
    connection.forEachRowOfUnion(tableSelects(connection, tables),
                                 [&](std::size_t at, const char* const* row, const unsigned long* lengths) {
                                     figures[at] = figuresOf(row, lengths, tables[at].name);
                                 });
    return figures;
}

namespace {

std::vector<std::string> figuresSelects(db::Connection& connection, const FiguresTable& table,
                                        const std::vector<KeyRange>& ranges) {
    std::vector<std::string> selects;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        selects.push_back(figuresSelect(connection, table, ranges[i], std::to_string(i)));
    }
    return selects;
}

// Per select, the figures it gives on each of two servers, both asked at once; what names
// the table in an error.
std::pair<std::vector<Figures>, std::vector<Figures>> figuresOnBoth(db::Connection& a, db::Connection& b,
                                                                    std::vector<std::string> selectsA,
                                                                    std::vector<std::string> selectsB,
                                                                    const std::function<std::string(std::size_t)>& what) {
    std::pair<std::vector<Figures>, std::vector<Figures>> figures{std::vector<Figures>(selectsA.size()),
                                                                  std::vector<Figures>(selectsB.size())};
    const auto into = [&](std::vector<Figures>& out) {
        return [&](std::size_t at, const char* const* row, const unsigned long* lengths) {
            out[at] = figuresOf(row, lengths, what(at));
        };
    };
    db::forEachRowOfUnions({{&a, std::move(selectsA), "", into(figures.first)},
                            {&b, std::move(selectsB), "", into(figures.second)}});
    return figures;
}

} // namespace

std::vector<std::string> tableFiguresStatements(db::Connection& connection, const std::vector<FiguresTable>& tables) {
    return connection.unionStatements(tableSelects(connection, tables));
}

std::pair<std::vector<Figures>, std::vector<Figures>> tableFiguresOnBoth(db::Connection& a, db::Connection& b,
                                                                         const std::vector<FiguresTable>& tables) {
    return figuresOnBoth(a, b, tableSelects(a, tables), tableSelects(b, tables),
                         [&](std::size_t at) { return tables[at].name; });
}

std::vector<Figures> rangeFigures(db::Connection& connection, const FiguresTable& table,
                                  const std::vector<KeyRange>& ranges) {
    const std::vector<std::string> selects = figuresSelects(connection, table, ranges);
    std::vector<Figures> figures(ranges.size());
    connection.forEachRowOfUnion(selects, [&](std::size_t at, const char* const* row, const unsigned long* lengths) {
        figures[at] = figuresOf(row, lengths, table.name);
    });
    return figures;
}

std::pair<std::vector<Figures>, std::vector<Figures>> figuresOnBoth(db::Connection& a, db::Connection& b,
                                                                    const FiguresTable& table,
                                                                    const std::vector<KeyRange>& ranges) {
    return figuresOnBoth(a, b, figuresSelects(a, table, ranges), figuresSelects(b, table, ranges),
                         [&](std::size_t) { return table.name; });
}

std::pair<std::vector<std::vector<Figures>>, std::vector<std::vector<Figures>>>
figuresOnBoth(db::Connection& a, db::Connection& b, const std::vector<TableRanges>& asked) {
    // One select per range, the tables' one after the other, tagged by their place in all.
    std::vector<std::size_t> tableOf;
    const auto selects = [&](db::Connection& connection) {
        std::vector<std::string> out;
        for (std::size_t t = 0; t < asked.size(); ++t) {
            for (const auto& range : asked[t].ranges) {
                out.push_back(figuresSelect(connection, *asked[t].table, range, std::to_string(out.size())));
            }
        }
        return out;
    };
    for (std::size_t t = 0; t < asked.size(); ++t) tableOf.insert(tableOf.end(), asked[t].ranges.size(), t);
    auto [first, second] = figuresOnBoth(a, b, selects(a), selects(b),
                                         [&](std::size_t at) { return asked[tableOf[at]].table->name; });
    std::pair<std::vector<std::vector<Figures>>, std::vector<std::vector<Figures>>> figures;
    std::size_t at = 0;
    for (const auto& one : asked) {
        figures.first.emplace_back(first.begin() + static_cast<std::ptrdiff_t>(at),
                                   first.begin() + static_cast<std::ptrdiff_t>(at + one.ranges.size()));
        figures.second.emplace_back(second.begin() + static_cast<std::ptrdiff_t>(at),
                                    second.begin() + static_cast<std::ptrdiff_t>(at + one.ranges.size()));
        at += one.ranges.size();
    }
    return figures;
}

std::pair<std::vector<std::vector<Figures>>, std::vector<std::vector<Figures>>>
cutFiguresOnBoth(db::Connection& a, db::Connection& b, const FiguresTable& table, const std::vector<Cut>& cuts) {
    auto [first, second] = cutFiguresOnBoth(a, b, std::vector<TableCuts>{{&table, cuts}});
    return {std::move(first.front()), std::move(second.front())};
}

std::pair<std::vector<std::vector<std::vector<Figures>>>, std::vector<std::vector<std::vector<Figures>>>>
cutFiguresOnBoth(db::Connection& a, db::Connection& b, const std::vector<TableCuts>& asked) {
    std::pair<std::vector<std::vector<std::vector<Figures>>>, std::vector<std::vector<std::vector<Figures>>>> figures;
    for (std::size_t t = 0; t < asked.size(); ++t) {
        auto& first = figures.first.emplace_back();
        auto& second = figures.second.emplace_back();
        for (const Cut& cut : asked[t].cuts) {
            first.emplace_back(cut.pieces());
            second.emplace_back(cut.pieces());
        }
    }
    // Per select (tagged by its place among all), its table, its first cut and where each of
    // its cuts' pieces start; each side's own, as each server's packet cuts them.
    struct Place {
        std::size_t table;
        std::size_t first;
        std::vector<std::size_t> offsets;
    };
    std::vector<Place> places[2];
    const auto selects = [&](db::Connection& connection, std::vector<Place>& placed) {
        // A select takes up to kCutsPerSelect of a table's cuts (each a range for the server's
        // range optimizer, whose memory is bounded) while it stays well within a statement
        // the server takes.
        const std::size_t limit = connection.maxStatementBytes() / 4;
        std::vector<std::string> out;
        for (std::size_t t = 0; t < asked.size(); ++t) {
            const FiguresTable& table = *asked[t].table;
            const auto types = keyTypes(connection, table);
            const auto& cuts = asked[t].cuts;
            Place place{t, 0, {}};
            std::vector<CutPart> parts;
            std::size_t length = 0;
            const auto close = [&] {
                out.push_back(cutsSelect(connection, table, types, parts, std::to_string(out.size())));
                placed.push_back(std::move(place));
                parts.clear();
                length = 0;
            };
            for (std::size_t c = 0; c < cuts.size(); ++c) {
                if (parts.empty()) place = Place{t, c, {}};
                const std::size_t offset = place.offsets.empty()
                                               ? 0
                                               : place.offsets.back() + cuts[c - 1].pieces();
                CutPart part = cutPart(connection, table, types, cuts[c], offset);
                const std::size_t size = part.piece.size() + part.below.size() + part.range.size() + 32;
                if (!parts.empty() && (length + size > limit || parts.size() == kCutsPerSelect)) {
                    close();
                    place = Place{t, c, {}};
                    part = cutPart(connection, table, types, cuts[c], 0);
                }
                place.offsets.push_back(parts.empty() ? 0 : offset);
                length += size;
                const bool openAbove = part.below.empty();
                parts.push_back(std::move(part));
                // Only the last cut of a select may be open above.
                if (openAbove) close();
            }
            if (!parts.empty()) close();
        }
        return out;
    };
    const auto into = [&](std::vector<std::vector<std::vector<Figures>>>& out, const std::vector<Place>& placed) {
        return [&](std::size_t at, const char* const* row, const unsigned long* lengths) {
            if (at >= placed.size()) throw db::Error("Resposta inesperada do servidor.");
            const Place& place = placed[at];
            const std::size_t piece = row[1] ? std::strtoull(std::string(row[1], lengths[1]).c_str(), nullptr, 10) : ~0ull;
            const std::size_t c =
                static_cast<std::size_t>(std::upper_bound(place.offsets.begin(), place.offsets.end(), piece) -
                                         place.offsets.begin()) - 1;
            auto& pieces = out[place.table][place.first + c];
            // INTERVAL gives 0 below the first bound, i from the i-th on.
            if (piece - place.offsets[c] >= pieces.size()) throw db::Error("Resposta inesperada do servidor.");
            pieces[piece - place.offsets[c]] = figuresOf(row + 1, lengths + 1, asked[place.table].table->name);
        };
    };
    std::vector<std::string> selectsA = selects(a, places[0]);
    std::vector<std::string> selectsB = selects(b, places[1]);
    db::forEachRowOfUnions({{&a, std::move(selectsA), "", into(figures.first, places[0])},
                            {&b, std::move(selectsB), "", into(figures.second, places[1])}});
    return figures;
}

namespace {

// keysOnBoth's union on one side: a SELECT per range, tagged by its index, and the order.
std::pair<std::vector<std::string>, std::string> keysUnion(db::Connection& connection, const FiguresTable& table,
                                                           const std::vector<KeyRange>& ranges) {
    std::string columns, order = " ORDER BY 1";
    for (std::size_t k = 0; k < table.keys.size(); ++k) {
        columns += ", " + db::quoteName(table.keys[k]);
        order += ", " + std::to_string(k + 2);
    }
    const auto types = keyTypes(connection, table);
    std::vector<std::string> selects;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        selects.push_back("SELECT " + std::to_string(i) + columns + " FROM " + qualified(connection, table.name) +
                          condition(connection, table, types, ranges[i]));
    }
    return {std::move(selects), std::move(order)};
}

} // namespace

void keysOnBoth(db::Connection& a, db::Connection& b, const FiguresTable& table, const std::vector<KeyRange>& ranges,
                const KeyHandler& onKey) {
    const auto side = [&](int which) {
        return [&onKey, which](std::size_t at, const char* const* row, const unsigned long* lengths) {
            onKey(which, at, row + 1, lengths + 1);
        };
    };
    auto [selectsA, orderA] = keysUnion(a, table, ranges);
    auto [selectsB, orderB] = keysUnion(b, table, ranges);
    db::forEachRowOfUnions({{&a, std::move(selectsA), orderA, side(0)}, {&b, std::move(selectsB), orderB, side(1)}});
}

std::vector<std::string> keysStatements(db::Connection& side, const FiguresTable& table,
                                        const std::vector<KeyRange>& ranges) {
    const auto [selects, order] = keysUnion(side, table, ranges);
    return side.unionStatements(selects, order);
}

std::optional<IntegerSpan> integerSpan(db::Connection& a, db::Connection& b, const FiguresTable& table) {
    return integerSpans(a, b, {&table}).front();
}

std::vector<std::optional<IntegerSpan>> integerSpans(db::Connection& a, db::Connection& b,
                                                     const std::vector<const FiguresTable*>& tables) {
    std::vector<std::optional<IntegerSpan>> spans(tables.size());
    // Per select (tagged by its place), the table it asks about.
    std::vector<std::size_t> asked;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        if (classOf(keyTypes(a, *tables[t]).front()) == KeyClass::Integer &&
            classOf(keyTypes(b, *tables[t]).front()) == KeyClass::Integer) {
            asked.push_back(t);
        }
    }
    if (asked.empty()) return spans;
    const auto widen = [&](std::size_t at, const char* const* row, const unsigned long*) {
        if (at >= asked.size()) throw db::Error("Resposta inesperada do servidor.");
        if (!row[1] || !row[2]) return;
        const long double low = std::strtold(row[1], nullptr);
        const long double high = std::strtold(row[2], nullptr);
        std::optional<IntegerSpan>& span = spans[asked[at]];
        if (!span) span = IntegerSpan{low, high};
        span->low = std::min(span->low, low);
        span->high = std::max(span->high, high);
    };
    const auto select = [&](db::Connection& connection) {
        std::vector<std::string> out;
        for (std::size_t t : asked) {
            const std::string column = db::quoteName(tables[t]->keys.front());
            out.push_back("SELECT " + std::to_string(out.size()) + ", MIN(" + column + "), MAX(" + column + ") FROM " +
                          qualified(connection, tables[t]->name));
        }
        return out;
    };
    db::forEachRowOfUnions({{&a, select(a), "", widen}, {&b, select(b), "", widen}});
    return spans;
}

Cut evenCut(const KeyRange& range, const IntegerSpan& span, std::uint64_t pieces) {
    // Keys lie in [low, high]: from the lower bound's first value on, below the upper's.
    const long double low = range.lower ? std::strtold(range.lower->front().c_str(), nullptr) : span.low;
    const long double end = range.upper ? std::strtold(range.upper->front().c_str(), nullptr) : span.high + 1;
    Cut cut{range, {}, 0};
    std::vector<Bound>& bounds = cut.bounds;
    if (end - low < 2 || pieces < 2) return cut;
    const auto add = [&](long double at) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0Lf", at);
        bounds.push_back(Bound{text});
    };
    // long double holds every integer below 2^64 exactly: whole steps stay exact.
    constexpr long double kArithmeticSpan = 4611686018427387904.0L; // 2^62
    if (end - low < kArithmeticSpan) {
        const long double step = std::ceil((end - low) / static_cast<long double>(pieces));
        for (long double at = low + step; at < end; at += step) add(at);
        if (!bounds.empty()) cut.step = static_cast<std::uint64_t>(step);
        return cut;
    }
    const long double width = (end - low) / static_cast<long double>(pieces);
    long double previous = low;
    for (std::uint64_t j = 1; j < pieces; ++j) {
        const long double at = std::floor(low + width * static_cast<long double>(j));
        // Strictly inside: a bound equal to the lower bound's first value could lie below a
        // lower bound of more columns.
        if (at <= previous || at >= end) continue;
        add(at);
        previous = at;
    }
    return cut;
}

namespace {

std::string arithmeticStatement(db::Connection& connection, const FiguresTable& table,
                                const std::vector<std::string>& types, const KeyRange& range) {
    const std::string column = db::quoteName(table.keys.front());
    return "SELECT MIN(" + column + "), MAX(" + column + ") FROM " + qualified(connection, table.name) +
           condition(connection, table, types, range);
}

std::string sampledStatement(db::Connection& connection, const FiguresTable& table,
                             const std::vector<std::string>& types, const KeyRange& range, std::uint64_t rows,
                             std::uint64_t pieces) {
    const std::uint64_t step = std::max<std::uint64_t>(1, rows / pieces);
    std::string columns, notNull;
    for (const auto& key : table.keys) {
        columns += (columns.empty() ? "" : ", ") + db::quoteName(key);
        notNull += " AND " + db::quoteName(key) + " IS NOT NULL";
    }
    std::string where = condition(connection, table, types, range);
    where += (where.empty() ? " WHERE " : " AND ") + std::string("CRC32(") + rowText(table, types) + ") % " +
             std::to_string(step) + " = 0" + notNull;
    return "SELECT " + columns + " FROM " + qualified(connection, table.name) + where + " ORDER BY " + columns;
}

// Integer bounds at even steps between the range's least and greatest first key value;
// none when they are one value.
std::vector<Bound> arithmeticBounds(db::Connection& connection, const FiguresTable& table,
                                    const std::vector<std::string>& types, const KeyRange& range,
                                    std::uint64_t pieces) {
    std::optional<std::string> least, greatest;
    connection.forEachRow(arithmeticStatement(connection, table, types, range),
                          [&](const char* const* row, const unsigned long* lengths) {
                              if (row[0]) least = std::string(row[0], lengths[0]);
                              if (row[1]) greatest = std::string(row[1], lengths[1]);
                          });
    std::vector<Bound> bounds;
    if (!least || !greatest) return bounds;
    // long double holds every 64-bit integer exactly; the steps need not be exact.
    const long double low = std::strtold(least->c_str(), nullptr);
    const long double high = std::strtold(greatest->c_str(), nullptr);
    const long double width = (high - low + 1) / static_cast<long double>(pieces);
    // A bound must lie strictly inside the range: above its lower bound's first value (so
    // the range below it is not empty by construction) and below its upper bound's.
    std::optional<long double> floor, ceiling;
    if (range.lower) floor = std::strtold(range.lower->front().c_str(), nullptr);
    if (range.upper) ceiling = std::strtold(range.upper->front().c_str(), nullptr);
    long double previous = low;
    for (std::uint64_t j = 1; j < pieces; ++j) {
        const long double at = std::floor(low + width * static_cast<long double>(j));
        if (at <= previous || at > high || (floor && at <= *floor) || (ceiling && at >= *ceiling)) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%.0Lf", at);
        bounds.push_back(Bound{text});
        previous = at;
    }
    return bounds;
}

// Keys of the range whose CRC32 of their text falls in one residue of step, in key order.
std::vector<Bound> sampledBounds(db::Connection& connection, const FiguresTable& table,
                                 const std::vector<std::string>& types, const KeyRange& range, std::uint64_t rows,
                                 std::uint64_t pieces) {
    std::vector<Bound> bounds;
    connection.forEachRow(sampledStatement(connection, table, types, range, rows, pieces),
                          [&](const char* const* row, const unsigned long* lengths) {
                              Bound bound;
                              for (std::size_t k = 0; k < table.keys.size(); ++k) {
                                  bound.emplace_back(row[k], lengths[k]);
                              }
                              bounds.push_back(std::move(bound));
                          });
    // A sampled key equal to the range's lower bound would leave an empty range first.
    if (!bounds.empty() && range.lower && *range.lower == bounds.front()) bounds.erase(bounds.begin());
    return bounds;
}

} // namespace

std::string splitBoundsStatement(db::Connection& connection, const FiguresTable& table, const KeyRange& range,
                                 std::uint64_t rows, std::uint64_t pieces) {
    const auto types = keyTypes(connection, table);
    if (!figuresApply(types) || rows < 2 || pieces < 2) return {};
    if (classOf(types.front()) == KeyClass::Integer) return arithmeticStatement(connection, table, types, range);
    return sampledStatement(connection, table, types, range, rows, pieces);
}

std::vector<Bound> splitBounds(db::Connection& connection, const FiguresTable& table, const KeyRange& range,
                               std::uint64_t rows, std::uint64_t pieces) {
    const auto types = keyTypes(connection, table);
    if (!figuresApply(types)) throw db::Error("Tabela " + table.name + " sem chave comparável por faixas.");
    if (rows < 2 || pieces < 2) return {};
    if (classOf(types.front()) == KeyClass::Integer) {
        auto bounds = arithmeticBounds(connection, table, types, range, pieces);
        if (!bounds.empty() || table.keys.size() == 1) return bounds;
    }
    return sampledBounds(connection, table, types, range, rows, pieces);
}

} // namespace compare
