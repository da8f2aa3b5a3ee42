#pragma once

// The pair of databases the benchmark compares: the same tables on both sides, most rows
// in common, and a chosen share of each table present on one side only. Either the five
// tables of a shop, sized by the rows per side, or many small tables of a few shapes.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace bench {

class Client;

struct TablePlan {
    std::string name;
    std::uint64_t rows = 0;    // on each side
    std::uint64_t missing = 0; // rows only in A, and as many only in B
    std::string definition;    // CREATE TABLE's column and key list, in parentheses
    std::string values;        // the SELECT list that makes row number seq
};

struct Dataset {
    std::string databaseA;
    std::string databaseB;
    std::uint64_t rowsPerSide = 0;
    // The share per table on one side only; negative when it is one row per table.
    double missingPercent = 0;
    // Bumped whenever the tables or their contents change, so --keep rebuilds old data.
    int layout = 0;
    bool manyTables = false;
    std::vector<TablePlan> tables;

    std::uint64_t missingPerSide() const;
    // "5 tables" / "300 tables of 200 rows": for the report.
    std::string describe() const;
};

// The table sizes for rows per side, most of them in pedido_itens and pedidos; databases
// named after rows and share, e.g. bench_a_1000000_1 / bench_b_1000000_1.
Dataset planDataset(std::uint64_t rowsPerSide, double missingPercent);

// tables small tables of rowsPerTable rows per side, in turn with an int key, a composite
// key and a text key. missingPercent < 0: one row per table only in A and one only in B.
// Databases named after the plan, e.g. bench_a_t300x200_1row / bench_a_t150x200_2pct.
Dataset planManyTables(std::uint64_t tables, std::uint64_t rowsPerTable, double missingPercent);

// Creates both databases on the server, or with keep reuses them when an earlier build
// of the same plan finished. Returns true when reused. Progress goes to log.
bool prepareDataset(Client& admin, const Dataset& dataset, bool keep, std::ostream& log);

} // namespace bench
