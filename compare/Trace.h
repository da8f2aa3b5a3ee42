#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace db {
class Connection;
}

namespace compare {

// How one table was read in one pass, told to Progress::tableRead when the pass is done
// with it: the way first chosen and every way that took over after it, each with the rule
// that chose it (Route.h).
struct TableTrace {
    // The missing rows' passes, or the changed rows'.
    enum class Check { Missing, Changed };
    struct Step {
        std::string way;
        std::string why;
        bool operator==(const Step&) const = default;
    };
    Check check = Check::Missing;
    // 1: from database A to B; 2: from B to A.
    int pass = 1;
    std::string table;
    std::vector<Step> steps;
    // Where the figures of key ranges were asked (RangeFigures.h): per round of the descent
    // (the whole table, the probes, each level), the ranges asked about.
    std::vector<std::size_t> levels;
    // Where its keys were read whole from both sides, in key order, and merged in step
    // (Leaves::InStep), not range by range: its way's leaves are, or its figures showed the
    // differences everywhere.
    bool inStep = false;
    // Where its sides keep their rows in another order than the key's: the keys each lacks
    // were put in the other's scan order, for the scripts to list their rows so.
    bool scanOrder = false;
    // Where those figures were asked for several tables side by side, each level of them all
    // in the same round trips (keyRangesTogether), how many tables in all; what crossed
    // for them all is counted to the first of them.
    std::size_t alongside = 0;
    // Where its answer (its unmatched keys asked of the other side, its first block of missing
    // rows read) was asked with other tables' in the same round trips (answerTogether), how
    // many tables in all; counted to the first of them too.
    std::size_t answeredAlongside = 0;
    // What crossed to and from each server (database A's, then B's) while the pass was on
    // the table (db::Connection's counters): commands sent, which a server answers in one
    // round trip each; the statements they held; the bytes of those statements' texts; the
    // bytes the client library read from the link.
    struct Side {
        std::uint64_t roundTrips = 0;
        std::uint64_t statements = 0;
        std::uint64_t bytesSent = 0;
        std::uint64_t bytesRead = 0;
        Side& operator+=(const Side& more) {
            roundTrips += more.roundTrips;
            statements += more.statements;
            bytesSent += more.bytesSent;
            bytesRead += more.bytesRead;
            return *this;
        }
    };
    std::array<Side, 2> sides;
    double seconds = 0;
};

// Takes the counters of both connections when made; stop() gives trace what crossed since.
class TraceMeter {
public:
    TraceMeter(const db::Connection& a, const db::Connection& b);
    void stop(TableTrace& trace) const;

private:
    static TableTrace::Side now(const db::Connection& connection);
    const db::Connection& a_;
    const db::Connection& b_;
    std::array<TableTrace::Side, 2> start_;
    std::chrono::steady_clock::time_point began_;
};

} // namespace compare
