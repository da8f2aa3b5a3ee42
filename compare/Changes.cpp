#include "compare/Changes.h"

#include <exception>
#include <map>
#include <optional>
#include <set>

#include "compare/BatchedCheck.h"
#include "compare/Literals.h"
#include "compare/OrderedCheck.h"
#include "compare/Scan.h"
#include "compare/TimeZones.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"

namespace compare {

namespace {

// The columns of one table that the changed rows compare, and what they leave alone.
struct Shared {
    // Source field indexes of the columns both sides have and the server does not compute,
    // each with its name on the target's side.
    std::vector<std::pair<int, std::string>> columns;
    std::vector<std::string> onlySource;
    std::vector<std::string> onlyTarget;
};

// Column names are case-insensitive to the server, so they are matched that way.
Shared sharedColumns(const db::Query& sourceRows, db::Connection& target, const std::string& table) {
    std::map<std::string, std::string> targetNames;
    for (const auto& [name, type] : target.declaredTypes(target.database, table)) targetNames[db::lowered(name)] = name;
    Shared shared;
    std::set<std::string> seen;
    for (int i = 0; i < sourceRows.fieldCount(); ++i) {
        const db::Field field = sourceRows.field(i);
        const std::string folded = db::lowered(field.name());
        seen.insert(folded);
        const auto found = targetNames.find(folded);
        if (found == targetNames.end()) {
            shared.onlySource.push_back(field.name());
        } else if (!field.generated()) {
            shared.columns.emplace_back(i, found->second);
        }
    }
    for (const auto& [folded, name] : targetNames) {
        if (!seen.count(folded)) shared.onlyTarget.push_back(name);
    }
    return shared;
}

// The lookup of sourceRows' current row on target, with the existence check's conditions,
// reading what the source's read reads (the exact values of FLOAT columns too).
void setLookup(db::Query& lookup, const SourceRead& read, const std::vector<std::string>& keys,
               const db::Query& sourceRows, db::Connection& target) {
    std::vector<std::string> lines{read.statement, "WHERE (1=1)"};
    for (const auto& key : keys) {
        lines.push_back("  AND " + db::quoteName(key) + " = " + quoteText(sourceRows.fieldByName(key).text(), target));
    }
    lookup.setSql(std::move(lines));
    lookup.setExactValueColumns(read.exact);
}

bool sameValue(const db::Field& a, const db::Field& b) {
    return a.isNull() == b.isNull() && a.bytes() == b.bytes();
}

// The UPDATE that gives the target's row the source's values where they differ; nullopt
// where none does.
std::optional<std::string> updateLine(const std::string& table, const Shared& shared, const std::vector<std::string>& keys,
                                      const db::Query& sourceRows, const db::Query& targetRow, db::Connection& target) {
    std::string set;
    try {
        for (const auto& [index, targetName] : shared.columns) {
            const db::Field field = sourceRows.field(index);
            if (sameValue(field, targetRow.fieldByName(targetName))) continue;
            if (!set.empty()) set += ", ";
            set += db::quoteName(field.name()) + " = " + FormatFieldValue(field, target);
        }
    } catch (const std::exception& error) {
        throw db::Error(db::wrapError("SaveRecord", error.what()));
    }
    if (set.empty()) return std::nullopt;
    std::string where;
    for (const auto& key : keys) {
        where += (where.empty() ? "" : " AND ") + db::quoteName(key) + " = " +
                 quoteText(sourceRows.fieldByName(key).text(), target);
    }
    return "UPDATE " + db::quoteName(table) + " SET " + set + " WHERE " + where + ";";
}

} // namespace

ChangedPass RegistroAlterado(ScanState& state, db::Connection& bancoA, db::Connection& source,
                             db::Connection& target) {
    try {
        ChangedPass pass;
        const bool fromA = &source == &bancoA;
        const std::string here = fromA ? "na origem" : "no destino";
        const std::string there = fromA ? "no destino" : "na origem";
        db::Query sourceTables(&source);
        db::Query targetTables(&target);
        sourceTables.setSql({tablesStatement(source)});
        targetTables.setSql({tablesStatement(target)});
        sourceTables.open();
        targetTables.open();
        const bool utc = alignTimeZones(source, target);
        pass.lines = {"SET @exec_trigger = 1;", "SET unique_checks = 0;", "SET foreign_key_checks = 0;"};
        if (utc) pass.lines.insert(pass.lines.end(), std::begin(kUtcScriptStart), std::end(kUtcScriptStart));

        Progress& progress = state.progress;
        progress.tablesStart(static_cast<int>(sourceTables.recordCount()));
        db::Query keyColumns(&bancoA);
        db::Query sourceRows(&source);
        db::Query lookup(&target);
        for (sourceTables.first(); !sourceTables.eof(); sourceTables.next()) {
            const std::string table = sourceTables.fieldByName("TABLE_NAME").text();
            if (!targetTables.locate("TABLE_NAME", table) || table == "sql_sync") {
                progress.tableDone();
                progress.processEvents();
                continue;
            }
            std::uint64_t& updates = pass.counts.emplace_back(table, 0).second;
            keyColumns.setSql({keyColumnsStatement(bancoA, table)});
            keyColumns.open();
            std::vector<std::string> keys;
            for (keyColumns.first(); !keyColumns.eof(); keyColumns.next()) {
                keys.push_back(keyColumns.fieldByName("COLUMN_NAME").text());
            }
            if (keys.empty()) {
                if (fromA) pass.leftOut.push_back({table, "sem chave"});
                progress.tableDone();
                progress.processEvents();
                continue;
            }
            setSourceRows(sourceRows, source, table);
            sourceRows.open();
            const Shared shared = sharedColumns(sourceRows, target, table);
            // Each column once: the pass from A names what either side lacks.
            if (fromA) {
                for (const auto& column : shared.onlySource) pass.leftOut.push_back({table, "coluna " + column + " só " + here});
                for (const auto& column : shared.onlyTarget) pass.leftOut.push_back({table, "coluna " + column + " só " + there});
            }
            const SourceRead targetRead = sourceRead(target, table);
            // Each source row's match: the target row's key texts, and its UPDATE if any. A
            // target row that two source rows find would be updated twice, to different
            // values: like a key that finds two target rows, it is left alone.
            std::vector<std::pair<std::string, std::optional<std::string>>> matches;
            std::map<std::string, int> found;
            bool repeatedThere = false;
            progress.rowsStart(static_cast<int>(sourceRows.recordCount()));
            state.ExistCheckCount = 0;
            for (sourceRows.first(); !sourceRows.eof(); sourceRows.next()) {
                countExistCheck(state);
                try {
                    setLookup(lookup, targetRead, keys, sourceRows, target);
                    lookup.open();
                } catch (const std::exception& error) {
                    throw db::Error(db::wrapError("CheckExistRecord", error.what()) + "\r" + table + "\r" +
                                    lookup.statementText());
                }
                if (lookup.recordCount() > 1) {
                    repeatedThere = true;
                } else if (lookup.recordCount() == 1) {
                    lookup.first();
                    std::string targetKey;
                    for (const auto& key : keys) appendKeyPart(targetKey, lookup.fieldByName(key).bytes());
                    ++found[targetKey];
                    matches.emplace_back(std::move(targetKey), updateLine(table, shared, keys, sourceRows, lookup, target));
                }
                progress.rowDone();
                progress.processEvents();
            }
            bool repeatedHere = false;
            for (auto& [targetKey, line] : matches) {
                if (found[targetKey] > 1) {
                    repeatedHere = true;
                } else if (line) {
                    pass.lines.push_back(std::move(*line));
                    ++updates;
                }
            }
            if (repeatedThere) pass.leftOut.push_back({table, "chave repetida " + there});
            if (repeatedHere) pass.leftOut.push_back({table, "chave repetida " + here});
            TrimWorkingSet(progress);
            progress.tableDone();
            progress.processEvents();
        }
        if (utc) pass.lines.push_back(kUtcScriptEnd);
        return pass;
    } catch (const std::exception& error) {
        throw db::Error(db::wrapError("RegistroFaltando", error.what()));
    }
}

} // namespace compare
