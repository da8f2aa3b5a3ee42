#include <malloc.h>

#include <exception>
#include <vector>

#include "compare/Literals.h"
#include "compare/Scan.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"

namespace compare {

void TrimWorkingSet(Progress& progress) {
    // A long run frees and reallocates large result buffers; give the pages back so the
    // resident size follows the current table, not the largest one so far.
#ifdef _WIN32
    _heapmin();
#else
    malloc_trim(0);
#endif
    progress.processEvents();
}

void countExistCheck(ScanState& state) {
    ++state.ExistCheckCount;
    if (state.ExistCheckCount % 10000 == 0) TrimWorkingSet(state.progress);
}

std::vector<std::string> lookupStatement(const std::string& table, db::Query& keyColumns,
                                         const db::Query& sourceRows, db::Connection& target) {
    std::vector<std::string> lines;
    lines.push_back("SELECT * FROM " + db::quoteName(target.database) + "." + db::quoteName(table));
    lines.push_back("WHERE (1=1)");
    for (keyColumns.first(); !keyColumns.eof(); keyColumns.next()) {
        const std::string column = keyColumns.fieldByName("COLUMN_NAME").text();
        const std::string value = sourceRows.fieldByName(column).plainText();
        lines.push_back("  AND " + db::quoteName(column) + " = " + quoteText(value, target));
    }
    return lines;
}

bool CheckExistRecord(ScanState& state, const std::string& table, db::Query& keyColumns,
                      const db::Query& sourceRows, db::Query& targetLookup) {
    try {
        countExistCheck(state);
        targetLookup.setSql(lookupStatement(table, keyColumns, sourceRows, *targetLookup.connection()));
        targetLookup.open();
        return targetLookup.recordCount() > 0;
    } catch (const std::exception& error) {
        throw db::Error(db::wrapError("CheckExistRecord", error.what()) + "\r" + table + "\r" +
                        targetLookup.statementText());
    }
}

} // namespace compare
