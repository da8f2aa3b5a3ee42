#pragma once

// Both passes' existence checks of a table whose key both sides can range (Route::KeyRanges):
// both declare database A's key columns as their primary key, and either return their rows
// in its order (InnoDB, unpartitioned, SELECT * read as a plain scan of the table) or read
// the table itself for SELECT * (no index holds every column), in an order of their own
// (MyISAM, Aria, MEMORY, partitions): each side's keys for the scripts are then put in its
// scan order once matched (scanOrderStatement). A key both sides hold byte for byte exists
// on both sides; every other key is asked of the other server with the row-by-row
// conditions, as anywhere else, and only the rows that go into a script are read whole.
// Each side's keys are read at most once, for both passes (the second pass then goes
// Route::KeptKeys).
//
// Where both sides declare the key alike (Route::KeyRanges), the figures of key ranges
// (RangeFigures.h) tell where the keys differ: an integer key is cut at even steps of its
// first column, in one grouped SELECT per differing range, other keys at keys sampled from
// the source; differing ranges are cut again until they are small enough to read, and only
// their keys are read, from both sides at once, matched byte for byte within each range
// (each side's rows counted by the figures give the keys' positions). Where most ranges of
// a level differ, the differences are everywhere: their keys are read as they are, without
// cutting further. Where the changed rows are wanted too (Route::KeyRanges with
// Sum::Rows), the first level goes by the figures of whole rows, kept for them
// (Descent::firstByRows).
//
// An integer key's order the client can apply itself (Leaves::InStep): both sides' keys
// are read whole, in key order, and merged in step, a few rows of memory at a time. That is
// the cheaper way to read its keys where differences are everywhere (sixteen small probes
// spread over the key, or the first level's ranges, tell), and where both servers are near,
// which then need work out no figures at all.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/Progress.h"
#include "compare/RangeFigures.h"
#include "compare/Route.h"
#include "compare/Trace.h"

namespace db {
class Connection;
class Query;
} // namespace db

namespace compare {

// Whole rows are read at most about this many per side in one statement: a table's missing
// rows, by key, and the rows of the changed rows' differing ranges.
constexpr std::uint64_t kRowsPerRead = 2000;

// Whether a declared type is one of the integer types, whose texts are plain digits.
bool isIntegerType(const std::string& declaredType);
// Per key column of side's table, whether it is of an integer type.
std::vector<bool> integerKeys(db::Connection& side, const std::string& table, const std::vector<std::string>& keys);
// "(v1, v2)": a row of key values for an IN list on side, integers as their digits (checked
// to be nothing else), other values as string literals.
std::string keyValuesRow(db::Connection& side, const std::vector<bool>& integers,
                         const std::vector<std::string_view>& texts);

// Rows of a table by their key texts, each with its position among the table's rows, kept
// flat: a table's missing rows can run to the hundred thousands. A position places its row
// in the table's order, below the table's row count; where a range's keys were read by hash
// buckets, those read are numbered from the range's first position on, in key order, and
// stand for their order, not their exact place.
class KeyList {
public:
    template <class Texts>
    void add(std::uint64_t position, const Texts& texts) {
        positions_.push_back(position);
        for (const auto& text : texts) {
            bytes_.append(text);
            ends_.push_back(bytes_.size());
        }
        width_ = ends_.size() / positions_.size();
    }
    std::size_t size() const { return positions_.size(); }
    bool empty() const { return positions_.empty(); }
    std::uint64_t position(std::size_t row) const { return positions_[row]; }
    std::string_view text(std::size_t row, std::size_t key) const {
        const std::size_t at = row * width_ + key;
        const std::size_t begin = at == 0 ? 0 : ends_[at - 1];
        return std::string_view(bytes_).substr(begin, ends_[at] - begin);
    }
    std::vector<std::string> texts(std::size_t row) const {
        std::vector<std::string> out;
        for (std::size_t key = 0; key < width_; ++key) out.emplace_back(text(row, key));
        return out;
    }

private:
    std::size_t width_ = 0;
    std::vector<std::uint64_t> positions_;
    std::vector<std::size_t> ends_;
    std::string bytes_;
};

// What the first pass learned of the second pass's source: its row count, and its rows
// whose keys the first pass's source did not hold byte for byte.
struct SecondPass {
    bool valid = false;
    std::uint64_t rows = 0;
    KeyList unmatched;
    // The connection whose rows these are (the second pass's source), and both
    // connections' read generations (A, B) when it was taken.
    const db::Connection* rowsOf = nullptr;
    std::pair<std::uint64_t, std::uint64_t> generations;

    // Marks it taken by the pass from source to target, about target's rows.
    void takenBy(const db::Connection& source, const db::Connection& target);
    // Whether it is about source's rows, and both connections still read the snapshot it
    // was taken in (no reconnect, no transaction ended in between).
    bool holdsFor(const db::Connection& source, const db::Connection& target) const;
    // Positions are in the table's scan order, not its key order (see missingRowsQueries).
    bool scanOrder = false;
};

// The answer for one side of one table: its row count, and its missing rows, in scan
// order, with their positions among all its rows.
struct OrderedAnswer {
    std::uint64_t rows = 0;
    KeyList missing;
    // The statements that read the missing rows whole, in the same order, in blocks; a
    // block not open yet is opened (and checked) when its first row is due, so that only
    // one block of rows is held at a time.
    std::vector<std::unique_ptr<db::Query>> missingRows;
    // The index in missing of each block's first row.
    std::vector<std::size_t> blockStarts;
    // The source's read generation the answer belongs to.
    std::uint64_t generation = 0;
};

// The block of answer.missingRows that holds missing row index, open, checked and on that
// row. Throws when its rows are not exactly the missing ones.
db::Query& missingRow(OrderedAnswer& answer, const std::vector<std::string>& keys, std::size_t index);

// How the scan reads a source table: SELECT * and its invisible columns by name (which
// SELECT * leaves out), and for FLOAT columns their exact values after the row (a FLOAT
// travels as text with six significant digits only).
struct SourceRead {
    std::string statement;
    std::vector<std::string> exact;
};
SourceRead sourceRead(db::Connection& source, const std::string& table);

// Statements, not yet open, that read the rows of source's table with the wanted keys
// whole, in blocks: in the order of the key, or (scanOrder) in the order SELECT * reads the
// table, with no index used. A block ends at a number of keys, or earlier where its text
// would be longer than source's server takes; starts gets the index in wanted of each
// block's first row. Throws when a wanted key cannot be asked for by its text (an integer
// column's text that is no integer, as a NULL reads), for the caller to read the table
// another way.
std::vector<std::unique_ptr<db::Query>> missingRowsQueries(db::Connection& source, const std::string& table,
                                                         const std::vector<std::string>& keys,
                                                         const KeyList& wanted, bool scanOrder,
                                                         std::vector<std::size_t>& starts);

// Whether both sides' tables return their rows in the order of keys (Route.h): where each
// side's table is InnoDB, not partitioned, with keys exactly as its primary key
// (sourceClustered, targetClustered), the servers' plans for SELECT * tell, both asked at once.
KeyOrder sharedOrder(const std::string& table, const std::vector<std::string>& keys, db::Connection& source,
                     db::Connection& target, bool sourceClustered, bool targetClustered);

// How the client can match keys of both sides' tables by their order and bytes, whatever
// order the tables keep their rows in: integer types on both sides (Integers), or the same
// declared types on both, whose keys equal under their collation are equal bytes (Collated);
// None otherwise.
KeyOrder keyOrderOfTypes(const std::string& table, const std::vector<std::string>& keys, db::Connection& source,
                         db::Connection& target);

// Where side keeps a table's rows in another order than its key's, a script lists them in
// the order side keeps them: the statement that reads the key columns of the rows of count
// keys (their texts(i)) in that order (with no index to use, the server reads the table from
// end to end, as SELECT * does, and leaves out the other rows); empty where there is nothing
// to order.
std::string scanOrderStatement(db::Connection& side, const std::string& table, const std::vector<std::string>& keys,
                               std::size_t count, const std::function<std::vector<std::string_view>(std::size_t)>& texts);
// The order statement (as scanOrderStatement makes it) reads keys of columns columns in:
// per row read, its index in encoded (the keys as appendKeyPart writes them). Throws where
// the statement is longer than side takes, or reads another set of keys.
std::vector<std::size_t> scanOrderOf(db::Connection& side, const std::string& statement, std::size_t columns,
                                     const std::vector<std::string>& encoded);

// One range of the key, with both sides' figures there.
struct Piece {
    KeyRange range;
    Figures a, b;
    // Its keys are read even though it is large: most ranges of its level differed.
    bool last = false;
    // Set for a round of refineLeaves: the size of the pieces it is cut into there.
    std::uint64_t cutTo = 0;
    bool differs() const { return !(a == b); }
    // Only one side has rows here: none of them is held by both.
    bool oneSided() const { return (a.rows == 0) != (b.rows == 0); }
    std::uint64_t larger() const { return std::max(a.rows, b.rows); }
};

// How finely descend cuts: a differing range of at most leaf rows is read; the first level
// cuts into pieces of about piece rows, later ones each differing range into fanOut pieces
// (0: again of about piece rows) or, for keys the client cannot order, sampled pieces.
// With readWhereMostDiffer, a level whose ranges mostly differ is read as it is.
struct Grain {
    std::uint64_t leaf;
    std::uint64_t piece;
    std::uint64_t fanOut;
    std::uint64_t sampled;
    // Sampled bounds cost a statement per range cut: where set, the first level of a key the
    // client cannot order is cut at once into pieces of about this many rows.
    std::uint64_t firstSampledPiece;
    bool readWhereMostDiffer;
    // Only rows both sides hold are sought: a range that one side has no rows in is settled
    // however it differs.
    bool heldByBoth;
    // A cut takes no more pieces than reach the leaf, with room for uneven ones.
    bool toLeaf;
    // After the levels, differing ranges at the leaf are cut once more, and again, while
    // the keys that saves reading come to more bytes than the round trips it takes carry on
    // the link the run measured (refineLeaves in OrderedCheck.cpp).
    bool refinesByLink;
    // Before each level, the descent stops where reading what still differs costs less than
    // descending to the leaf would, the round trips included (descentPays in
    // OrderedCheck.cpp).
    bool stopsByLink;
    // A key that would be cut at sampled bounds is cut into hash buckets instead (Cut::buckets):
    // no bounds to sample or send, for the last cut of a range, whose pieces are read.
    bool bucketed = false;
    // Keys: what a range's keys cost to read against its figures.
    static const Grain keys;
    // Whole rows cost far more than their figures: ranges are cut down to a few rows, a few
    // pieces at a time, and never read wholesale because many differ.
    static const Grain rows;
};

// One table's descent among several: its key's span where it is an integer, the server's
// estimate of the source's rows, and (after descendAll) its pieces.
struct Descent {
    const FiguresTable* table = nullptr;
    std::optional<IntegerSpan> span;
    std::uint64_t estimatedRows = 0;
    // Given before descendAll: the level it starts from, already cut (a kept RowLevel).
    std::vector<Piece> pieces;
    // Where set (keys' figures in table), the first level is asked by these figures of
    // whole rows instead, and kept in firstLevel as they came (where it was cut at even
    // steps); its ranges whose rows differ are then asked again by their keys' figures.
    // Equal rows have equal keys, so the keys' descent loses nothing, and the changed
    // rows' descent need not read the whole table a second time.
    const FiguresTable* firstByRows = nullptr;
    std::vector<Piece>* firstLevel = nullptr;
    // Where set, gets the ranges whose figures each round of the descent asked, in order
    // (the whole table, the probes, each level), for the run's trace.
    std::vector<std::size_t>* levels = nullptr;
    // Where its keys are merged in step (Leaves::InStep), not read range by range: given so
    // where its leaves are, set by descendAll with probes where an integer key's probes, or
    // its first level, mostly differ. No figures are asked of it, and its pieces are dropped.
    bool inStep = false;
    // Its one piece, given, is read as it is (Leaves::Whole): no figures are asked of it.
    bool asIs = false;
};

// The first level of a table's ranges by the figures of whole rows, as the existence
// check's first pass asked them (Route::KeyRanges with Sum::Rows), for the changed rows'
// descent to start from; valid while both connections read the snapshot it was taken in.
struct RowLevel {
    FiguresTable table;
    std::vector<Piece> pieces;
    const db::Connection* a = nullptr;
    const db::Connection* b = nullptr;
    std::pair<std::uint64_t, std::uint64_t> generations;
    // Marks it taken from a and b now.
    void takenFrom(const db::Connection& from, const db::Connection& to);
    bool holdsFor(const db::Connection& from, const db::Connection& to) const;
};

// Several tables' whole keys, side by side, each cut into differing ranges small enough to
// read (or, where most of a level differs, as small as they came) and equal ones, by the
// figures on both sides (an integer key cut at even steps of its span, another at keys
// sampled from the source): each level of every table is asked in the same round trips (its
// splits in one, its figures in one more), so that many tables cost the round trips of the
// deepest. With probes, an integer key's figures are first asked of sixteen small probes
// spread over it (every table's in one round trip); where they, or its first level, mostly
// differ, its differences are everywhere: the table descends no further, and its keys are
// to be merged in step (Descent::inStep).
void descendAll(Progress& progress, db::Connection& source, db::Connection& target, std::vector<Descent>& descents,
                const Grain& grain, bool probes = false);

// The ways of Route.h this file does. Each throws when it cannot answer, for the next way to
// take the table.

// One table's answer to find: its source's row count and its source's rows whose keys the
// target did not hold byte for byte, with their positions (in scan order where scanOrder).
struct AnswerJob {
    const std::string* table;
    const std::vector<std::string>* keys;
    std::uint64_t rows;
    const KeyList* unmatched;
    bool scanOrder = false;
};

// The answers of several tables at once: every table's unmatched keys asked of the target in
// the same statements, and every table's first block of missing rows read besides, one round
// trip a side for them all where the answers are small. Throws where a statement failed.
std::vector<OrderedAnswer> answerTogether(Progress& progress, db::Connection& source, db::Connection& target,
                                          const std::vector<AnswerJob>& jobs);

// Route::KeptKeys for one table: the second pass (source = B, target = A) from what
// the first kept.
OrderedAnswer answerFromKept(Progress& progress, const std::string& table, const std::vector<std::string>& keys,
                             db::Connection& source, db::Connection& target, const SecondPass& kept);

// What the figures' way found of a table, before its answer: each side's keys the other may
// lack, with their positions, and both sides' row counts.
struct Merged {
    std::uint64_t sourceRows = 0;
    KeyList sourceUnmatched;
    // Where targetSide.scanOrder, both sides' unmatched keys are in each side's scan order
    // (FiguresJob::inKeyOrder).
    SecondPass targetSide;
};

// One table of the first pass for Route::KeyRanges (source = database A): estimatedRows is
// the server's estimate of the source's rows. With rows (Sum::Rows: the figures of whole
// rows the changed rows will be found by), the first level is asked by those figures; or,
// where leaves is Leaves::InStep, the values they cover are read beside each key, in the
// same scan, and compared in step, and the changed rows' first level is the runs of keys
// both sides hold with other values.
struct FiguresJob {
    std::string table;
    std::vector<std::string> keys;
    std::uint64_t estimatedRows = 0;
    const FiguresTable* rows = nullptr;
    Leaves leaves = Leaves::Matched;
    // Whether both sides return their rows in key order. Where not (MyISAM, Aria, partitions,
    // a heap), both declare the key as their primary key: each key names one row on each
    // side, and each side's unmatched keys are put in its scan order once matched.
    bool inKeyOrder = true;
    // Where the whole table's figures were taken before the first table (and differed), each
    // side's rows then: the descent starts below them, and a table small enough is read at
    // once.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> counted = std::nullopt;
};

// What keyRangesTogether found of one table: its keys matched, range by range, or merged
// in step (inStep: its leaves were, or the figures showed its differences everywhere).
struct FiguresFound {
    bool inStep = false;
    Merged merged;
    // Where the tables found together were answered together too (answerTogether), the
    // answer, and how many tables were.
    std::optional<OrderedAnswer> answer;
    std::size_t answeredTogether = 0;
    RowLevel level;
    std::vector<std::size_t> levels;
};

// Route::KeyRanges for several tables of the first pass at once, up to their answers:
// their spans, probes, levels and leaves asked side by side (descendAll), so that the tables
// that differ cost the round trips of the deepest, not their sum; then each table's keys
// read and matched, or merged in step. Throws where a statement failed, for each table to
// go alone.
std::vector<FiguresFound> keyRangesTogether(Progress& progress, db::Connection& source, db::Connection& target,
                                               const std::vector<FiguresJob>& jobs);

// The answer of a table keyRangesTogether found, in its turn, as keyRanges gives it:
// its first level by rows moved to level (where given), the rounds of its descent, and
// whether its keys were merged in step, told to trace (where given); its unmatched keys
// asked of the target, and kept what the second pass needs.
OrderedAnswer answerFromFound(Progress& progress, const std::string& table, const std::vector<std::string>& keys,
                              db::Connection& source, db::Connection& target, FiguresFound& found, SecondPass& kept,
                              RowLevel* level = nullptr, TableTrace* trace = nullptr);

// Route::KeyRanges for one table alone: kept gets what the second pass needs; with job.rows,
// level gets the changed rows' first level (left empty where the first level was not cut
// at even steps).
OrderedAnswer keyRanges(Progress& progress, db::Connection& source, db::Connection& target, const FiguresJob& job,
                           SecondPass& kept, RowLevel* level = nullptr, TableTrace* trace = nullptr);

} // namespace compare
