#include "compare/Scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "compare/BatchedCheck.h"
#include "compare/Changes.h"
#include "compare/Literals.h"
#include "compare/RangeFigures.h"
#include "compare/Route.h"
#include "compare/TimeZones.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "db/Stream.h"

namespace compare {

std::string tablesStatement(db::Connection& connection) {
    return "SELECT `TABLE_NAME` FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = " +
           quoteText(connection.database, connection);
}

std::string keyColumnsStatement(db::Connection& bancoA, const std::string& table) {
    return "SELECT `COLUMN_NAME`, `COLUMN_KEY` FROM `information_schema`.`COLUMNS` WHERE `COLUMN_KEY` = 'PRI'"
           " AND `TABLE_SCHEMA` = " + quoteText(bancoA.database, bancoA) +
           " AND `TABLE_NAME` = " + quoteText(table, bancoA);
}

void setSourceRows(db::Query& sourceRows, db::Connection& source, const std::string& table) {
    SourceRead read = sourceRead(source, table);
    sourceRows.setSql({read.statement});
    sourceRows.setExactValueColumns(std::move(read.exact));
}

namespace {

// A read ahead that failed may have failed because a handler run meanwhile (a click on
// "Desconectar") closed the connections, and with them the pass's table lists. The pass
// then ends as it would have at its next step, instead of reconnecting for the next read.
void requireOpen(const db::Query& sourceTables, const db::Query& targetTables) {
    if (!sourceTables.active() || !targetTables.active()) throw db::Error(db::kClosedMessage);
}

// What a pass learns about the schemas up front, in a few statements whatever the number of
// tables, so that small tables can be read and checked many at a time.
class SchemaPlan {
public:
    // A group holds up to kGroupRows rows of small tables (kSmallTableRows): enough to take
    // hundreds of small tables in a few round trips, while the group's rows stay a few
    // megabytes.
    static constexpr std::uint64_t kGroupRows = 20000;
    static constexpr std::size_t kGroupTables = 100;

    // What the plan takes from database A: whether its names clash, its key columns, and
    // its tables' sizes (for the first pass, whose source it is).
    struct OfA {
        std::uint64_t generation = 0;
        bool clash = false;
        std::map<std::string, std::vector<std::string>> keys;
        std::map<std::string, std::uint64_t> rows;
    };

    // nullopt when the per-table key statement could answer differently from the plan:
    // information_schema matches names without regard to letter case, so schema or table
    // names that differ only in case (or are not plain ASCII) are left to it. ofA holds what
    // an earlier make() read of database A, used again while A's connection reads the same
    // snapshot (the second pass), and is filled otherwise.
    static std::optional<SchemaPlan> make(db::Connection& bancoA, db::Connection& source, std::optional<OfA>& ofA) {
        SchemaPlan plan;
        bool clash = false;
        const auto tablesOf = [&](db::Connection& connection, const auto& onTable) {
            connection.forEachRow(sizesStatement(connection),
                                  [&](const char* const* v, const unsigned long* n) {
                                      if (!v[1]) return;
                                      if (!db::Connection::isOwnSchema(v[0], n[0])) {
                                          clash = true;
                                          return;
                                      }
                                      onTable(std::string(v[1], n[1]), v[2] ? std::strtoull(v[2], nullptr, 10) : ~0ull);
                                  });
        };
        if (!ofA || ofA->generation != bancoA.readGeneration()) {
            OfA fresh;
            std::set<std::string> foldedA;
            tablesOf(bancoA, [&](const std::string& name, std::uint64_t rows) {
                const auto folded = fold(name);
                if (!folded || !foldedA.insert(*folded).second) clash = true;
                fresh.rows[name] = rows;
            });
            bancoA.forEachRow(keysStatement(bancoA),
                              [&](const char* const* v, const unsigned long* n) {
                                  if (!v[1] || !v[2]) return;
                                  const auto folded = fold(std::string(v[1], n[1]));
                                  if (!db::Connection::isOwnSchema(v[0], n[0]) || !folded) {
                                      clash = true;
                                      return;
                                  }
                                  fresh.keys[*folded].emplace_back(v[2], n[2]);
                              });
            fresh.clash = clash;
            fresh.generation = bancoA.readGeneration();
            ofA = std::move(fresh);
        }
        if (ofA->clash) return std::nullopt;
        plan.keys_ = ofA->keys;
        if (&source == &bancoA) {
            plan.rows_ = ofA->rows;
        } else {
            tablesOf(source, [&](const std::string& name, std::uint64_t rows) { plan.rows_[name] = rows; });
        }
        if (clash) return std::nullopt;
        return plan;
    }

    // The statements make() would send now, each with its connection.
    static std::vector<std::pair<db::Connection*, std::string>> toRead(db::Connection& bancoA, db::Connection& source,
                                                                       const std::optional<OfA>& ofA) {
        std::vector<std::pair<db::Connection*, std::string>> statements;
        if (!ofA || ofA->generation != bancoA.readGeneration()) {
            statements.emplace_back(&bancoA, sizesStatement(bancoA));
            statements.emplace_back(&bancoA, keysStatement(bancoA));
        }
        if (&source != &bancoA) statements.emplace_back(&source, sizesStatement(source));
        return statements;
    }

    // Whether table is small enough to go in a group, and its estimated rows.
    std::optional<std::uint64_t> smallRows(const std::string& table) const {
        const auto found = rows_.find(table);
        if (found == rows_.end() || found->second > kSmallTableRows || !fold(table)) return std::nullopt;
        return found->second;
    }

    // The server's estimate of table's rows on the source; 0 where it has none.
    std::uint64_t estimatedRows(const std::string& table) const {
        const auto found = rows_.find(table);
        return found == rows_.end() || found->second == ~0ull ? 0 : found->second;
    }

    // The key columns database A declares for table, in the order the per-table statement
    // returns them.
    std::vector<std::string> keys(const std::string& table) const {
        const auto folded = fold(table);
        if (!folded) return {};
        const auto found = keys_.find(*folded);
        return found == keys_.end() ? std::vector<std::string>() : found->second;
    }

    // ASCII names in lower case, the way information_schema compares them; nullopt for
    // other names.
    static std::optional<std::string> fold(const std::string& name) {
        for (unsigned char c : name) {
            if (c >= 0x80) return std::nullopt;
        }
        return db::lowered(name);
    }

private:
    static std::string sizesStatement(db::Connection& connection) {
        return "SELECT " + connection.ownSchema(connection.database) +
               ", `TABLE_NAME`, `TABLE_ROWS` FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = " +
               quoteText(connection.database, connection);
    }
    static std::string keysStatement(db::Connection& bancoA) {
        return "SELECT " + bancoA.ownSchema(bancoA.database) +
               ", `TABLE_NAME`, `COLUMN_NAME` FROM `information_schema`.`COLUMNS`"
               " WHERE `COLUMN_KEY` = 'PRI' AND `TABLE_SCHEMA` = " + quoteText(bancoA.database, bancoA);
    }

    std::map<std::string, std::uint64_t> rows_;
    std::map<std::string, std::vector<std::string>> keys_;
};

// Which columns each index of a schema holds, to tell whether the server could read a
// table's SELECT * from an index (in that index's order) instead of the table itself; and,
// once asked (only large tables ask), which tables are InnoDB and unpartitioned, whose rows
// then lie in their primary key's order.
class IndexCover {
public:
    static std::string statement(db::Connection& side) {
        return "SELECT " + side.ownSchema(side.database) + ", `TABLE_NAME`, `INDEX_NAME`, `COLUMN_NAME`, `SUB_PART`,"
               " `SEQ_IN_INDEX` FROM `information_schema`.`STATISTICS` WHERE `TABLE_SCHEMA` = " +
               quoteText(side.database, side);
    }
    void take(const db::Stream& row) {
        if (row.width() < 6 || row.isNull(1) || row.isNull(2) || row.isNull(3) ||
            !db::Connection::isOwnSchema(row.values()[0], row.lengths()[0])) {
            return;
        }
        const std::string table(row.value(1));
        const std::string index(row.value(2));
        if (index == "PRIMARY" && !row.isNull(5)) {
            primaryBySequence_[table][std::strtoull(std::string(row.value(5)).c_str(), nullptr, 10)] = row.value(3);
        }
        // A column prefix cannot serve the column's value.
        if (!row.isNull(4)) return;
        indexes_[table][index].insert(db::lowered(row.value(3)));
    }

    static std::string enginesStatement(db::Connection& side) {
        return "SELECT " + side.ownSchema(side.database) + ", `TABLE_NAME`, `ENGINE`, `CREATE_OPTIONS`"
               " FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = " + quoteText(side.database, side);
    }
    bool enginesRead() const { return innodb_.has_value(); }
    void takeEngine(const db::Stream& row) {
        if (!innodb_) innodb_.emplace();
        if (row.width() < 4 || row.isNull(1) || !db::Connection::isOwnSchema(row.values()[0], row.lengths()[0])) {
            return;
        }
        if (row.value(2) == "InnoDB" && row.value(3).find("partitioned") == std::string_view::npos) {
            innodb_->emplace(row.value(1));
        }
    }
    // No table had rows to take.
    void noEngines() {
        if (!innodb_) innodb_.emplace();
    }

    // Whether some index, with the primary key's columns (which InnoDB keeps in every
    // index), holds every one of columns.
    bool someIndexHoldsAll(const std::string& table, const std::map<std::string, std::string>& columns) const {
        const auto found = indexes_.find(table);
        if (found == indexes_.end()) return false;
        const auto primary = found->second.find("PRIMARY");
        for (const auto& [name, held] : found->second) {
            bool all = true;
            for (const auto& [column, type] : columns) {
                const std::string lowered = db::lowered(column);
                all = all && (held.count(lowered) || (primary != found->second.end() && primary->second.count(lowered)));
            }
            if (all) return true;
        }
        return false;
    }

    // Whether the table is InnoDB, not partitioned, with exactly keys as its primary key
    // (once the engines are read).
    bool clusteredBy(const std::string& table, const std::vector<std::string>& keys) const {
        return innodb_ && innodb_->count(table) && primaryIs(table, keys);
    }
    // Whether the table's primary key is exactly keys, in that order.
    bool primaryIs(const std::string& table, const std::vector<std::string>& keys) const {
        const auto found = primaryBySequence_.find(table);
        if (found == primaryBySequence_.end()) return false;
        std::vector<std::string> primary;
        for (const auto& [sequence, column] : found->second) primary.push_back(column);
        return primary == keys;
    }

private:
    std::map<std::string, std::map<std::string, std::set<std::string>>> indexes_;
    std::map<std::string, std::map<std::uint64_t, std::string>> primaryBySequence_;
    std::optional<std::set<std::string>> innodb_;
};

} // namespace

bool SameKeys::holdsFor(const db::Connection& source, const db::Connection& target) const {
    const bool firstPass = &source == a && &target == b;
    const bool secondPass = &source == b && &target == a;
    return (firstPass || secondPass) && a && generations == std::make_pair(a->readGeneration(), b->readGeneration());
}

std::optional<std::uint64_t> SameKeys::sourceRows(const db::Connection& source, const db::Connection& target,
                                                  const std::string& table) const {
    const auto found = counted.find(table);
    if (found == counted.end() || !holdsFor(source, target)) return std::nullopt;
    return &source == a ? found->second.first : found->second.second;
}

struct SchemaCache {
    std::optional<SchemaPlan::OfA> ofA;
    // Per table, the order both sides' rows come in, with the two connections (in address
    // order) and their read generations it was found with.
    using Sides = std::pair<std::pair<const db::Connection*, std::uint64_t>, std::pair<const db::Connection*, std::uint64_t>>;
    std::map<std::string, std::pair<Sides, KeyOrder>> orders;
    // Each connection's index columns, with the read generation they were read in.
    std::map<const db::Connection*, std::pair<std::uint64_t, IndexCover>> covers;

    // Both sides' covers, read where missing (both servers asked at once), with the engines
    // when asked for.
    void read(db::Connection& source, db::Connection& target, bool engines) {
        std::vector<db::Asked> asked;
        for (db::Connection* side : {&source, &target}) {
            const auto found = covers.find(side);
            if (found == covers.end() || found->second.first != side->readGeneration()) {
                covers.erase(side);
                IndexCover* cover = &covers.emplace(side, std::make_pair(side->readGeneration(), IndexCover())).first->second.second;
                asked.push_back({side, IndexCover::statement(*side), [cover](const db::Stream& row) { cover->take(row); }});
            }
        }
        try {
            db::forEachRowTogether(asked);
        } catch (...) {
            // Not kept half read.
            for (const auto& one : asked) covers.erase(one.connection);
            throw;
        }
        if (!engines) return;
        asked.clear();
        for (db::Connection* side : {&source, &target}) {
            IndexCover* cover = &covers.at(side).second;
            if (cover->enginesRead()) continue;
            asked.push_back({side, IndexCover::enginesStatement(*side), [cover](const db::Stream& row) { cover->takeEngine(row); }});
        }
        db::forEachRowTogether(asked);
        for (const auto& one : asked) covers.at(one.connection).second.noEngines();
    }

    // The statements read(side, ..., engines) would send side now.
    std::vector<std::string> unread(db::Connection& side, bool engines) const {
        std::vector<std::string> statements;
        const auto found = covers.find(&side);
        const bool held = found != covers.end() && found->second.first == side.readGeneration();
        if (!held) statements.push_back(IndexCover::statement(side));
        if (engines && !(held && found->second.second.enginesRead())) {
            statements.push_back(IndexCover::enginesStatement(side));
        }
        return statements;
    }

    const IndexCover& cover(db::Connection& side, db::Connection& other) {
        read(side, other, false);
        return covers.at(&side).second;
    }

    // Whether both sides' tables have exactly keys as their primary key.
    bool primaryOnBoth(db::Connection& source, db::Connection& target, const std::string& table,
                       const std::vector<std::string>& keys) {
        read(source, target, false);
        return covers.at(&source).second.primaryIs(table, keys) && covers.at(&target).second.primaryIs(table, keys);
    }

    // Whether both sides' tables are InnoDB, unpartitioned, with exactly keys as their primary
    // key, where both sides' engines were read already: false where they were not (nothing is
    // asked for this).
    bool clusteredOnBothIfRead(db::Connection& source, db::Connection& target, const std::string& table,
                               const std::vector<std::string>& keys) {
        read(source, target, false);
        const IndexCover& here = covers.at(&source).second;
        const IndexCover& there = covers.at(&target).second;
        return here.enginesRead() && there.enginesRead() && here.clusteredBy(table, keys) &&
               there.clusteredBy(table, keys);
    }

    // Whether each side's table is InnoDB, unpartitioned, with exactly keys as its primary key.
    std::pair<bool, bool> clusteredBy(db::Connection& source, db::Connection& target, const std::string& table,
                                      const std::vector<std::string>& keys) {
        read(source, target, true);
        return {covers.at(&source).second.clusteredBy(table, keys), covers.at(&target).second.clusteredBy(table, keys)};
    }
};

namespace {

// Whether side's table can be read by its key columns alone in the order its SELECT * gives
// the rows, and its rows read back by their key texts: no index could serve SELECT * (so the
// server reads the table itself, and does the same when told to use no index), and identical
// key texts are equal values.
bool keysInScanOrder(db::Connection& side, const IndexCover& cover, const std::string& table,
                     const std::vector<std::string>& keys) {
    if (keys.empty()) return false;
    const auto& types = side.declaredTypes(side.database, table);
    for (const auto& key : keys) {
        if (!types.count(key)) return false;
    }
    return keysMatchByBytes(side, table, keys) && !cover.someIndexHoldsAll(table, types);
}

// Whether the client can read every column of side's table. The row-by-row check reads
// the source's rows and the target's lookups with SELECT *, which fails on a column of any
// other type; a table that holds one is checked that way, so that it fails exactly where
// and as that check does, whichever of its columns the faster reads would have touched.
bool readable(db::Connection& side, const std::string& table) {
    try {
        for (const auto& [name, type] : side.declaredTypes(side.database, table)) db::kindOfDeclaredType(type);
        return true;
    } catch (const std::exception&) {
        if (endsThePass(side, side)) throw;
        return false;
    }
}

// A small table read, and as far as possible checked, ahead of its turn: its rows whole,
// with the answers for them when the group check gave them.
struct ReadAhead {
    std::string table;
    Decision<Route> decision{Route::WholeTable, ""};
    std::unique_ptr<db::Query> rows;
    std::optional<std::vector<bool>> exists;
};

// The rows of each table, counted up to one past the small limit, in one statement: the
// server's estimates can be far off (InnoDB's after a bulk load), and a large table read
// in a group would be held whole.
std::vector<std::uint64_t> boundedCounts(db::Connection& source, const std::vector<std::string>& tables) {
    std::vector<std::string> selects;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        selects.push_back("SELECT " + std::to_string(i) + ", COUNT(*) FROM (SELECT 1 FROM " +
                          db::quoteName(source.database) + "." + db::quoteName(tables[i]) + " LIMIT " +
                          std::to_string(kSmallTableRows + 1) + ") AS `n`");
    }
    std::vector<std::uint64_t> counts(tables.size(), ~0ull);
    source.forEachRowOfUnion(selects, [&](std::size_t index, const char* const* v, const unsigned long*) {
        if (v[1]) counts[index] = std::strtoull(v[1], nullptr, 10);
    });
    return counts;
}

} // namespace

bool keysAlike(db::Connection& source, db::Connection& target, const std::string& table,
               const std::vector<std::string>& keys) {
    const auto& sourceTypes = source.declaredTypes(source.database, table);
    const auto& targetTypes = target.declaredTypes(target.database, table);
    std::vector<std::string> types;
    for (const auto& key : keys) {
        const auto here = sourceTypes.find(key);
        const auto there = targetTypes.find(key);
        if (here == sourceTypes.end() || there == targetTypes.end() || here->second != there->second) return false;
        types.push_back(here->second);
    }
    return figuresApply(types);
}

KeyOrder keyOrderOf(ScanState& state, db::Connection& source, db::Connection& target, const std::string& table,
                    const std::vector<std::string>& keys) {
    if (!state.schemas) state.schemas = std::make_shared<SchemaCache>();
    // Both servers' plans, asked once per table while both read the same snapshot.
    const auto ordered = [&](const db::Connection& side) { return std::make_pair(&side, side.readGeneration()); };
    auto sides = std::make_pair(ordered(source), ordered(target));
    if (std::less<const db::Connection*>()(sides.second.first, sides.first.first)) std::swap(sides.first, sides.second);
    const auto known = state.schemas->orders.find(table);
    if (known != state.schemas->orders.end() && known->second.first == sides) return known->second.second;
    const auto [here, there] = state.schemas->clusteredBy(source, target, table, keys);
    const KeyOrder order = sharedOrder(table, keys, source, target, here, there);
    state.schemas->orders[table] = {sides, order};
    return order;
}

bool primaryOnBoth(ScanState& state, db::Connection& source, db::Connection& target, const std::string& table,
                   const std::vector<std::string>& keys) {
    if (!state.schemas) state.schemas = std::make_shared<SchemaCache>();
    return state.schemas->primaryOnBoth(source, target, table, keys);
}

std::optional<std::vector<std::string>> plannedKeys(ScanState& state, db::Connection& bancoA, const std::string& table) {
    if (!state.schemas || !state.schemas->ofA) return std::nullopt;
    const SchemaPlan::OfA& ofA = *state.schemas->ofA;
    const auto folded = SchemaPlan::fold(table);
    if (ofA.clash || ofA.generation != bancoA.readGeneration() || !folded) return std::nullopt;
    const auto found = ofA.keys.find(*folded);
    return found == ofA.keys.end() ? std::vector<std::string>() : found->second;
}

bool scannedByKeys(ScanState& state, db::Connection& source, db::Connection& target, const std::string& table,
                   const std::vector<std::string>& keys) {
    if (!state.schemas) state.schemas = std::make_shared<SchemaCache>();
    return keysInScanOrder(source, state.schemas->cover(source, target), table, keys) &&
           keysInScanOrder(target, state.schemas->cover(target, source), table, keys);
}

namespace {

// The facts of one table in one pass (Route.h), each found out when the decision asks.
class TableFacts final : public RouteFacts {
public:
    TableFacts(ScanState& state, const std::optional<SchemaPlan>& plan, const std::string& table,
               db::Connection& bancoA, db::Connection& source, db::Connection& target)
        : state_(state), plan_(plan), table_(table), bancoA_(bancoA), source_(source), target_(target) {}

    bool perRow() override { return state_.mode == CheckMode::PerRow; }
    bool readable() override {
        if (!readable_) readable_ = compare::readable(source_, table_) && compare::readable(target_, table_);
        return *readable_;
    }
    bool planned() override { return plan_.has_value(); }
    bool firstPass() override { return &source_ == &bancoA_; }
    bool sameKeys() override {
        return state_.sameKeys.rows.count(table_) && state_.sameKeys.holdsFor(source_, target_);
    }
    Kept kept() override {
        const SecondPass* kept = keptEntry();
        if (!kept) return Kept::Nothing;
        return kept->holdsFor(source_, target_) ? Kept::Holds : Kept::Stale;
    }
    bool small() override { return plan_->smallRows(table_).has_value(); }
    KeyOrder sharedOrder() override {
        if (!sharedOrder_) sharedOrder_ = keyOrderOf(state_, source_, target_, table_, plan_->keys(table_));
        return *sharedOrder_;
    }
    // A small table's order is not asked of the servers' plans: one round trip a table would
    // cost more than its keys. It is ranged where both sides scan it by its primary key, and
    // its keys put in each side's scan order.
    KeyOrder rangedOrder() override {
        if (!small() && sharedOrder() != KeyOrder::None) return *sharedOrder_;
        if (!rangedOrder_) {
            const std::vector<std::string> keys = plan_->keys(table_);
            rangedOrder_ = compare::scannedByKeys(state_, source_, target_, table_, keys) &&
                                   compare::primaryOnBoth(state_, source_, target_, table_, keys)
                               ? keyOrderOfTypes(table_, keys, source_, target_)
                               : KeyOrder::None;
        }
        return *rangedOrder_;
    }
    // A small table ranged by the engine is read by no index (scannedByKeys): where it is
    // InnoDB on both sides, by its primary key, the server reads it in key order.
    bool inKeyOrder() override {
        if (!small()) return sharedOrder() != KeyOrder::None;
        return state_.schemas->clusteredOnBothIfRead(source_, target_, table_, plan_->keys(table_)) &&
               compare::scannedByKeys(state_, source_, target_, table_, plan_->keys(table_));
    }
    bool keysAlike() override { return compare::keysAlike(source_, target_, table_, plan_->keys(table_)); }
    bool rowsFigured() override {
        if (!rows_) rows_ = rowFiguresOf(state_, table_, plan_->keys(table_), source_, target_);
        return rows_->has_value();
    }
    // The figures of whole rows that rowsFigured found, if it did.
    const FiguresTable* rowsTable() const { return rows_ && *rows_ ? &**rows_ : nullptr; }
    bool near() override {
        const auto isNear = [](const db::Connection& side) {
            const auto roundTrip = side.roundTripSeconds();
            return roundTrip && *roundTrip < nearRoundTripSeconds();
        };
        return isNear(source_) && isNear(target_);
    }
    // The engine reads keys as the servers send them: a ZEROFILL column's padded text would
    // not be the lookup's, which the other side, declaring it otherwise, may compare as text.
    bool keysName() override {
        const std::vector<std::string> keys = plan_->keys(table_);
        for (db::Connection* side : {&source_, &target_}) {
            const auto& types = side->declaredTypes(side->database, table_);
            for (const auto& key : keys) {
                const std::string* type = db::declaredTypeOf(types, key);
                if (!type || db::isZeroFilledInteger(*type)) return false;
            }
        }
        return compare::scannedByKeys(state_, source_, target_, table_, keys) &&
               compare::primaryOnBoth(state_, source_, target_, table_, keys);
    }

private:
    const SecondPass* keptEntry() const {
        const auto found = state_.secondPass.find(table_);
        return found != state_.secondPass.end() && found->second.valid ? &found->second : nullptr;
    }

    ScanState& state_;
    const std::optional<SchemaPlan>& plan_;
    const std::string& table_;
    db::Connection& bancoA_;
    db::Connection& source_;
    db::Connection& target_;
    std::optional<bool> readable_;
    std::optional<KeyOrder> sharedOrder_;
    std::optional<KeyOrder> rangedOrder_;
    std::optional<std::optional<FiguresTable>> rows_;
};


// The ways whose answer is the table's missing rows, read by key, and no more of it.
bool readsByKey(Route route) {
    return route == Route::SameKeys || route == Route::KeyRanges || route == Route::KeptKeys;
}

// Reads the compared tables from tables[first] on that are read whole together
// (Decision::together), up to a group's size, in one batch, and checks them together.
// Returns them in order; empty when the first is not read so, or (with failed set) when the
// batch failed: the tables are then read one at a time, as if alone. Where it finds none,
// nextFrom is where the next search starts: the tables before it read nothing in a group
// (the same keys, the engine's, or answered from what the first pass kept), and searching
// again from each of them would cost the scan the square of their number (300 tables of
// which 10 differ: 40 ms).
std::deque<ReadAhead> readGroup(ScanState& state, const std::optional<SchemaPlan>& plan,
                                const std::vector<std::string>& tables, std::size_t first, db::Connection& bancoA,
                                db::Connection& source, db::Connection& target, bool& failed, std::size_t& nextFrom) {
    Progress& progress = state.progress;
    std::deque<ReadAhead> group;
    std::vector<GroupMember> members;
    try {
        std::vector<ReadAhead> candidates;
        std::vector<std::string> counted;
        std::size_t i = first;
        for (; i < tables.size() && candidates.size() < SchemaPlan::kGroupTables; ++i) {
            TableFacts facts(state, plan, tables[i], bancoA, source, target);
            const Decision<Route> decision = routeOf(facts, Reading::InGroup);
            const Route route = decision.way;
            // Nothing of such a table is read (or only its missing rows, answered from what the
            // first pass kept, with the other tables kept), or it is read with the engine's
            // tables: the group goes on past it.
            if (route == Route::SameKeys || route == Route::KeptKeys || route == Route::KeyRanges) continue;
            if (!decision.together) break;
            auto& candidate = candidates.emplace_back();
            candidate.table = tables[i];
            candidate.decision = decision;
            if (!state.sameKeys.sourceRows(source, target, tables[i])) counted.push_back(tables[i]);
        }
        if (candidates.empty()) {
            nextFrom = i;
            return group;
        }
        // The server's estimates can be far off (InnoDB's after a bulk load), and a large
        // table read in a group would be held whole: the group is cut where a count says so
        // (the figures' count, where they were read in this snapshot).
        const std::vector<std::uint64_t> counts =
            counted.empty() ? std::vector<std::uint64_t>() : boundedCounts(source, counted);
        std::uint64_t rows = 0;
        std::size_t next = 0;
        for (auto& candidate : candidates) {
            const auto figured = state.sameKeys.sourceRows(source, target, candidate.table);
            const std::uint64_t count = figured ? *figured : counts[next++];
            if (count > kSmallTableRows || (!group.empty() && rows + count > SchemaPlan::kGroupRows)) break;
            rows += count;
            group.push_back(std::move(candidate));
        }
        std::vector<db::Query*> queries;
        for (ReadAhead& entry : group) {
            GroupMember& member = members.emplace_back();
            member.table = entry.table;
            member.keys = plan->keys(entry.table);
            entry.rows = std::make_unique<db::Query>(&source);
            member.sourceRows = entry.rows.get();
            setSourceRows(*entry.rows, source, entry.table);
            queries.push_back(entry.rows.get());
        }
        db::openTogether(source, queries);
    } catch (const std::exception&) {
        if (endsThePass(source, target)) throw;
        failed = true;
        return {};
    }
    try {
        checkGroup(progress, members, target);
    } catch (const std::exception&) {
        // No member has an answer: each is settled in its turn by the way after its own.
        if (endsThePass(source, target)) throw;
        for (auto& member : members) member.exists.reset();
    }
    for (std::size_t i = 0; i < group.size(); ++i) group[i].exists = std::move(members[i].exists);
    return group;
}

// Before the first pass: the figures of the whole tables that are small, on both sides, in
// one statement per server. Most tables of an everyday check are equal; those are settled
// here, and no row of them is read in either pass. Large tables are left out: their figures
// cost the server a read of every key, as much as reading the keys where they differ.
// Only tables whose key columns both sides declare alike with a type whose figures mean the
// same on every server take part: then the same figures are the same key texts, which the
// row-by-row lookups find on the other side, whatever its collation.
void takeSameKeys(ScanState& state, const SchemaPlan& plan, const std::vector<std::string>& compared,
                  db::Connection& source, db::Connection& target) {
    std::vector<FiguresTable> tables;
    for (const auto& table : compared) {
        const std::vector<std::string> keys = plan.keys(table);
        if (keys.empty() || !plan.smallRows(table) || !readable(source, table) || !readable(target, table)) continue;
        if (keysAlike(source, target, table, keys)) tables.push_back(FiguresTable{table, keys});
    }
    if (tables.empty()) return;
    // The tables left to read are routed by the indexes (and, where a large table is among
    // them, the engines) of both schemas: those go in the figures' round trip.
    const bool engines = std::any_of(compared.begin(), compared.end(),
                                     [&](const std::string& table) { return !plan.smallRows(table); });
    std::vector<db::Ahead> ahead;
    for (db::Connection* side : {&source, &target}) {
        ahead.push_back({side, tableFiguresStatements(*side, tables)});
        for (auto& statement : state.schemas->unread(*side, engines)) ahead.back().statements.push_back(std::move(statement));
    }
    db::askAhead(ahead);
    const auto [here, there] = tableFiguresOnBoth(source, target, tables);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (here[i] == there[i]) state.sameKeys.rows[tables[i].name] = here[i].rows;
        state.sameKeys.counted[tables[i].name] = {here[i].rows, there[i].rows};
    }
    state.sameKeys.a = &source;
    state.sameKeys.b = &target;
    state.sameKeys.generations = {source.readGeneration(), target.readGeneration()};
    state.schemas->read(source, target, engines);
}

// Runs one of the faster ways (Route.h); nullopt when it could not answer, for the next way
// to take the table. A handler run meanwhile (a click on "Desconectar") may have closed the
// connections: the pass then ends as its next step would.
template <class Way>
auto attempt(db::Connection& source, db::Connection& target, const db::Query& sourceTables,
             const db::Query& targetTables, Way&& way) -> std::optional<decltype(way())> {
    try {
        return way();
    } catch (const std::exception&) {
        if (endsThePass(source, target)) throw;
    }
    requireOpen(sourceTables, targetTables);
    return std::nullopt;
}

// The route a table read alone in its turn takes. Where a statement the decision needs
// fails, the table is read whole, the way that fails or succeeds as the reference would.
Decision<Route> routeAlone(RouteFacts& facts, db::Connection& source, db::Connection& target,
                           const db::Query& sourceTables, const db::Query& targetTables) {
    const auto route =
        attempt(source, target, sourceTables, targetTables, [&] { return routeOf(facts, Reading::Alone); });
    return route ? *route : Decision<Route>{Route::WholeTable, "um dado da decisão não pôde ser lido"};
}

// Each side's rows of table by the figures of the whole table taken before the first pass,
// where they were and still hold.
std::optional<std::pair<std::uint64_t, std::uint64_t>>
countedBefore(const ScanState& state, const db::Connection& source, const db::Connection& target,
              const std::string& table) {
    const auto found = state.sameKeys.counted.find(table);
    if (found == state.sameKeys.counted.end() || !state.sameKeys.holdsFor(source, target) ||
        &source != state.sameKeys.a) {
        return std::nullopt;
    }
    return found->second;
}

// What the figures' way found of a large table of the first pass ahead of its turn, with
// the decision it was found for, which the table then takes.
struct FiguresAhead {
    Decision<Route> decision;
    FiguresFound found;
    // The tables found together.
    std::size_t tables = 0;
};

// The keys of the first pass's large tables whose way is the engine's (Route::KeyRanges),
// from tables[first] (whose decision is given) on, found side by side: the tables that differ
// then cost the round trips of the deepest descent, not their sum. Empty for one table alone,
// or where a statement failed: each then goes its own way in its turn.
std::map<std::string, FiguresAhead> figuresAhead(ScanState& state, const std::optional<SchemaPlan>& plan,
                                                 const std::vector<std::string>& tables, std::size_t first,
                                                 const Decision<Route>& decided, db::Connection& bancoA,
                                                 db::Connection& source, db::Connection& target,
                                                 const db::Query& sourceTables, const db::Query& targetTables) {
    std::map<std::string, FiguresAhead> ahead;
    // The facts give the figures of whole rows each job points to: they live as long as it.
    std::vector<std::unique_ptr<TableFacts>> facts;
    std::vector<FiguresJob> jobs;
    std::vector<Decision<Route>> decisions;
    std::optional<std::optional<std::vector<FiguresFound>>> found =
        attempt(source, target, sourceTables, targetTables, [&]() -> std::optional<std::vector<FiguresFound>> {
            for (std::size_t i = first; i < tables.size(); ++i) {
                auto& tableFacts =
                    facts.emplace_back(std::make_unique<TableFacts>(state, plan, tables[i], bancoA, source, target));
                const Decision<Route> decision = i == first ? decided : routeOf(*tableFacts, Reading::Alone);
                if (decision.way != Route::KeyRanges) continue;
                const FiguresTable* rows = nullptr;
                if (decision.sum == Sum::Rows) {
                    if (!tableFacts->rowsFigured()) continue;
                    rows = tableFacts->rowsTable();
                }
                jobs.push_back(FiguresJob{tables[i], plan->keys(tables[i]), plan->estimatedRows(tables[i]), rows,
                                          decision.leaves, decision.inKeyOrder,
                                          countedBefore(state, source, target, tables[i])});
                decisions.push_back(decision);
            }
            if (jobs.size() < 2) return std::nullopt;
            return keyRangesTogether(state.progress, source, target, jobs);
        });
    if (!found || !*found) return ahead;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        ahead[jobs[j].table] = FiguresAhead{decisions[j], std::move((**found)[j]), jobs.size()};
    }
    return ahead;
}

// A second pass's table answered side by side with others, and how many were.
struct KeptAhead {
    OrderedAnswer answer;
    std::size_t tables = 0;
};

// The answers of the second pass's tables whose way is what the first pass kept of them
// (Route::KeptKeys), from tables[first] (whose way it is) on, past those in done, asked
// side by side (answerTogether): one round trip a side for them all, not one each. As many
// as a group takes (kGroupTables, their unmatched keys kGroupRows in all, a first table
// past that alone), for the missing rows they read ahead to stay few. Empty for one table
// alone, or where a statement failed: each is then answered in its turn.
std::map<std::string, KeptAhead> keptAhead(ScanState& state, const std::optional<SchemaPlan>& plan,
                                           const std::vector<std::string>& tables, std::size_t first,
                                           const std::map<std::string, KeptAhead>& done, db::Connection& bancoA,
                                           db::Connection& source, db::Connection& target,
                                           const db::Query& sourceTables, const db::Query& targetTables) {
    std::map<std::string, KeptAhead> ahead;
    // The jobs point into these.
    std::deque<std::vector<std::string>> keys;
    std::vector<AnswerJob> jobs;
    auto answers =
        attempt(source, target, sourceTables, targetTables, [&]() -> std::optional<std::vector<OrderedAnswer>> {
            std::uint64_t unmatched = 0;
            for (std::size_t i = first; i < tables.size() && jobs.size() < SchemaPlan::kGroupTables; ++i) {
                if (done.count(tables[i])) continue;
                TableFacts facts(state, plan, tables[i], bancoA, source, target);
                if (i > first && routeOf(facts, Reading::Alone).way != Route::KeptKeys) continue;
                const SecondPass& kept = state.secondPass.at(tables[i]);
                if (i > first && unmatched + kept.unmatched.size() > SchemaPlan::kGroupRows) continue;
                unmatched += kept.unmatched.size();
                jobs.push_back(AnswerJob{&tables[i], &keys.emplace_back(plan->keys(tables[i])), kept.rows,
                                         &kept.unmatched, kept.scanOrder});
            }
            if (jobs.size() < 2) return std::nullopt;
            return answerTogether(state.progress, source, target, jobs);
        });
    if (!answers || !*answers) return ahead;
    for (std::size_t j = 0; j < jobs.size(); ++j) ahead[*jobs[j].table] = KeptAhead{std::move((**answers)[j]), jobs.size()};
    return ahead;
}

// Whether the current row of rows lacks one of the key columns that keyColumns lists.
bool lacksKeyColumn(db::Query& keyColumns, const db::Query& rows) {
    for (keyColumns.first(); !keyColumns.eof(); keyColumns.next()) {
        if (!rows.hasField(keyColumns.fieldByName("COLUMN_NAME").text())) return true;
    }
    return false;
}

// Gives targetLookup the statement that the row-by-row check would have left in it after
// table: the lookup of table's last source row. A lookup that fails before it sends its own
// statement (a key column missing from the source's row) reports the one before it.
void restoreLastLookup(db::Connection& bancoA, db::Connection& source, const std::string& table,
                       db::Query& targetLookup) {
    db::Query rows(&source);
    setSourceRows(rows, source, table);
    rows.open();
    db::Query keyColumns(&bancoA);
    keyColumns.setSql({keyColumnsStatement(bancoA, table)});
    keyColumns.open();
    rows.first();
    for (std::uint64_t row = 1; row < rows.recordCount(); ++row) rows.next();
    targetLookup.setSql(lookupStatement(table, keyColumns, rows, *targetLookup.connection()));
}

// The line before (DISABLE) or after (ENABLE) a table's block of missing rows.
std::string keysLine(const std::string& table, const char* what) {
    return "/*!40000 ALTER TABLE " + db::quoteName(table) + " " + what + " KEYS */;";
}

// The rows of a table checked by the ordered check, in scan order: the same counting,
// progress and lines as the row loop of RegistroFaltando, with only the missing rows read.
void writeOrdered(ScanState& state, const std::string& table, const std::vector<std::string>& keys,
                  OrderedAnswer& answer, db::Connection& target, ScriptLines& lines) {
    Progress& progress = state.progress;
    progress.rowsStart(static_cast<int>(answer.rows));
    state.ExistCheckCount = 0;
    std::size_t next = 0;
    for (std::uint64_t row = 0; row < answer.rows; ++row) {
        countExistCheck(state);
        if (next < answer.missing.size() && answer.missing.position(next) == row) {
            if (next == 0) lines.push_back(keysLine(table, "DISABLE"));
            lines.push_back(SaveRecord(table, missingRow(answer, keys, next), target, state.choices.binarios));
            ++next;
        }
        progress.rowDone();
        progress.processEvents();
    }
    if (!answer.missing.empty()) lines.push_back(keysLine(table, "ENABLE"));
}

} // namespace


ScriptLines RegistroFaltando(ScanState& state, db::Connection& bancoA, db::Connection& source,
                             db::Connection& target) {
    try {
        ScriptLines lines;
        db::Query sourceTables(&source);
        db::Query targetTables(&target);
        sourceTables.setSql({tablesStatement(source)});
        targetTables.setSql({tablesStatement(target)});
        if (state.mode == CheckMode::Batched) {
            // What the pass's first steps below ask of each server, sent to it in one round trip.
            if (!state.schemas) state.schemas = std::make_shared<SchemaCache>();
            db::Ahead forSource{&source, {sourceTables.statementText()}};
            db::Ahead forTarget{&target, {targetTables.statementText()}};
            for (auto& statement : source.togetherStatements(source.database)) forSource.statements.push_back(statement);
            for (auto& statement : target.togetherStatements(target.database)) forTarget.statements.push_back(statement);
            for (auto& [connection, statement] : SchemaPlan::toRead(bancoA, source, state.schemas->ofA)) {
                (connection == &source ? forSource : forTarget).statements.push_back(std::move(statement));
            }
            db::askAhead({forSource, forTarget});
            db::openSideBySide({&sourceTables, &targetTables});
        } else {
            sourceTables.open();
            targetTables.open();
        }
        if (state.mode == CheckMode::Batched) {
            // What every check of the pass asks of both servers first, asked of both at once;
            // where that fails, each is asked when first needed, as the row-by-row check asks.
            try {
                db::readTogether({&source, &target}, {source.database, target.database});
            } catch (const std::exception&) {
                if (endsThePass(source, target)) throw;
            }
        }
        const bool utc = alignTimeZones(source, target);

        db::Query sourceRows(&source);
        db::Query targetLookup(&target);
        db::Query keyColumns(&bancoA);

        lines.push_back("SET @exec_trigger = 1;");
        lines.push_back("SET unique_checks = 0;");
        lines.push_back("SET foreign_key_checks = 0;");
        if (utc) lines.insert(lines.end(), std::begin(kUtcScriptStart), std::end(kUtcScriptStart));

        Progress& progress = state.progress;
        progress.tablesStart(static_cast<int>(sourceTables.recordCount()));

        // In the batched mode, the schemas' tables and keys are read up front, and small tables
        // are read and checked many at a time, ahead of their turn; they are still compared
        // and written one after the other, as below.
        std::optional<SchemaPlan> plan;
        std::vector<std::string> compared;
        if (state.mode == CheckMode::Batched) {
            try {
                if (!state.schemas) state.schemas = std::make_shared<SchemaCache>();
                plan = SchemaPlan::make(bancoA, source, state.schemas->ofA);
            } catch (const std::exception&) {
                if (endsThePass(source, target)) throw;
                plan.reset();
            }
            requireOpen(sourceTables, targetTables);
            for (sourceTables.first(); !sourceTables.eof(); sourceTables.next()) {
                const std::string table = sourceTables.fieldByName("TABLE_NAME").text();
                if (targetTables.locate("TABLE_NAME", table) && state.choices.comparesTable(table)) compared.push_back(table);
            }
            if (plan && &source == &bancoA) {
                state.sameKeys = SameKeys();
                attempt(source, target, sourceTables, targetTables, [&] {
                    takeSameKeys(state, *plan, compared, source, target);
                    return true;
                });
            }
        }
        // Nothing asked ahead is taken after the first steps.
        source.dropAhead();
        target.dropAhead();
        std::deque<ReadAhead> ahead;
        std::size_t comparedIndex = 0;
        // The last table whose rows were answered without a lookup since the last lookup.
        std::optional<std::string> answeredSince;
        // Where a group is sought next: after a group that could not be read, its tables go
        // one at a time; past the tables a search found nothing of a group's in, none is.
        std::size_t groupFrom = 0;
        // The first pass's large tables of the figures' way, found together at the first's turn.
        std::map<std::string, FiguresAhead> figures;
        bool figuresAsked = false;
        // The second pass's tables answered from what the first kept, asked together at the
        // turn of the first of them not answered yet, while that finds several.
        std::map<std::string, KeptAhead> keptAnswers;
        bool keptTogether = true;

        for (sourceTables.first(); !sourceTables.eof(); sourceTables.next()) {
            const std::string table = sourceTables.fieldByName("TABLE_NAME").text();
            if (targetTables.locate("TABLE_NAME", table) && state.choices.comparesTable(table)) {
                // A group read ahead is counted to the table whose turn reads it.
                const TraceMeter meter(bancoA, &source == &bancoA ? target : source);
                std::optional<ReadAhead> read;
                if (plan) {
                    if (ahead.empty() && comparedIndex >= groupFrom && comparedIndex < compared.size() &&
                        compared[comparedIndex] == table) {
                        bool failed = false;
                        std::size_t nextFrom = comparedIndex;
                        ahead = readGroup(state, plan, compared, comparedIndex, bancoA, source, target, failed,
                                          nextFrom);
                        if (failed) groupFrom = comparedIndex + SchemaPlan::kGroupTables;
                        groupFrom = std::max(groupFrom, nextFrom);
                        requireOpen(sourceTables, targetTables);
                    }
                    if (!ahead.empty() && ahead.front().table == table) {
                        read = std::move(ahead.front());
                        ahead.pop_front();
                    }
                    ++comparedIndex;
                }
                TableFacts facts(state, plan, table, bancoA, source, target);
                TableTrace trace;
                trace.pass = &source == &bancoA ? 1 : 2;
                trace.table = table;
                Decision<Route> taken{Route::RowByRow, ""};
                const Route& route = taken.way;
                // Every way the table takes is told with its reason, the hand-overs too.
                const auto take = [&](const Decision<Route>& next) {
                    taken = next;
                    trace.steps.push_back({nameOf(next.way), next.why});
                };
                const auto found = figures.find(table);
                if (read) {
                    take(read->decision);
                } else if (found != figures.end()) {
                    take(found->second.decision);
                } else {
                    take(routeAlone(facts, source, target, sourceTables, targetTables));
                    const bool inPlan = plan && comparedIndex > 0 && compared[comparedIndex - 1] == table;
                    if (route == Route::KeyRanges && inPlan && &source == &bancoA && !figuresAsked) {
                        figuresAsked = true;
                        figures = figuresAhead(state, plan, compared, comparedIndex - 1, taken, bancoA, source, target,
                                               sourceTables, targetTables);
                    }
                    if (route == Route::KeptKeys && inPlan && keptTogether && !keptAnswers.count(table)) {
                        std::map<std::string, KeptAhead> more = keptAhead(state, plan, compared, comparedIndex - 1,
                                                                          keptAnswers, bancoA, source, target,
                                                                          sourceTables, targetTables);
                        keptTogether = !more.empty();
                        keptAnswers.merge(more);
                    }
                }


                // The ways that read only the missing rows, by key (none where both sides hold
                // the same keys): the table's lines are written as those rows are read; should
                // they not be what was asked for, the lines are taken back and the next way takes
                // the table.
                bool written = false;
                while (!written && readsByKey(route)) {
                    std::optional<OrderedAnswer> answer;
                    const std::vector<std::string> keys = plan->keys(table);
                    if (route == Route::SameKeys) {
                        answer.emplace();
                        answer->rows = state.sameKeys.rows.at(table);
                    } else {
                        answer = attempt(source, target, sourceTables, targetTables, [&] {
                            // With Sum::Rows, the figures of whole rows the changed rows are
                            // found by, for this way's first level or its merge.
                            const FiguresTable* rows = taken.sum == Sum::Rows ? facts.rowsTable() : nullptr;
                            if (route == Route::KeyRanges) {
                                SecondPass& kept = state.secondPass[table];
                                kept = SecondPass();
                                const auto ahead = figures.find(table);
                                const auto sameWay = [&](const Decision<Route>& asked) {
                                    return asked.sum == taken.sum && asked.leaves == taken.leaves &&
                                           asked.inKeyOrder == taken.inKeyOrder;
                                };
                                if (ahead != figures.end() && sameWay(ahead->second.decision)) {
                                    FiguresFound one = std::move(ahead->second.found);
                                    trace.alongside = ahead->second.tables;
                                    trace.answeredAlongside = one.answeredTogether;
                                    figures.erase(ahead);
                                    return answerFromFound(progress, table, keys, source, target, one, kept,
                                                           taken.sum == Sum::Rows ? &state.rowLevels[table] : nullptr,
                                                           &trace);
                                }
                                return keyRanges(progress, source, target,
                                                    FiguresJob{table, keys, plan->estimatedRows(table), rows,
                                                               taken.leaves, taken.inKeyOrder,
                                                               countedBefore(state, source, target, table)},
                                                    kept, rows ? &state.rowLevels[table] : nullptr, &trace);
                            }
                            const auto together = keptAnswers.find(table);
                            if (together != keptAnswers.end()) {
                                OrderedAnswer one = std::move(together->second.answer);
                                trace.answeredAlongside = together->second.tables;
                                keptAnswers.erase(together);
                                state.secondPass.erase(table);
                                return one;
                            }
                            const SecondPass kept = std::move(state.secondPass.at(table));
                            state.secondPass.erase(table);
                            return answerFromKept(progress, table, keys, source, target, kept);
                        });
                    }
                    if (answer) {
                        const std::size_t linesBefore = lines.size();
                        written = attempt(source, target, sourceTables, targetTables, [&] {
                                      writeOrdered(state, table, keys, *answer, target, lines);
                                      return true;
                                  }).has_value();
                        if (written && answer->rows > 0) answeredSince = table;
                        if (!written) lines.resize(linesBefore);
                    }
                    if (!written) take(handOver(taken, facts));
                }
                if (written) {
                    TrimWorkingSet(progress);
                    meter.stop(trace);
                    progress.tableRead(trace);
                    progress.tableDone();
                    progress.processEvents();
                    continue;
                }

                // The ways that read the table's rows whole.
                db::Query* rows = &sourceRows;
                std::optional<std::vector<bool>> known;
                if (read) {
                    rows = read->rows.get();
                    known = std::move(read->exists);
                    if (!known) take(handOver(taken, facts));
                } else {
                    setSourceRows(sourceRows, source, table);
                    sourceRows.open();
                }
                // The key columns are read here only where the table's answers are not known
                // yet; the row-by-row lookup needs them.
                if (!known) {
                    keyColumns.setConnection(&bancoA);
                    keyColumns.setSql({keyColumnsStatement(bancoA, table)});
                    keyColumns.open();
                }
                progress.rowsStart(static_cast<int>(rows->recordCount()));
                state.ExistCheckCount = 0;
                bool blockOpened = false;
                if (route == Route::WholeTable && !known && rows->recordCount() > 0) {
                    if (auto answers = attempt(source, target, sourceTables, targetTables, [&] {
                            return checkTableBatched(progress, table, keyColumns, *rows, target);
                        })) {
                        known = std::move(*answers);
                    }
                    if (!known) take(handOver(taken, facts));
                }
                std::size_t index = 0;
                for (rows->first(); !rows->eof(); rows->next(), ++index) {
                    bool exists;
                    if (known) {
                        countExistCheck(state);
                        exists = (*known)[index];
                    } else {
                        try {
                            exists = CheckExistRecord(state, table, keyColumns, *rows, targetLookup);
                        } catch (const std::exception&) {
                            // The row-by-row check would report the lookup it made last: that
                            // of the last row of the table answered without lookups.
                            if (!answeredSince || !lacksKeyColumn(keyColumns, *rows)) throw;
                            const std::string previous = *answeredSince;
                            answeredSince.reset();
                            restoreLastLookup(bancoA, source, previous, targetLookup);
                            exists = CheckExistRecord(state, table, keyColumns, *rows, targetLookup);
                        }
                        answeredSince.reset();
                    }
                    if (!exists) {
                        if (!blockOpened) {
                            lines.push_back(keysLine(table, "DISABLE"));
                            blockOpened = true;
                        }
                        lines.push_back(SaveRecord(table, *rows, target, state.choices.binarios));
                    }
                    progress.rowDone();
                    progress.processEvents();
                }
                if (known && index > 0) answeredSince = table;
                read.reset();
                TrimWorkingSet(progress);
                if (blockOpened) {
                    lines.push_back(keysLine(table, "ENABLE"));
                }
                meter.stop(trace);
                progress.tableRead(trace);
            }
            progress.tableDone();
            progress.processEvents();
        }
        if (utc) lines.push_back(kUtcScriptEnd);
        return lines;
    } catch (const std::exception& error) {
        throw db::Error(db::wrapError("RegistroFaltando", error.what()));
    }
}

} // namespace compare
