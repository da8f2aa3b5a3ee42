#pragma once

// The pair of shop databases the benchmark compares: the same tables on both sides, most
// rows in common, and a chosen share of each table present on one side only.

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
};

struct Dataset {
    std::string databaseA;
    std::string databaseB;
    std::uint64_t rowsPerSide = 0;
    double missingPercent = 0;
    std::vector<TablePlan> tables;

    std::uint64_t missingPerSide() const;
};

// The table sizes for rows per side, most of them in pedido_itens and pedidos; databases
// named after rows and share, e.g. bench_a_1000000_1 / bench_b_1000000_1.
Dataset planDataset(std::uint64_t rowsPerSide, double missingPercent);

// Creates both databases on the server, or with keep reuses them when an earlier build
// of the same plan finished. Returns true when reused. Progress goes to log.
bool prepareDataset(Client& admin, const Dataset& dataset, bool keep, std::ostream& log);

} // namespace bench
