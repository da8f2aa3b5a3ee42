#pragma once

// How each table of a pass is read: the one place that decides it.
//
// CheckMode::PerRow reads every table row by row, one lookup per row: the reference. The
// batched mode has faster ways, each right only under conditions (below); routeOf picks
// the fastest whose conditions hold, and handOver the next one when a way cannot answer
// after all (a statement failed, a key cannot be asked for by its text, rows read back were
// not those asked for). Each hand-over goes to a slower way, down to the row-by-row check,
// which then fails or succeeds exactly as it would have alone. So whichever way a table
// takes, its lines and its error are the reference's.
//
// A failure hands over except where a link broke (endsThePass): the slower way would meet
// the broken link only later, under another message, so the error that broke it ends the
// pass.

#include <cstdint>

namespace db {
class Connection;
}

namespace compare {

// Up to this many rows (the server's estimate) a table is small: its missing rows are read
// with a group of others, and its changed rows descend from its whole figures, asked of many
// small tables in one statement before the first table, not from a level the existence
// check kept.
constexpr std::uint64_t kSmallTableRows = 5000;

enum class Route {
    // Both sides hold the same keys, byte for byte, by the figures of their whole tables
    // (RangeFigures.h), taken for small tables in one statement per server before the first
    // pass: no row of the table is read in either pass, and none is missing.
    SameKeys,
    // SELECT *, one lookup per row.
    RowByRow,
    // SELECT *, every row's answer asked in a few statements (BatchedCheck.h): what the
    // engine (KeyRanges) does not take: no key, or one that is not both sides' primary key;
    // a table that an index holding every column serves; a large table whose key the sides
    // order otherwise; a second pass without the keys the first kept. A small such table is
    // read ahead with others (Decision::together): their rows whole in one round trip, their
    // answers asked together, so that hundreds of small tables cost a few round trips.
    WholeTable,
    // First pass of a table, small or large, whose key both sides can range
    // (RouteFacts::rangedOrder; OrderedCheck.h): the one engine over key ranges. A small
    // table descends from its whole figures, taken before the first table, with the large
    // ones; a small one whose key the sides cannot range but whose keys name its rows
    // (RouteFacts::keysName) is one leaf (Leaves::Whole). Where both declare the key alike, of a
    // type whose figures mean the same on every server, the figures of key ranges on both
    // sides (RangeFigures.h) find the ranges where the keys differ, and only those ranges'
    // keys are read, once, for both passes. How those keys are read is the decision's Leaves:
    // range by range, matched by bytes, or, for an integer key, the whole key merged in step
    // (where both servers are near no figures are asked first, and where the figures show
    // differences everywhere the descent stops there). The first pass's large tables of this
    // way descend side by side, at the first one's turn: each level of them all in the same
    // round trips (keyRangesTogether). With Sum::Rows (an integer key), its first level is
    // asked by the figures of whole rows, or its merge reads the rows' values beside the
    // keys, and kept for the changed rows' descent, which starts from it: the run then reads
    // each large table whole once for its figures, not twice.
    KeyRanges,
    // Second pass of a table the first pass kept keys for (KeyRanges): only its
    // missing rows are read. The pass's tables of this way are
    // answered side by side at the first one's turn (answerTogether): their keys asked of
    // the target in the same statements, their first missing rows in the same round trip.
    KeptKeys,
    // Only while a group is formed: the table is not read with one; its way is decided in its
    // turn. (A small table the engine takes is not either: KeyRanges.)
    InItsTurn,
};

// How both sides' tables return their rows: in the order of database A's key, all integers
// (the client can compare them), or in the order of a key declared alike on both sides which
// only the server can compare (Collated), or not known to.
enum class KeyOrder { None, Integers, Collated };

// What the first pass kept of a table for the second pass's source: nothing, something
// that holds (both connections still read the snapshot it was taken in), or something taken
// in another snapshot.
enum class Kept { Nothing, Holds, Stale };

// What the decision needs to know of one table in one pass. Each answer costs at most a
// statement, asked only when the decision comes to it.
class RouteFacts {
public:
    virtual ~RouteFacts() = default;
    virtual bool perRow() = 0;
    // Whether the client can read every column of the table on both sides. A table that
    // holds a column of another type goes row by row, so that it fails exactly where and as
    // the reference fails, whichever of its columns a faster way would have touched.
    virtual bool readable() = 0;
    // Whether the pass could read its schemas' tables and keys up front: not where names
    // differ only in letter case, which information_schema folds.
    virtual bool planned() = 0;
    virtual bool firstPass() = 0;
    // Whether the figures taken before the first pass showed the same keys on both sides,
    // and both connections still read the snapshot they were taken in.
    virtual bool sameKeys() = 0;
    virtual Kept kept() = 0;
    // Whether the table is small enough for a group (the server's estimate; the group's own
    // count confirms it) and groups are being read here.
    virtual bool small() = 0;
    virtual KeyOrder sharedOrder() = 0;
    // How the engine can order the key on both sides: as sharedOrder gives it, or, where the
    // sides do not both return their rows in key order but both declare database A's key
    // as their primary key (each key then names one row on each side), as the key's types
    // allow (keyOrderOfTypes in OrderedCheck.h).
    virtual KeyOrder rangedOrder() = 0;
    // Whether both sides return the table's rows in key order (KeyOrder::None from
    // sharedOrder, for a large table; for a small one, its engines and indexes tell, with no
    // plan asked of the servers).
    virtual bool inKeyOrder() = 0;
    // Whether both sides declare database A's key columns alike, with types whose figures
    // mean the same on every server (RangeFigures.h).
    virtual bool keysAlike() = 0;
    // Whether the changed rows are wanted too, and will be found by the figures of whole
    // rows (ChangeRoute::RowFigures).
    virtual bool rowsFigured() = 0;
    // Whether both servers are near (nearRoundTripSeconds): an integer key's keys then cross
    // faster than the figures of its ranges are worked out, which cost each server about a
    // third of a second per million keys.
    virtual bool near() = 0;
    // Whether both sides' keys, read by their columns alone, come in the order their
    // SELECT * gives the rows and name one row each, and identical key texts are equal values:
    // both declare database A's key as their primary key, and each side's SELECT * reads the
    // table itself (scannedByKeys in Scan.h).
    virtual bool keysName() = 0;
};

// Whether a table is being placed in a group read ahead, or read alone in its turn.
enum class Reading { InGroup, Alone };

// A server whose round trip (db::Connection::roundTripSeconds) is shorter than this counts
// as near: 1 ms, or CONFERENCIA_NEAR_ROUND_TRIP_MS where set (0: no server is near, which the
// tests set so that the figures' way is taken on the loopback too).
double nearRoundTripSeconds();

// What the figures of KeyRanges' first level, or its merge in step, take of each row: its
// key alone, or, where the changed rows are wanted too and found by the figures of whole
// rows (RouteFacts::rowsFigured), the whole row, so that the changed rows' descent starts
// from what the existence check read, and no large table is read twice.
enum class Sum { Keys, Rows };

// How KeyRanges reads the keys where they differ: range by range, both sides' keys of each
// differing range matched by bytes (Matched); or, for an integer key, whose order the client
// applies itself, the whole key at once, both sides' keys read in key order and merged in
// step, a few rows of memory at a time (InStep). That costs less where both servers are near
// (their keys cross faster than the figures of ranges are worked out) and where the figures
// show the differences everywhere; it is the descent of no level. A small table whose key
// has no order or figures the two sides share (declared otherwise, as a text) is one leaf,
// the whole table (Whole): both sides' keys read at once in each side's scan order and
// matched by bytes, as a small table's whole leaf is, with no figures asked.
enum class Leaves { Matched, InStep, Whole };

// A way with the rule that chose it, in a short fixed text of its own (what --explicar
// prints), so that the run can tell per table which way it took and why.
template <class Way>
struct Decision {
    Way way;
    const char* why;
    Sum sum = Sum::Keys;
    Leaves leaves = Leaves::Matched;
    // KeyRanges: whether both sides return the rows in key order (RouteFacts::sharedOrder);
    // where not, the keys for the scripts are put in each side's scan order once matched.
    bool inKeyOrder = true;
    // WholeTable: read ahead with a group of small tables.
    bool together = false;
};

// The fastest way whose conditions hold; while a group is formed (InGroup), WholeTable
// together, a way that reads nothing with a group, or InItsTurn.
Decision<Route> routeOf(RouteFacts& facts, Reading reading);

// The way that takes over when the way taken could not answer for its table.
Decision<Route> handOver(const Decision<Route>& taken, RouteFacts& facts);

// The way's name as the trace prints it: the enumerator's own.
const char* nameOf(Route route);

// How the changed rows of a table are found (Changes.h). The row-by-row lookup of every
// source row is the reference; the figures of whole rows give the same lines and the same
// error where their conditions hold, and where they cannot answer after all (a statement
// failed, a value no literal carries) the table is looked up row by row.
enum class ChangeRoute {
    // Every source row looked up on the target by its key, one lookup per row.
    RowByRow,
    // The figures of the whole table's rows (taken for small tables before the first
    // table) are equal on both sides: no row of it changed, and none is read.
    SameRows,
    // The figures of whole rows over ranges of the key, on both sides (RangeFigures.h):
    // only the rows of ranges that differ are read, from both sides at once, those whose keys
    // both hold byte for byte compared in the client, the others looked up on the other
    // side in a few statements. Both directions at once: the second pass's lines are kept.
    // A table whose first level the existence check kept (Route::KeyRanges with
    // Sum::Rows), for the same figures in the same snapshot, descends from that level; a
    // small table from its whole figures, taken before the first table. Where a side does
    // not keep the rows in key order (MyISAM, Aria, partitions, a heap), and both declare the
    // key as their primary key, each side's lines are then put in its scan order by the
    // keys of their rows alone, read with no index to use.
    RowFigures,
    // Second pass: the lines the first pass kept for it.
    KeptRows,
};

// What the decision needs to know of one table for its changed rows.
class ChangeFacts {
public:
    virtual ~ChangeFacts() = default;
    virtual bool perRow() = 0;
    // Whether the first pass kept this table's lines for the second, and both connections
    // still read the snapshot they were taken in.
    virtual bool kept() = 0;
    // Whether both sides declare the key alike (keysAlike in RouteFacts), and its text
    // columns in the same collation: then a key finds on each side at most the row whose key
    // it equals under that collation, which the other side's row of the same key bytes is.
    virtual bool keysAlike() = 0;
    // Whether every column both sides hold (the server computing none of them) has the
    // same declared type on both sides, of a type whose figures take its value
    // (valueFiguresApply), and both connections read text in utf8mb4: equal figures are
    // then equal bytes as the client reads them.
    virtual bool valuesAlike() = 0;
    // Whether the figures of the whole table, taken before the first table, were equal.
    virtual bool sameRows() = 0;
    virtual KeyOrder sharedOrder() = 0;
    // Whether both sides declare the key as their primary key: each key then names one row
    // on each side, whatever order the server keeps the rows in.
    virtual bool primaryOnBoth() = 0;
    // Whether each side's SELECT * reads the table itself: no index that holds every column
    // could serve it in that index's order instead (scannedByKeys in Scan.h).
    virtual bool scanReadsTable() = 0;
};

Decision<ChangeRoute> changeRouteOf(ChangeFacts& facts);

const char* nameOf(ChangeRoute route);

// Whether the failure of a faster way ends the pass instead of handing over: a link broke.
bool endsThePass(const db::Connection& source, const db::Connection& target);

} // namespace compare
