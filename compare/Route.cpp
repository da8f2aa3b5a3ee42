#include "compare/Route.h"

#include <cstdlib>

#include "db/Connection.h"

namespace compare {

namespace {

// Every key read and merged, where the client can order the keys itself; otherwise the
// table is read whole. The second pass of an integer merge reads what the first kept; without
// it (the merge failed there), the table is read whole.
Route mergeOf(KeyOrder order, bool firstPass) {
    return order == KeyOrder::Integers && firstPass ? Route::MergeIntegers : Route::WholeTable;
}

} // namespace

Route routeOf(RouteFacts& facts, Reading reading) {
    if (facts.perRow() || !facts.readable()) return Route::RowByRow;
    if (!facts.planned()) return Route::WholeTable;
    if (facts.sameKeys()) return Route::SameKeys;
    if (!facts.firstPass()) {
        switch (facts.kept()) {
        case Kept::Stale: return Route::WholeTable;
        case Kept::Holds:
            if (reading == Reading::Alone) return Route::MergeStash;
            return facts.keptSmall() ? Route::GroupStash : Route::InItsTurn;
        case Kept::Nothing: break;
        }
    }
    if (reading == Reading::InGroup) {
        if (!facts.small()) return Route::InItsTurn;
        return facts.keysInScanOrder() ? Route::GroupKeys : Route::GroupRows;
    }
    const KeyOrder order = facts.sharedOrder();
    if (order == KeyOrder::None) return Route::WholeTable;
    if (facts.firstPass() && facts.keysAlike() && (order == KeyOrder::Collated || !facts.near())) {
        // A key the client cannot order is cut at sampled keys, piece by piece: no level
        // of it is asked whole, for both checks to share.
        return order == KeyOrder::Integers && facts.rowsFigured() ? Route::MergeRowFigures : Route::MergeFigures;
    }
    return mergeOf(order, facts.firstPass());
}

Route handOver(Route route, RouteFacts& facts) {
    switch (route) {
    // Only keys were read ahead: the table is read alone in its turn.
    case Route::GroupKeys:
    case Route::GroupStash: return routeOf(facts, Reading::Alone);
    // Differences everywhere, or ranges that could not be asked about: every key is read
    // where the client can merge them.
    case Route::MergeFigures: return mergeOf(facts.sharedOrder(), facts.firstPass());
    // Figures of whole rows that could not be asked: those of keys.
    case Route::MergeRowFigures: return Route::MergeFigures;
    // The rows read ahead are kept and asked about one table at a time.
    case Route::GroupRows:
    case Route::MergeIntegers:
    case Route::MergeStash: return Route::WholeTable;
    case Route::SameKeys:
    case Route::WholeTable:
    case Route::RowByRow:
    case Route::InItsTurn: break;
    }
    return Route::RowByRow;
}

ChangeRoute changeRouteOf(ChangeFacts& facts) {
    if (facts.perRow()) return ChangeRoute::RowByRow;
    if (facts.kept()) return ChangeRoute::KeptRows;
    if (!facts.keysAlike() || !facts.valuesAlike()) return ChangeRoute::RowByRow;
    if (facts.sameRows()) return ChangeRoute::SameRows;
    // The lines come in each side's scan order: where that is not the key's, they are put
    // in it afterwards, by the keys of their rows alone, which must name a row each.
    if (facts.sharedOrder() == KeyOrder::None && !facts.primaryOnBoth()) return ChangeRoute::RowByRow;
    return ChangeRoute::RowFigures;
}

double nearRoundTripSeconds() {
    static const double seconds = [] {
        const char* set = std::getenv("CONFERENCIA_NEAR_ROUND_TRIP_MS");
        return (set && *set ? std::strtod(set, nullptr) : 1.0) / 1000.0;
    }();
    return seconds;
}

bool endsThePass(const db::Connection& source, const db::Connection& target) {
    return source.lost() || target.lost();
}

} // namespace compare
