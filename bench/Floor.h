#pragma once

// The least any comparison of the two databases has to do: read every source row once and
// every target key once, in both directions, as fast as the client library streams them.

#include <cstdint>
#include <string>
#include <vector>

#include "bench/BenchData.h"
#include "bench/Options.h"

namespace bench {

struct ResultSize {
    std::uint64_t rows = 0;
    std::uint64_t fields = 0;  // per row
    std::uint64_t bytes = 0;   // sum of the field lengths

    // What libmariadb's mysql_store_result holds for this result: the field bytes plus,
    // per row, its MYSQL_ROWS node (24 bytes), the row's pointer array (8 bytes per field
    // plus one), and per field one length byte of the packet and one terminating NUL.
    std::uint64_t buffered() const { return bytes + rows * (24 + 8 * (fields + 1) + 2 * fields); }
};

struct TableRead {
    std::string table;
    ResultSize source;     // SELECT * on the source
    ResultSize targetKeys; // the primary-key columns on the target
};

struct FloorRead {
    double seconds = 0;
    std::vector<TableRead> aToB;
    std::vector<TableRead> bToA;
};

// Reads both directions over two connections, A's to serverA and B's to serverB (the same
// server, or each through its own relay), with mysql_use_result, timing everything from
// connecting to the last row. One statement per table and side, as the tool needs at
// least when it reads tables one by one, and one for every table's key columns.
FloorRead readFloor(const ServerAddress& serverA, const ServerAddress& serverB, const Dataset& dataset);

} // namespace bench
