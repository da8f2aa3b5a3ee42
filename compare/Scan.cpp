#include "compare/Scan.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "compare/BatchedCheck.h"
#include "compare/Literals.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"

namespace compare {

namespace {

std::string tablesStatement(db::Connection& connection) {
    return "SELECT `TABLE_NAME` FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = " +
           quoteText(connection.database, connection);
}

std::string keyColumnsStatement(db::Connection& bancoA, const std::string& table) {
    return "SELECT `COLUMN_NAME`, `COLUMN_KEY` FROM `information_schema`.`COLUMNS` WHERE `COLUMN_KEY` = \"PRI\""
           " AND `TABLE_SCHEMA` = " + quoteText(bancoA.database, bancoA) +
           " AND `TABLE_NAME` = " + quoteText(table, bancoA);
}

void setSourceRows(db::Query& sourceRows, db::Connection& source, const std::string& table) {
    SourceRead read = sourceRead(source, table);
    sourceRows.setSql({read.statement});
    sourceRows.setExactValueColumns(std::move(read.exact));
}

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
    // Up to this many rows (as the server estimates them) a table counts as small, and a
    // group holds up to kGroupRows of them: enough to take hundreds of small tables in a few
    // round trips, while the group's rows stay a few megabytes.
    static constexpr std::uint64_t kSmallRows = 5000;
    static constexpr std::uint64_t kGroupRows = 20000;
    static constexpr std::size_t kGroupTables = 100;

    // nullopt when the per-table key statement could answer differently from the plan:
    // information_schema matches names without regard to letter case, so schema or table
    // names that differ only in case (or are not plain ASCII) are left to it.
    static std::optional<SchemaPlan> make(db::Connection& bancoA, db::Connection& source) {
        SchemaPlan plan;
        std::set<std::string> foldedA;
        bool clash = false;
        const auto tablesOf = [&](db::Connection& connection, const auto& onTable) {
            connection.forEachRow("SELECT `TABLE_SCHEMA`, `TABLE_NAME`, `TABLE_ROWS` FROM `information_schema`.`TABLES`"
                                  " WHERE `TABLE_SCHEMA` = " + quoteText(connection.database, connection),
                                  [&](const char* const* v, const unsigned long* n) {
                                      if (!v[0] || !v[1]) return;
                                      if (std::string_view(v[0], n[0]) != connection.database) {
                                          clash = true;
                                          return;
                                      }
                                      onTable(std::string(v[1], n[1]), v[2] ? std::strtoull(v[2], nullptr, 10) : ~0ull);
                                  });
        };
        const auto onTableOfA = [&](const std::string& name) {
            const auto folded = fold(name);
            if (!folded || !foldedA.insert(*folded).second) clash = true;
        };
        const auto onTableOfSource = [&](const std::string& name, std::uint64_t rows) { plan.rows_[name] = rows; };
        if (&source == &bancoA) {
            // The first pass: one list serves both.
            tablesOf(bancoA, [&](const std::string& name, std::uint64_t rows) {
                onTableOfA(name);
                onTableOfSource(name, rows);
            });
        } else {
            tablesOf(bancoA, [&](const std::string& name, std::uint64_t) { onTableOfA(name); });
            tablesOf(source, onTableOfSource);
        }
        bancoA.forEachRow("SELECT `TABLE_SCHEMA`, `TABLE_NAME`, `COLUMN_NAME` FROM `information_schema`.`COLUMNS`"
                          " WHERE `COLUMN_KEY` = 'PRI' AND `TABLE_SCHEMA` = " + quoteText(bancoA.database, bancoA),
                          [&](const char* const* v, const unsigned long* n) {
                              if (!v[0] || !v[1] || !v[2]) return;
                              const auto folded = fold(std::string(v[1], n[1]));
                              if (std::string_view(v[0], n[0]) != bancoA.database || !folded) {
                                  clash = true;
                                  return;
                              }
                              plan.keys_[*folded].emplace_back(v[2], n[2]);
                          });
        if (clash) return std::nullopt;
        return plan;
    }

    // Whether table is small enough to go in a group, and its estimated rows.
    std::optional<std::uint64_t> smallRows(const std::string& table) const {
        const auto found = rows_.find(table);
        if (found == rows_.end() || found->second > kSmallRows || !fold(table)) return std::nullopt;
        return found->second;
    }

    // The key columns database A declares for table, in the order the per-table statement
    // returns them.
    std::vector<std::string> keys(const std::string& table) const {
        const auto folded = fold(table);
        if (!folded) return {};
        const auto found = keys_.find(*folded);
        return found == keys_.end() ? std::vector<std::string>() : found->second;
    }

private:
    // ASCII names in lower case, the way information_schema compares them; nullopt for
    // other names.
    static std::optional<std::string> fold(const std::string& name) {
        for (unsigned char c : name) {
            if (c >= 0x80) return std::nullopt;
        }
        return db::lowered(name);
    }

    std::map<std::string, std::uint64_t> rows_;
    std::map<std::string, std::vector<std::string>> keys_;
};

// A small table read, and as far as possible checked, ahead of its turn.
struct ReadAhead {
    std::string table;
    std::unique_ptr<db::Query> rows;
    std::optional<std::vector<bool>> exists;
};

// The rows of each table, counted up to one past the small limit, in one statement: the
// server's estimates can be far off (InnoDB's after a bulk load), and a large table read
// in a group would be held whole.
std::vector<std::uint64_t> boundedCounts(db::Connection& source, const std::vector<std::string>& tables) {
    std::string statement;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (!statement.empty()) statement += " UNION ALL ";
        statement += "SELECT " + std::to_string(i) + ", COUNT(*) FROM (SELECT 1 FROM " +
                     db::quoteName(source.database) + "." + db::quoteName(tables[i]) + " LIMIT " +
                     std::to_string(SchemaPlan::kSmallRows + 1) + ") AS `n`";
    }
    std::vector<std::uint64_t> counts(tables.size(), ~0ull);
    source.forEachRow(statement, [&](const char* const* v, const unsigned long*) {
        if (!v[0] || !v[1]) return;
        const std::size_t index = std::strtoull(v[0], nullptr, 10);
        if (index < counts.size()) counts[index] = std::strtoull(v[1], nullptr, 10);
    });
    return counts;
}

// Reads the compared tables from tables[first] on that are small, up to a group's size, in
// one batch, and checks them together. Returns them in order; empty when the first is not
// small, or (with failed set) when the batch failed: the tables are then read one at a
// time, as if alone.
std::deque<ReadAhead> readGroup(Progress& progress, const SchemaPlan& plan, const ScanState& state,
                                const std::vector<std::string>& tables, std::size_t first, db::Connection& source,
                                db::Connection& target, bool& failed) {
    // Candidates by the server's estimates; a table the ordered check has answers for
    // from the first pass is large, whatever the estimate says.
    std::vector<std::string> candidates;
    for (std::size_t i = first; i < tables.size() && candidates.size() < SchemaPlan::kGroupTables; ++i) {
        const auto found = state.secondPass.find(tables[i]);
        if (!plan.smallRows(tables[i]) || (found != state.secondPass.end() && found->second.valid)) break;
        candidates.push_back(tables[i]);
    }
    std::deque<ReadAhead> group;
    if (candidates.empty()) return group;
    try {
        const std::vector<std::uint64_t> counts = boundedCounts(source, candidates);
        std::uint64_t rows = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (counts[i] > SchemaPlan::kSmallRows || (!group.empty() && rows + counts[i] > SchemaPlan::kGroupRows)) break;
            rows += counts[i];
            auto& entry = group.emplace_back();
            entry.table = candidates[i];
            entry.rows = std::make_unique<db::Query>(&source);
        }
    } catch (const std::exception&) {
        failed = true;
        return {};
    }
    try {
        std::vector<db::Query*> queries;
        for (auto& entry : group) {
            setSourceRows(*entry.rows, source, entry.table);
            queries.push_back(entry.rows.get());
        }
        db::openTogether(source, queries);
    } catch (const std::exception&) {
        failed = true;
        return {};
    }
    std::vector<GroupMember> members;
    for (auto& entry : group) members.push_back(GroupMember{entry.table, entry.rows.get(), plan.keys(entry.table), {}});
    checkGroup(progress, members, target);
    for (std::size_t i = 0; i < group.size(); ++i) group[i].exists = std::move(members[i].exists);
    return group;
}

// The line before (DISABLE) or after (ENABLE) a table's block of missing rows.
std::string keysLine(const std::string& table, const char* what) {
    return "/*!40000 ALTER TABLE " + db::quoteName(table) + " " + what + " KEYS */;";
}

// The rows of a table checked by the ordered check, in scan order: the same counting,
// progress and lines as the row loop of RegistroFaltando, with only the missing rows read.
void writeOrdered(ScanState& state, const std::string& table, OrderedAnswer& answer, db::Connection& target,
                  ScriptLines& lines) {
    Progress& progress = state.progress;
    progress.rowsStart(static_cast<int>(answer.rows));
    state.ExistCheckCount = 0;
    std::size_t next = 0;
    std::size_t block = 0;
    for (std::uint64_t row = 0; row < answer.rows; ++row) {
        countExistCheck(state);
        if (next < answer.missing.size() && answer.missing[next] == row) {
            if (next == 0) lines.push_back(keysLine(table, "DISABLE"));
            db::Query& rows = *answer.missingRows[block];
            lines.push_back(SaveRecord(table, rows, target));
            rows.next();
            if (rows.eof()) ++block;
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
        sourceTables.open();
        targetTables.setSql({tablesStatement(target)});
        targetTables.open();

        db::Query sourceRows(&source);
        db::Query targetLookup(&target);
        db::Query keyColumns(&bancoA);

        lines.push_back("SET @exec_trigger = 1;");
        lines.push_back("SET unique_checks = 0;");
        lines.push_back("SET foreign_key_checks = 0;");

        Progress& progress = state.progress;
        progress.tablesStart(static_cast<int>(sourceTables.recordCount()));

        // In the batched mode, small tables are read and checked many at a time, ahead of
        // their turn; they are still compared and written one after the other, as below.
        std::optional<SchemaPlan> plan;
        std::vector<std::string> compared;
        if (state.mode == CheckMode::Batched) {
            try {
                plan = SchemaPlan::make(bancoA, source);
            } catch (const std::exception&) {
                plan.reset();
            }
            requireOpen(sourceTables, targetTables);
            for (sourceTables.first(); !sourceTables.eof(); sourceTables.next()) {
                const std::string table = sourceTables.fieldByName("TABLE_NAME").text();
                if (targetTables.locate("TABLE_NAME", table) && table != "sql_sync") compared.push_back(table);
            }
        }
        std::deque<ReadAhead> ahead;
        std::size_t comparedIndex = 0;
        // After a group that could not be read, its tables go one at a time.
        std::size_t alone = 0;

        for (sourceTables.first(); !sourceTables.eof(); sourceTables.next()) {
            const std::string table = sourceTables.fieldByName("TABLE_NAME").text();
            if (targetTables.locate("TABLE_NAME", table) && table != "sql_sync") {
                std::optional<ReadAhead> read;
                if (plan) {
                    if (ahead.empty() && comparedIndex >= alone && comparedIndex < compared.size() &&
                        compared[comparedIndex] == table) {
                        bool failed = false;
                        ahead = readGroup(progress, *plan, state, compared, comparedIndex, source, target, failed);
                        if (failed) alone = comparedIndex + SchemaPlan::kGroupTables;
                        requireOpen(sourceTables, targetTables);
                    }
                    if (!ahead.empty() && ahead.front().table == table) {
                        read = std::move(ahead.front());
                        ahead.pop_front();
                    }
                    ++comparedIndex;
                }
                // A large table whose rows both sides return in its key's order is checked
                // in both passes from one read of each side's keys (see OrderedCheck.h).
                std::optional<OrderedAnswer> ordered;
                if (plan && !read) {
                    const std::vector<std::string> keys = plan->keys(table);
                    if (&source == &bancoA) {
                        SecondPass& second = state.secondPass[table];
                        second = SecondPass();
                        ordered = checkOrderedFirst(progress, table, keys, source, target, second);
                    } else {
                        const auto found = state.secondPass.find(table);
                        ordered = checkOrderedSecond(progress, table, keys, source, target,
                                                     found == state.secondPass.end() ? nullptr : &found->second);
                        if (found != state.secondPass.end()) state.secondPass.erase(found);
                    }
                    if (!ordered) requireOpen(sourceTables, targetTables);
                }
                if (ordered) {
                    writeOrdered(state, table, *ordered, target, lines);
                    ordered.reset();
                    TrimWorkingSet(progress);
                    progress.tableDone();
                    progress.processEvents();
                    continue;
                }
                db::Query* rows = &sourceRows;
                if (read) {
                    rows = read->rows.get();
                } else {
                    setSourceRows(sourceRows, source, table);
                    sourceRows.open();
                }
                // The key columns are read here only where the table's answers are not known
                // yet; the row-by-row lookup needs them.
                std::optional<std::vector<bool>> known;
                if (read && read->exists) known = std::move(read->exists);
                if (!known) {
                    keyColumns.setConnection(&bancoA);
                    keyColumns.setSql({keyColumnsStatement(bancoA, table)});
                    keyColumns.open();
                }
                progress.rowsStart(static_cast<int>(rows->recordCount()));
                state.ExistCheckCount = 0;
                bool blockOpened = false;
                // Answers for the whole table up front, when the batched check can give them;
                // otherwise, and as the reference, one lookup per row.
                if (!known && state.mode == CheckMode::Batched && rows->recordCount() > 0) {
                    known = checkTableBatched(progress, table, keyColumns, *rows, target);
                }
                std::size_t index = 0;
                for (rows->first(); !rows->eof(); rows->next(), ++index) {
                    bool exists;
                    if (known) {
                        countExistCheck(state);
                        exists = (*known)[index];
                    } else {
                        exists = CheckExistRecord(state, table, keyColumns, *rows, targetLookup);
                    }
                    if (!exists) {
                        if (!blockOpened) {
                            lines.push_back(keysLine(table, "DISABLE"));
                            blockOpened = true;
                        }
                        lines.push_back(SaveRecord(table, *rows, target));
                    }
                    progress.rowDone();
                    progress.processEvents();
                }
                read.reset();
                TrimWorkingSet(progress);
                if (blockOpened) {
                    lines.push_back(keysLine(table, "ENABLE"));
                }
            }
            progress.tableDone();
            progress.processEvents();
        }
        return lines;
    } catch (const std::exception& error) {
        throw db::Error(db::wrapError("RegistroFaltando", error.what()));
    }
}

} // namespace compare
