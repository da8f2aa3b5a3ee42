#pragma once

// One pass of the comparison: for every table the source shares with the target, each
// source row the target lacks (looked up by database A's key with the row-by-row
// conditions) is rendered as a statement of the repair script, tables in the source's
// order, rows in its scan order.
//
// How each table is read is decided in Route.h: CheckMode::PerRow reads every table row by
// row, one lookup per row, the reference every other way must match byte for byte, errors
// included. CheckMode::Batched reads the same answers in few statements: small tables whose
// keys both sides hold alike are settled by their figures before the first pass (nothing
// of them is read; RangeFigures.h); tables, small and large, whose primary key both sides
// declare alike by the figures of key ranges, side by side (only the keys of ranges that
// differ are read) or, for an integer key where differences are everywhere or both servers
// are near, by merging both sides' keys (OrderedCheck.h); other small tables a group at a
// time (their keys alone where the server reads the table itself, their missing rows whole
// afterwards), the rest one table at a time (BatchedCheck.h); a way that cannot answer
// hands its table to a slower one.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compare/Comparison.h"
#include "compare/OrderedCheck.h"
#include "compare/Progress.h"

namespace db {
class Connection;
class Query;
} // namespace db

namespace compare {

// What a run learned of the schemas in its first pass that the second can use.
struct SchemaCache;

// The tables whose keys both sides held alike, byte for byte, when the run began, each with
// its row count; and the two connections with their read generations then, for the
// second pass to tell whether they still read that snapshot.
struct SameKeys {
    std::map<std::string, std::uint64_t> rows;
    // Every table whose figures were read: its rows on a and on b then.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> counted;
    const db::Connection* a = nullptr;
    const db::Connection* b = nullptr;
    std::pair<std::uint64_t, std::uint64_t> generations;
    bool holdsFor(const db::Connection& source, const db::Connection& target) const;
    // The rows source held of table when the figures were read, while that still holds.
    std::optional<std::uint64_t> sourceRows(const db::Connection& source, const db::Connection& target,
                                            const std::string& table) const;
};

struct ScanState {
    explicit ScanState(Progress& p) : progress(p) {}
    Progress& progress;
    // Existence checks within the current table; every 10000th trims the working set.
    std::uint32_t ExistCheckCount = 0;
    CheckMode mode = CheckMode::Batched;
    // Which tables and columns the run takes, and how binary values are written.
    Choices choices;
    // What the first pass learned, per table, for the second (the ordered check).
    std::map<std::string, SecondPass> secondPass;
    SameKeys sameKeys;
    std::shared_ptr<SchemaCache> schemas;
    // What the first pass over the changed rows kept for the second (Changes.cpp).
    std::shared_ptr<struct ChangeState> changes;
    // Whether the run writes the changed rows too, after both passes.
    bool changesWanted = false;
    // What the changed rows' route asks of information_schema, read once (Changes.cpp).
    std::shared_ptr<struct ChangeColumns> changeColumns;
    // The first levels the first pass asked by whole rows, per table, for the changed rows.
    std::map<std::string, RowLevel> rowLevels;
};

// The statement that lists connection's tables; the one that lists database A's key
// columns of table (COLUMN_NAME, COLUMN_KEY).
std::string tablesStatement(db::Connection& connection);
std::string keyColumnsStatement(db::Connection& bancoA, const std::string& table);

// Gives sourceRows the statement that reads source's table whole: SELECT *, invisible
// columns and FLOAT columns' exact values (sourceRead).
void setSourceRows(db::Query& sourceRows, db::Connection& source, const std::string& table);

// Whether both sides declare table's key columns alike, with types whose figures mean the
// same on every server (RangeFigures.h).
bool keysAlike(db::Connection& source, db::Connection& target, const std::string& table,
               const std::vector<std::string>& keys);

// How both sides' tables return their rows (Route.h): in the order of keys, which both
// declare as their primary key, or not.
KeyOrder keyOrderOf(ScanState& state, db::Connection& source, db::Connection& target, const std::string& table,
                    const std::vector<std::string>& keys);
// Whether both sides declare exactly keys, in that order, as the table's primary key.
bool primaryOnBoth(ScanState& state, db::Connection& source, db::Connection& target, const std::string& table,
                   const std::vector<std::string>& keys);
// Whether each side's SELECT * reads the table itself (no index could serve it), and
// identical key texts are equal values: rows named by their keys, read with no index to
// use, then come in the order SELECT * gives them.
bool scannedByKeys(ScanState& state, db::Connection& source, db::Connection& target, const std::string& table,
                   const std::vector<std::string>& keys);

// Database A's key columns of table as the run's first pass read them for all tables at
// once, while A's connection still reads that snapshot; nullopt where they were not read so
// (names that information_schema would fold together).
std::optional<std::vector<std::string>> plannedKeys(ScanState& state, db::Connection& bancoA, const std::string& table);

// Hands freed memory back to the system, then lets the window process pending events.
void TrimWorkingSet(Progress& progress);

// Counts one existence check; every 10000th within a table trims the working set.
void countExistCheck(ScanState& state);

// One pass: source's rows that target lacks, as script lines. Key columns always come from
// bancoA's schema, in both directions. Throws "Erro em RegistroFaltando." + CR + cause.
ScriptLines RegistroFaltando(ScanState& state, db::Connection& bancoA, db::Connection& source,
                             db::Connection& target);

// Whether target holds a row with sourceRows' current key values (keyColumns lists the key
// columns). Leaves targetLookup open with the lookup statement.
bool CheckExistRecord(ScanState& state, const std::string& table, db::Query& keyColumns,
                      const db::Query& sourceRows, db::Query& targetLookup);

// The row-by-row lookup's conditions for a row of these key texts (a key's text as
// db::Field::plainText gives it) on side, a line each: "WHERE (1=1)", then "  AND `k` = '…'"
// per key column. Every way that asks a server whether it holds a key asks it so.
std::vector<std::string> lookupConditions(db::Connection& side, const std::vector<std::string>& keys,
                                          const std::vector<std::string>& keyTexts);

// The lines of the lookup of sourceRows' current row on target (keyColumns lists the key
// columns). Throws when the row lacks a key column.
std::vector<std::string> lookupStatement(const std::string& table, db::Query& keyColumns,
                                         const db::Query& sourceRows, db::Connection& target);

// The INSERT IGNORE line for sourceRows' current row (plus, for "produtos_estoque", a lone
// CR and the UPDATE of its stock). Values are escaped for target; binarios lets binary
// values through (FormatFieldValue).
std::string SaveRecord(const std::string& table, const db::Query& sourceRows, db::Connection& target,
                       bool binarios = false);

} // namespace compare
