#include "compare/Route.h"

#include <cstdlib>

#include "db/Connection.h"

namespace compare {

namespace {

// Where the figures cannot be asked (keys declared otherwise on the two sides) or cost more
// than they save: every key read and merged in step, where the client can order the keys
// itself; otherwise the table is read whole. In the second pass, a table the first did not
// keep keys for (its way failed there) is read whole.
Decision<Route> inStep(KeyOrder order, bool firstPass, const char* why, Sum sum = Sum::Keys) {
    if (order != KeyOrder::Integers) return {Route::WholeTable, "ordem de chave que só o servidor compara"};
    if (!firstPass) return {Route::WholeTable, "segunda passagem sem chaves guardadas"};
    return {Route::KeyRanges, why, sum, Leaves::InStep};
}

} // namespace

Decision<Route> routeOf(RouteFacts& facts, Reading reading) {
    if (facts.perRow()) return {Route::RowByRow, "verificação linha a linha pedida"};
    if (!facts.readable()) return {Route::RowByRow, "coluna de um tipo que o cliente não lê"};
    if (!facts.planned()) return {Route::WholeTable, "esquemas não lidos de antemão (nomes que diferem só na caixa)"};
    if (facts.sameKeys()) return {Route::SameKeys, "mesmas chaves nos dois lados pelas figuras da tabela inteira"};
    if (!facts.firstPass()) {
        switch (facts.kept()) {
        case Kept::Stale: return {Route::WholeTable, "o guardado pela primeira passagem é de outro instantâneo"};
        case Kept::Holds: return {Route::KeptKeys, "chaves guardadas pela primeira passagem"};
        case Kept::Nothing: break;
        }
    }
    if (reading == Reading::InGroup) {
        if (!facts.small()) return {Route::InItsTurn, "tabela grande"};
        // A small table the engine can range goes with the large ones, side by side, not in
        // a group: its keys are matched where its figures, taken before the first table,
        // differ, or merged in step where the sides declare them otherwise.
        if (facts.firstPass()) {
            const Decision<Route> alone = routeOf(facts, Reading::Alone);
            if (alone.way == Route::KeyRanges) return alone;
        }
        Decision<Route> whole{Route::WholeTable, "tabela pequena, lida com outras"};
        whole.together = true;
        return whole;
    }
    // Where the sides keep their rows in another order than the key's (MyISAM, Aria,
    // partitions, a heap), the engine ranges the key all the same, where both declare it as
    // their primary key; each side's keys for the scripts are then put in its scan order.
    const bool inKeyOrder = facts.inKeyOrder();
    const KeyOrder order = facts.rangedOrder();
    // A small table's changed rows descend from its own whole figures, taken before the first.
    const bool rowsFigured = !facts.small() && facts.rowsFigured();
    const auto ordered = [inKeyOrder](Decision<Route> decision) {
        decision.inKeyOrder = inKeyOrder;
        return decision;
    };
    // A small table's keys need no order in common to be read whole, at once, and matched.
    const auto whole = [&](Decision<Route> otherwise) {
        if (otherwise.way != Route::WholeTable || !facts.small() || !facts.firstPass() || !facts.keysName()) {
            return otherwise;
        }
        return Decision<Route>{Route::KeyRanges, "tabela pequena, chaves sem ordem comum aos dois lados, lidas de uma vez",
                               Sum::Keys, Leaves::Whole, false};
    };
    if (order == KeyOrder::None) return whole({Route::WholeTable, "sem ordem de chave comum aos dois lados"});
    if (!facts.firstPass()) return inStep(order, false, "");
    if (!facts.keysAlike()) {
        return whole(ordered(inStep(order, true, "chaves inteiras declaradas de outro modo nos dois lados")));
    }
    if (order == KeyOrder::Collated) {
        // A key the client cannot order is cut at sampled keys, piece by piece: no level
        // of it is asked whole, for both checks to share.
        return ordered({Route::KeyRanges, "ordem de chave que só o servidor compara, chaves declaradas iguais"});
    }
    if (facts.near()) {
        if (rowsFigured) {
            return ordered(inStep(order, true,
                                  "chaves inteiras, servidores próximos, com os valores das linhas para os alterados",
                                  Sum::Rows));
        }
        return ordered(inStep(order, true, "chaves inteiras, servidores próximos"));
    }
    if (rowsFigured) {
        return ordered({Route::KeyRanges, "chaves inteiras, servidores distantes, alterados pelas figuras das linhas",
                        Sum::Rows});
    }
    return ordered({Route::KeyRanges, "chaves inteiras, servidores distantes"});
}

Decision<Route> handOver(const Decision<Route>& taken, RouteFacts& facts) {
    switch (taken.way) {
    // Figures of whole rows that could not be asked: those of keys. Ranges that could not
    // be asked about: every key merged in step, where the client can order them. Keys that
    // could not be merged: the table read whole.
    case Route::KeyRanges:
        if (taken.leaves != Leaves::Matched) return {Route::WholeTable, "as chaves não responderam"};
        {
            Decision<Route> next =
                taken.sum == Sum::Rows
                    ? Decision<Route>{Route::KeyRanges, "figuras das linhas que não puderam ser pedidas: as das chaves"}
                    : inStep(facts.rangedOrder(), facts.firstPass(),
                             "faixas que não puderam ser pedidas: todas as chaves intercaladas em passo");
            next.inKeyOrder = taken.inKeyOrder;
            return next;
        }
    // The rows read ahead are kept and asked about one table at a time.
    case Route::WholeTable:
        if (taken.together) return {Route::WholeTable, "o grupo não respondeu"};
        break;
    case Route::KeptKeys: return {Route::WholeTable, "as chaves não responderam"};
    case Route::SameKeys:
    case Route::RowByRow:
    case Route::InItsTurn: break;
    }
    return {Route::RowByRow, "o modo mais rápido não respondeu"};
}

const char* nameOf(Route route) {
    switch (route) {
    case Route::SameKeys: return "SameKeys";
    case Route::RowByRow: return "RowByRow";
    case Route::WholeTable: return "WholeTable";
    case Route::KeyRanges: return "KeyRanges";
    case Route::KeptKeys: return "KeptKeys";
    case Route::InItsTurn: return "InItsTurn";
    }
    return "?";
}

Decision<ChangeRoute> changeRouteOf(ChangeFacts& facts) {
    if (facts.perRow()) return {ChangeRoute::RowByRow, "verificação linha a linha pedida"};
    if (facts.kept()) return {ChangeRoute::KeptRows, "linhas guardadas pela primeira passagem"};
    if (!facts.keysAlike()) return {ChangeRoute::RowByRow, "chave declarada de outro modo nos dois lados"};
    if (!facts.valuesAlike()) return {ChangeRoute::RowByRow, "colunas de tipos que as figuras não igualam"};
    if (facts.sameRows()) return {ChangeRoute::SameRows, "mesmas linhas pelas figuras da tabela inteira"};
    // The lines come in each side's scan order: where that is not the key's, they are put
    // in it afterwards, by the keys of their rows alone, which must name a row each.
    if (facts.sharedOrder() == KeyOrder::None) {
        if (!facts.primaryOnBoth()) {
            return {ChangeRoute::RowByRow, "fora da ordem da chave, que não é primária nos dois lados"};
        }
        if (!facts.scanReadsTable()) {
            return {ChangeRoute::RowByRow, "fora da ordem da chave, lida por um índice que cobre todas as colunas"};
        }
        return {ChangeRoute::RowFigures, "figuras das linhas, postas depois na ordem da leitura"};
    }
    return {ChangeRoute::RowFigures, "figuras das linhas, na ordem da chave"};
}

const char* nameOf(ChangeRoute route) {
    switch (route) {
    case ChangeRoute::RowByRow: return "RowByRow";
    case ChangeRoute::SameRows: return "SameRows";
    case ChangeRoute::RowFigures: return "RowFigures";
    case ChangeRoute::KeptRows: return "KeptRows";
    }
    return "?";
}

double nearRoundTripSeconds() {
    // Read each time: a test may set it for some runs of one process and not for others.
    const char* set = std::getenv("CONFERENCIA_NEAR_ROUND_TRIP_MS");
    return (set && *set ? std::strtod(set, nullptr) : 1.0) / 1000.0;
}

bool endsThePass(const db::Connection& source, const db::Connection& target) {
    return source.lost() || target.lost();
}

} // namespace compare
