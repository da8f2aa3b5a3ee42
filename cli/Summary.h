#pragma once

// What a scheduled check prints on standard output: one line per compared table with the
// rows written to each script, then the totals. Tab-separated, so that a person reads it
// as columns and a script splits it without guessing:
//
//   tabela<TAB>NAME<TAB>destino=N<TAB>origem=M
//   total<TAB>destino=N<TAB>origem=M
//
// N counts the rows written to ExecutarDestino.sql, M those written to ExecutarOrigem.sql.
// A run with the changed rows (--alterados) adds alterados=K to each line (the UPDATEs of
// AlteradosDestino.sql), and before the total a line for each thing it left alone:
//
//   fora<TAB>NAME<TAB>WHY
//
// A backslash, tab, line feed or carriage return in a table name is written as \\, \t, \n
// or \r, so every line keeps its shape.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

struct TableCount {
    std::string name;
    std::uint64_t destino = 0;
    std::uint64_t origem = 0;
    std::uint64_t alterados = 0;

    bool operator==(const TableCount&) const = default;
};

// The rows a repair script holds for each table, in the script's order: one line per
// missing row between the table's "DISABLE KEYS" and "ENABLE KEYS" lines.
using ScriptCounts = std::vector<std::pair<std::string, std::uint64_t>>;
ScriptCounts countScriptRows(std::istream& script);

// One entry per compared table in the given order, then any table that only the scripts
// name (the schema changed while the run read it), in the order the scripts name them.
std::vector<TableCount> tableCounts(const std::vector<std::string>& comparedTables, const ScriptCounts& destino,
                                    const ScriptCounts& origem);

// Adds each table's UPDATEs (in AlteradosDestino.sql) to its entry; a table no entry
// names gets one at the end.
void addAlterados(std::vector<TableCount>& tables, const ScriptCounts& alterados);

// The whole summary text, each line ending in a line feed.
std::string summaryText(const std::vector<TableCount>& tables);
// The same with the changed rows: alterados on every line, and leftOut's (table, why).
std::string summaryText(const std::vector<TableCount>& tables,
                        const std::vector<std::pair<std::string, std::string>>& leftOut);

// name with backslash, tab, line feed and carriage return escaped.
std::string escapedName(std::string_view name);

} // namespace cli
