#include "compare/Scan.h"

#include <exception>
#include <optional>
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

// The source's rows of table. A FLOAT travels as text with six significant digits only, so
// tables that have one also read each FLOAT's exact value, as a double, after the row.
void openSourceRows(db::Query& sourceRows, db::Connection& source, const std::string& table) {
    std::vector<std::string> exact;
    std::string casts;
    for (const auto& [column, type] : source.declaredTypes(source.database, table)) {
        if (db::storageOfDeclaredType(type) != db::Storage::Single) continue;
        casts += ", CAST(" + db::quoteName(column) + " AS DOUBLE)";
        exact.push_back(column);
    }
    const std::string from = db::quoteName(source.database) + "." + db::quoteName(table);
    if (exact.empty()) {
        sourceRows.setSql({"SELECT * FROM " + from});
    } else {
        sourceRows.setSql({"SELECT *" + casts + " FROM " + from});
    }
    sourceRows.setExactValueColumns(std::move(exact));
    sourceRows.open();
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
        for (sourceTables.first(); !sourceTables.eof(); sourceTables.next()) {
            const std::string table = sourceTables.fieldByName("TABLE_NAME").text();
            if (targetTables.locate("TABLE_NAME", table) && table != "sql_sync") {
                openSourceRows(sourceRows, source, table);
                keyColumns.setConnection(&bancoA);
                keyColumns.setSql({keyColumnsStatement(bancoA, table)});
                keyColumns.open();
                progress.rowsStart(static_cast<int>(sourceRows.recordCount()));
                state.ExistCheckCount = 0;
                bool blockOpened = false;
                // Answers for the whole table up front, when the batched check can give them;
                // otherwise, and as the reference, one lookup per row.
                std::optional<std::vector<bool>> known;
                if (state.mode == CheckMode::Batched && sourceRows.recordCount() > 0) {
                    known = checkTableBatched(progress, table, keyColumns, sourceRows, target);
                }
                std::size_t index = 0;
                for (sourceRows.first(); !sourceRows.eof(); sourceRows.next(), ++index) {
                    bool exists;
                    if (known) {
                        countExistCheck(state);
                        exists = (*known)[index];
                    } else {
                        exists = CheckExistRecord(state, table, keyColumns, sourceRows, targetLookup);
                    }
                    if (!exists) {
                        if (!blockOpened) {
                            lines.push_back("/*!40000 ALTER TABLE " + db::quoteName(table) + " DISABLE KEYS */;");
                            blockOpened = true;
                        }
                        lines.push_back(SaveRecord(table, sourceRows, target));
                    }
                    progress.rowDone();
                    progress.processEvents();
                }
                TrimWorkingSet(progress);
                if (blockOpened) {
                    lines.push_back("/*!40000 ALTER TABLE " + db::quoteName(table) + " ENABLE KEYS */;");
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
