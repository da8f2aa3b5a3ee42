#pragma once

// The least a comparison has to fetch from each server, worked out on the server from the
// data itself: every row's key once, to learn which rows the other side lacks, and those
// rows whole, to write them into a script. Counted as the MySQL text protocol sends rows:
// per row a packet header of 4 bytes, per field its length as a length-encoded integer
// (1 byte below 251, 3 below 65,536, 4 below 16 MiB, else 9) followed by its text, or a
// single byte for NULL. Column definitions, end-of-result packets, the handshake and
// the statements themselves are left out.

#include <cstdint>

#include "bench/BenchData.h"

namespace bench {

class Client;

struct ServerBytes {
    std::uint64_t rows = 0;
    std::uint64_t keyBytes = 0;     // every row's primary-key columns
    std::uint64_t fullBytes = 0;    // every row, all columns
    std::uint64_t missingRows = 0;  // rows the other side lacks: those that go into a script
    std::uint64_t missingBytes = 0; // those rows, all columns

    // The reference: keys once, plus the rows the other side lacks.
    std::uint64_t reference() const { return keyBytes + missingBytes; }
};

struct Reference {
    ServerBytes a;
    ServerBytes b;
};

// Reads both databases whole (one statement per table and side, an outer join on the
// key). Keys come from A's schema, as in the tool.
Reference computeReference(Client& admin, const Dataset& dataset);

} // namespace bench
