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
    std::uint64_t rows = 0;    // on each side, before anything is appended
    std::uint64_t missing = 0; // of those, rows only in A, and as many only in B, spread out
    // Rows after the last row number of the table on one side only: what a day adds at the
    // end of an increasing key (new orders on B), or new codes of a text key (A).
    std::uint64_t appendedA = 0;
    std::uint64_t appendedB = 0;
    std::string definition;    // CREATE TABLE's column and key list, in parentheses
    std::string definitionB;   // B's, where B declares its key otherwise; empty: definition
    std::string values;        // the SELECT list that makes row number seq
    // Rows both sides hold that B holds with another value, spread over the table: B's
    // table is updated by change (a SET list) where its key (key, a column list) is one of
    // them.
    std::uint64_t changed = 0;
    std::string key;
    std::string change;

    std::uint64_t onlyInA() const { return missing + appendedA; }
    std::uint64_t onlyInB() const { return missing + appendedB; }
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
    bool daily = false;
    std::string engine = "InnoDB";
    std::vector<TablePlan> tables;

    // Rows of A that B lacks (what ExecutarDestino.sql inserts), and of B that A lacks.
    std::uint64_t onlyInA() const;
    std::uint64_t onlyInB() const;
    // Rows both hold with other values (what each Alterados script updates).
    std::uint64_t changed() const;
    // "5 tables" / "300 tables of 200 rows": for the report.
    std::string describe() const;
};

// The table sizes for rows per side, most of them in pedido_itens and pedidos; databases
// named after rows and share, e.g. bench_a_1000000_1 / bench_b_1000000_1.
Dataset planDataset(std::uint64_t rowsPerSide, double missingPercent);

// The shop pair as a nightly check finds it: per million rows, 290 rows on one side only.
// B has the day's new customers (10), orders (60) and order items (180) after the last
// key A has; A has 30 new products (text keys, so spread over the key order); and ten
// rows are missing here and there (one customer, one stock row and three items only in
// A, as many only in B). Counts scale with the rows, at least one each. Databases named
// e.g. bench_a_1000000_daily / bench_b_1000000_daily. With changed, that many rows both
// sides hold have another value on B (a city, a price, a stock, a total, a quantity),
// spread over the five tables and over each table's key; databases named e.g.
// bench_a_1000000_daily_c100. With scattered, A's new products' codes fall among the old
// ones (an old code and "-B") instead of after them; databases named e.g.
// bench_a_1000000_daily_s.
Dataset planDailyDataset(std::uint64_t rowsPerSide, std::uint64_t changed = 0, bool scattered = false);

// tables small tables of rowsPerTable rows per side, in turn with an int key, a composite
// key and a text key. missingPercent < 0: one row per table only in A and one only in B.
// differ > 0: only that many tables, spread over the numbers and the shapes, hold
// one-sided rows; the others are equal. Databases named after the plan, e.g.
// bench_a_t300x200_1row / bench_a_t150x200_2pct / bench_a_t300x200_1row_d10. With
// keysOtherwise, B declares each key otherwise, as a schema migrated on one side only has
// it: the int key BIGINT, the composite's second column SMALLINT, the text key VARCHAR(24);
// names end in _o.
Dataset planManyTables(std::uint64_t tables, std::uint64_t rowsPerTable, double missingPercent,
                       std::uint64_t differ = 0, bool keysOtherwise = false);

// Creates both databases on the server, or with keep reuses them when an earlier build
// of the same plan finished. Returns true when reused. Progress goes to log.
bool prepareDataset(Client& admin, const Dataset& dataset, bool keep, std::ostream& log);

} // namespace bench
