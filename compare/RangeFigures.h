#pragma once

// Figures of key ranges: for a range of a table's key, its row count and a 64-bit hash of
// its keys, worked out by the server itself, so that two servers can tell whether they
// hold the same keys there without sending them. Equal figures: the same keys (nothing of
// the range needs to cross); different figures: the range is split and asked again, and
// only small differing ranges have their keys read.
//
// The hash of a row is 64 bits: the CRC32 of an injective text of its key columns (see
// rowText in RangeFigures.cpp) in the high half, the CRC32 of that text's bytes in reverse
// order in the low half. A range's hash is the SUM of those (an exact DECIMAL, sent back
// modulo 2^64, as 8 bytes where one SELECT answers for many ranges), beside the COUNT(*). Measured over 1M-row InnoDB tables here
// (bench/figures_main.cpp --candidates, bench/README.md), this costs 0.21-0.33 s per million
// keys against 0.79-1.01 s for the first 64 bits of MD5, and 0.06 s for COUNT(*) alone.
//
// Why these two and why SUM: CRC32 is linear over GF(2). For texts of one length, the
// CRC32s of two keys differ by a linear function of their XOR, and a prefix or suffix added
// to both keeps that function's kernel, so a second CRC32 of the text with something added
// collides exactly when the first does: 32 bits, not 64. Reversing the bytes gives another
// linear function, whose kernel in general meets the first's in a subspace of codimension
// 64: two keys collide in both halves with a chance of about 2^-64, and keys of one length
// whose texts differ only within 4 consecutive bytes never do (CRC32 finds every burst of up
// to 32 bits). Reversing the order of the pieces instead of the bytes would cost the server
// less (a row of five values over 6.6M rows: 2.27 s against 2.70 s) and add nothing where
// one piece changed, the common case: the change only moves, and a moved difference is in
// the kernel exactly when it was before (x is invertible modulo the CRC's polynomial).
// BIT_XOR over a range would keep the linearity across rows ({'01', '02'} and {'00', '03'}
// XOR to the same CRC32s) and cancel a repeated key; integer SUM does neither.
// So for any one pair of ranges holding different keys, the chance of a false "equal" is
// about 2^-64 (5.4e-20); a comparison asks a few thousand ranges, which keeps it below
// 1e-15. That holds for keys as a shop writes them; CRC32 is no defence against keys made
// on purpose to collide.
//
// Server functions used, documented for MySQL 5.6, 5.7, 8.0 and MariaDB 10.3+: CRC32,
// REVERSE, CONCAT, CONCAT_WS, QUOTE, HEX, LENGTH, CONVERT(... USING utf8mb4), CAST(... AS BINARY), IFNULL, the << and | operators, COUNT, SUM,
// MIN, MAX, CONV, LPAD, UNHEX, MOD, IS NULL, IS NOT TRUE, UNION ALL, INTERVAL() (which compares an integer first
// argument with integer bounds exactly), GROUP BY an alias, ORDER BY column positions.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace db { class Connection; }

namespace compare {

struct Figures {
    std::uint64_t rows = 0;
    // The server's text of the sum of the row hashes; "0" for no rows.
    std::string hash = "0";
    bool operator==(const Figures&) const = default;
};

// A table of the connection's database and its key columns (database A's, in key order).
// With values (which hold the key's columns), the hash of a row covers those columns
// (figures of whole rows, for the changed rows): each value as the client reads it, so that
// equal figures mean equal rows as the client would compare them, where both sides declare
// every value alike (see valueText in RangeFigures.cpp).
struct FiguresTable {
    std::string name;
    std::vector<std::string> keys;
    std::vector<std::string> values = {};
    // Per value, whether it is a text stored in utf8mb4 on both sides: its bytes are then the
    // client's as they are, with no conversion to work out.
    std::vector<bool> utf8mb4 = {};
    // Per value, whether both sides declare it NOT NULL: a number's or a time's text then
    // goes into the hash as the server writes it, without the QUOTE() that would only wrap
    // it in quotes (and costs the server a tenth of the hash).
    std::vector<bool> notNull = {};
    bool operator==(const FiguresTable&) const = default;
};

// Whether a column of this declared type can be among a FiguresTable's values: its text as
// the hash takes it is the one the client reads, or another text of the same value.
bool valueFiguresApply(const std::string& declaredType);

// Values of the first bound.size() key columns (a prefix of the key is a bound too), each
// as the server's text of the value; never NULL.
using Bound = std::vector<std::string>;

// The keys k with lower <= k < upper, compared as rows in each column's own type and
// collation; no lower: open below (keys with a NULL that no bound places go here), no upper:
// open above.
struct KeyRange {
    std::optional<Bound> lower;
    std::optional<Bound> upper;
    // Where set, only the keys of the range whose hash bucket (the CRC32 of the key's text,
    // as the figures hash it, modulo buckets) is one of these; the same key's bytes fall in
    // the same bucket on every server.
    std::uint64_t buckets = 0;
    std::vector<std::uint64_t> inBuckets = {};
};

// " WHERE " and a condition that holds for the keys in any of ranges, on connection.
std::string rangesCondition(db::Connection& connection, const FiguresTable& table, const std::vector<KeyRange>& ranges);

// The adjacent ranges that bounds (increasing) cut everything into: below the first,
// between each two, from the last on.
std::vector<KeyRange> rangesBetween(const std::vector<Bound>& bounds);
// The ranges that bounds (increasing, all inside range) cut range into.
std::vector<KeyRange> rangesWithin(const KeyRange& range, const std::vector<Bound>& bounds);

// Whether keys of these declared types (as SHOW COLUMNS gives them) have figures that mean
// the same on every server: integers, DECIMAL, DATE, TIME, DATETIME, YEAR, CHAR and VARCHAR,
// whose text of a value depends only on the declared type. FLOAT and DOUBLE (whose text is
// the server's shortest rendering), TIMESTAMP (the session's zone) and the rest are left to
// the other checks.
bool figuresApply(const std::vector<std::string>& declaredTypes);

// Per table, the figures of all its rows, in the order given: one statement for many
// tables (a UNION ALL), cut into several where it would be longer than the server takes.
std::vector<Figures> tableFigures(db::Connection& connection, const std::vector<FiguresTable>& tables);

// The same from two servers at once: both statements are sent before either answer is
// read (db::forEachRowOfUnions), so that the servers work side by side.
std::pair<std::vector<Figures>, std::vector<Figures>> tableFiguresOnBoth(db::Connection& a, db::Connection& b,
                                                                         const std::vector<FiguresTable>& tables);

// The statements tableFiguresOnBoth sends to connection for tables, for a caller that sends
// them ahead with others (db::askAhead).
std::vector<std::string> tableFiguresStatements(db::Connection& connection, const std::vector<FiguresTable>& tables);

// Per range, its figures, in the order given: one statement for all ranges (cut as above).
// Bound values are written as the repair scripts write values (compare/Literals.h) by the
// declared types of the table's key columns on this connection.
std::vector<Figures> rangeFigures(db::Connection& connection, const FiguresTable& table,
                                  const std::vector<KeyRange>& ranges);

// Bounds, increasing and inside range, that cut it into about pieces ranges, read from
// connection in one statement; rows is the range's count there (from its figures). An
// integer first key column is cut by arithmetic on its MIN and MAX in the range (even
// widths, so uneven keys give uneven pieces); other keys, and integer ones whose range
// holds a single first value, by sampled keys: those whose CRC32 of their text falls in
// one residue of about rows / pieces, which takes one read of the range on every server
// version (no window functions) and sends back only the sample. Empty when the range cannot
// be cut (a single key).
std::vector<Bound> splitBounds(db::Connection& connection, const FiguresTable& table, const KeyRange& range,
                               std::uint64_t rows, std::uint64_t pieces = 32);
// The first statement splitBounds sends for these arguments (empty where it sends none):
// the cuts of a level are asked ahead, all in one round trip.
std::string splitBoundsStatement(db::Connection& connection, const FiguresTable& table, const KeyRange& range,
                                 std::uint64_t rows, std::uint64_t pieces);

// The same as rangeFigures, from two servers at once: both statements are sent before
// either answer is read (db::forEachRowOfUnions), so that the servers work side by side.
std::pair<std::vector<Figures>, std::vector<Figures>> figuresOnBoth(db::Connection& a, db::Connection& b,
                                                                    const FiguresTable& table,
                                                                    const std::vector<KeyRange>& ranges);

// The same for the ranges of several tables, all in one statement per server (cut where
// too long): per table, per range.
struct TableRanges {
    const FiguresTable* table = nullptr;
    std::vector<KeyRange> ranges;
};
std::pair<std::vector<std::vector<Figures>>, std::vector<std::vector<Figures>>>
figuresOnBoth(db::Connection& a, db::Connection& b, const std::vector<TableRanges>& asked);

// Each side's keys in ranges, from both servers at once: onKey gets the side (0 for a, 1
// for b), the range's index and the key columns' values, in the order of the ranges and,
// within a range, of the key as that side's server orders it.
using KeyHandler = std::function<void(int side, std::size_t range, const char* const* values, const unsigned long* lengths)>;
void keysOnBoth(db::Connection& a, db::Connection& b, const FiguresTable& table, const std::vector<KeyRange>& ranges,
                const KeyHandler& onKey);

// The statements keysOnBoth sends side for these ranges, to ask them ahead with others
// (db::askAhead).
std::vector<std::string> keysStatements(db::Connection& side, const FiguresTable& table,
                                        const std::vector<KeyRange>& ranges);

// A range of an integer first key column and increasing integer bounds inside it (from
// evenCut): its figures per piece of rangesWithin(range, bounds), in one SELECT that reads
// the range once and groups its rows by the piece of the first column. Where step is set,
// the bounds are bounds[0] + i * step and every key of the range lies less than 2^62 above
// bounds[0]: the piece is then found by arithmetic, which costs the server far less per
// row than INTERVAL()'s search among thousands of bounds (and cannot overflow).
// With searched, the bounds are any keys' (sampled ones), and a row's piece is found by
// comparing its key with them, halving them at each step.
//
// With buckets, the range is cut by the hash of its keys instead, into that many buckets
// (KeyRange::buckets), piece i holding bucket i: no bounds to sample or send.
struct Cut {
    KeyRange range;
    std::vector<Bound> bounds;
    std::uint64_t step = 0;
    bool searched = false;
    std::uint64_t buckets = 0;
    std::size_t pieces() const { return buckets != 0 ? buckets : bounds.size() + 1; }
};
// Per cut, per piece, the figures on both servers at once.
std::pair<std::vector<std::vector<Figures>>, std::vector<std::vector<Figures>>>
cutFiguresOnBoth(db::Connection& a, db::Connection& b, const FiguresTable& table, const std::vector<Cut>& cuts);
// The same for the cuts of several tables, all in one statement per server (cut where too
// long): per table, per cut, per piece. A table's cuts (a level's: disjoint ranges in key
// order, each but the last closed above) go in one SELECT, up to a few hundred of them.
struct TableCuts {
    const FiguresTable* table = nullptr;
    std::vector<Cut> cuts;
};
std::pair<std::vector<std::vector<std::vector<Figures>>>, std::vector<std::vector<std::vector<Figures>>>>
cutFiguresOnBoth(db::Connection& a, db::Connection& b, const std::vector<TableCuts>& asked);

// The least and greatest value of an integer first key column over both sides.
struct IntegerSpan {
    long double low = 0;
    long double high = 0;
};
// nullopt where the first key column is no integer, or neither side has a row.
std::optional<IntegerSpan> integerSpan(db::Connection& a, db::Connection& b, const FiguresTable& table);
// The same for several tables at once, in one statement per server.
std::vector<std::optional<IntegerSpan>> integerSpans(db::Connection& a, db::Connection& b,
                                                     const std::vector<const FiguresTable*>& tables);

// range cut by bounds of the first key column at even steps inside it (its open ends closed
// by span), into at most pieces ranges; no statement. No bounds when range holds a single
// first value.
Cut evenCut(const KeyRange& range, const IntegerSpan& span, std::uint64_t pieces);

// For a select list, table's values that are not key columns, each as the client reads it
// to compare it: a FLOAT as its exact value (+ 0e0), every other value as it is, texts in
// the connection's utf8mb4. Where the figures of two rows' ranges would be equal, so are
// these values' bytes, and the other way round.
std::vector<std::string> valueReads(db::Connection& connection, const FiguresTable& table);

// The per-row text that is hashed, for the benchmark's candidate hashes.
std::string rowKeyText(db::Connection& connection, const FiguresTable& table);

} // namespace compare
