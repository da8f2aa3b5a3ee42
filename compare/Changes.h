#pragma once

// Changed rows: rows both sides hold under one key (database A's key, matched the way the
// existence check matches it: the target looked up with the very conditions of the
// row-by-row lookup) whose shared columns do not all hold the same bytes, as each server
// returns them (NULL is not an empty text; a FLOAT is compared by its exact value). Each
// becomes one UPDATE of the target that sets the differing columns to the source's values,
// written by the INSERT lines' literal rules and found by its key values as the lookup finds
// it. The tool cannot know which side is right: a run writes both directions, for the user
// to apply one, or neither.
//
// Left alone, and named so: tables without a key; rows whose key finds more than one row on
// the other side (an UPDATE would change them all), or finds a row that another source row
// finds too (it would be updated twice, to different values); columns that only one side
// has. Columns the server computes are not compared: a generated column takes no value.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compare/Comparison.h"
#include "compare/RangeFigures.h"

namespace db { class Connection; }

namespace compare {

struct ScanState;

// One pass's changed rows: the lines of its script (header lines, then one UPDATE per
// changed row, tables in the source's order, rows in its scan order), the UPDATEs each
// compared table got, and what it left out.
struct ChangedPass {
    ScriptLines lines;
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    std::vector<LeftOut> leftOut;
};

// The pass from source to target (bancoA gives the key columns). Throws "Erro em RegistroFaltando." + CR +
// cause, the error chain a missing row gives (a value of a kind no literal carries fails
// under "Erro em SaveRecord.", a lookup under "Erro em CheckExistRecord.").
ChangedPass RegistroAlterado(ScanState& state, db::Connection& bancoA, db::Connection& source,
                             db::Connection& target);

// Where the run writes the changed rows too and the pass from a (database A) to b will find
// table's by the figures of whole rows (ChangeRoute::RowFigures), the figures' table it
// will descend by, for the existence check's first pass to ask the first level by
// (Route::KeyRanges with Sum::Rows); nullopt otherwise. Reads each side's declared
// columns once per run, both in one round trip.
std::optional<FiguresTable> rowFiguresOf(ScanState& state, const std::string& table,
                                         const std::vector<std::string>& keys, db::Connection& a, db::Connection& b);

} // namespace compare
