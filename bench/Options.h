#pragma once

// Command-line settings shared by the benchmark programs.

#include <cstdint>
#include <string>

namespace bench {

// Where the server listens: TCP host and port, or, when port is 0, a Unix socket.
struct ServerAddress {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string socket;
};

enum class Modes { PerRow, Batched, Both };

struct Options {
    std::uint64_t rows = 100000;
    double missingPercent = 1.0;
    bool missingGiven = false;
    // 0: the five-table shop pair of rows rows; else that many small tables instead.
    std::uint64_t tables = 0;
    std::uint64_t rowsPerTable = 200;
    // With tables: how many of them hold one-sided rows (0: all).
    std::uint64_t differ = 0;
    // The shop pair as a nightly check finds it instead of a share missing per table.
    bool daily = false;
    // With daily: that many rows both sides hold with another value on B, spread over the tables.
    std::uint64_t changed = 0;
    // With daily: A's new products' codes fall among the old ones instead of after them.
    bool scattered = false;
    // With tables: B declares every key otherwise (planManyTables).
    bool keysOtherwise = false;
    // Runs with the changed rows too (the command line's --alterados).
    bool alterados = false;
    // The tables' storage engine (MyISAM, as many hosted shops still have, keeps its rows
    // in the order they were written, not by key).
    std::string engine = "InnoDB";
    Modes modes = Modes::Both;
    int latencyMs = 0;
    // Cap on each relay's answers, megabits per second; 0 leaves them uncapped.
    double bandwidthMbit = 0;
    int runs = 3;
    ServerAddress server;
    bool keep = false;
    bool buildOnly = false;
    // conferencia_bench_figures: time the candidate hashes instead of the pair's figures.
    bool candidates = false;
};

// Parses argv; throws std::invalid_argument with a one-line reason on a bad or unknown
// flag. Returns false when --help was asked for.
bool parseOptions(int argc, char** argv, Options& options);

// Whether the tool goes through relays (a latency or a bandwidth cap was asked for).
bool relayed(const Options& options);
// The relays' answer rate in bytes per second; 0 when uncapped.
std::uint64_t bytesPerSecond(const Options& options);

// Points the client library's default socket at the given one, so a db::Connection to
// "localhost" (which has no socket setting of its own) reaches that server. Must run
// before the first connection of the process.
void useSocketForLocalhost(const ServerAddress& server);

} // namespace bench
