/*
 * Measures what a stretch of work moved over two connections, by subtracting the counters taken at
 * construction from those read in stop().
 */
#include "compare/Trace.h"

#include "db/Connection.h"

namespace compare {

// Only references are kept, so both connections must outlive the meter.
TraceMeter::TraceMeter(const db::Connection& a, const db::Connection& b)
    : a_(a), b_(b), start_{now(a), now(b)}, began_(std::chrono::steady_clock::now()) {}

TableTrace::Side TraceMeter::now(const db::Connection& connection) {
    return {connection.statementCount(), connection.statementTexts(), connection.statementBytes(),
            connection.bytesRead()};
}

// Overwrites the trace's figures, not adding to them; start_ stays, so a later call measures from
// the same beginning.
void TraceMeter::stop(TableTrace& trace) const {
    const std::array<TableTrace::Side, 2> end{now(a_), now(b_)};
    for (std::size_t i = 0; i < end.size(); ++i) {
        // Unsigned subtraction would wrap: bytesRead going from 500 to 300 gives 0 here.
        trace.sides[i] = {end[i].roundTrips - start_[i].roundTrips, end[i].statements - start_[i].statements,
                          end[i].bytesSent - start_[i].bytesSent,
                          // A counter read while a link was lost may stand below its start.
                          end[i].bytesRead > start_[i].bytesRead ? end[i].bytesRead - start_[i].bytesRead : 0};
    }
    trace.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
}

} // namespace compare
