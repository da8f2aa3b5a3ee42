#pragma once

// The existence check of a whole table in a few statements (Route::WholeTable), alone or
// with a group of small tables together.
//
// The answer for every row must be exactly the one-lookup-per-row check's answer, which
// the server decides by its own comparison rules (collations fold letter case, accents
// and trailing spaces; numbers compare with quoted texts). So the client only ever
// decides "exists" where no rule can disagree: key texts identical byte for byte. Every
// other row is asked of the server with the very same conditions as the row-by-row
// lookup, many rows per statement.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/OrderedCheck.h"
#include "compare/Progress.h"
#include "db/Connection.h"

namespace db {
class Connection;
class Query;
} // namespace db

namespace compare {

// Route::WholeTable: for each row of sourceRows in order, whether target holds a row with its
// key values (keyColumns lists the key columns). nullopt, or a throw where a statement
// failed, when the table must be checked row by row instead (a key column is missing, or the
// target table holds a column the row-by-row lookup could not read): that check then fails
// or succeeds exactly as it would have (see Route.h). Moves the cursors of keyColumns and
// sourceRows.
std::optional<std::vector<bool>> checkTableBatched(Progress& progress, const std::string& table,
                                                   db::Query& keyColumns, db::Query& sourceRows,
                                                   db::Connection& target);

// Whether identical key texts of these columns of target's table are equal values for
// target's server, so that a key held byte for byte needs no lookup.
bool keysMatchByBytes(db::Connection& target, const std::string& table, const std::vector<std::string>& keys);

// Column names quoted, comma separated.
std::string columnList(const std::vector<std::string>& columns);

// The statement that reads side's key columns of table; with scanOrder, using no index, so
// that the server reads the table itself and the keys come in the order its SELECT * gives
// the rows (where no index could serve that SELECT *).
std::string keyColumnsRead(db::Connection& side, const std::string& table, const std::vector<std::string>& keys,
                           bool scanOrder);

// Appends one key value to a key's encoding: its length (4 bytes), then its bytes, so that
// no two different lists of values share an encoding.
void appendKeyPart(std::string& out, std::string_view value);

// One row to ask the target about: the table and key columns it is looked up by, and its
// key texts. A lookup without key columns asks whether the table has any row.
struct Lookup {
    const std::string* table;
    const std::vector<std::string>* keys;
    std::vector<std::string> values;
};

// Whether target holds each lookup's row, asked with the very conditions of the row-by-row
// lookup, many rows (of any tables) per UNION ALL statement. Processes events between
// statements, and throws the closed-dataset error when a handler run by them closed or
// reopened target (what it would answer then belongs to another snapshot).
// besides, where given, goes to its own connection in the round trip of the first
// lookups (db::askAhead).
std::vector<bool> askTarget(Progress& progress, db::Connection& target, const std::vector<Lookup>& lookups,
                            const db::Ahead* besides = nullptr);
// The same for count lookups made one at a time by lookupAt(0), lookupAt(1), ..., so that
// they need not all be held at once.
std::vector<bool> askTarget(Progress& progress, db::Connection& target, std::size_t count,
                            const std::function<Lookup(std::size_t)>& lookupAt, const db::Ahead* besides = nullptr);

// One table of a group checked together, with the key columns that database A declares
// for it; sourceRows holds its rows whole (SELECT *).
struct GroupMember {
    std::string table;
    db::Query* sourceRows = nullptr;
    std::vector<std::string> keys;
    // Set when the group check could answer: for each source row, whether target holds its
    // key.
    std::optional<std::vector<bool>> exists;
};

// checkTableBatched for several small tables at once (Route::WholeTable together), in a
// handful of statements whatever their number: the target's key columns of all of them in
// one batch, then the rows whose keys are not matched byte for byte, of all tables together,
// in UNION ALL blocks. A member whose answer this cannot give (a key column is missing, a
// target column the row-by-row lookup could not read) keeps exists empty; where a statement
// fails, it throws, and no member has an answer. Moves the members' source cursors.
void checkGroup(Progress& progress, std::vector<GroupMember>& members, db::Connection& target);

} // namespace compare
