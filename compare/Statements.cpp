#include <exception>

#include "compare/Literals.h"
#include "compare/Scan.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"

namespace compare {

std::string SaveRecord(const std::string& table, const db::Query& sourceRows, db::Connection& target,
                       bool binarios) {
    try {
        std::string columns;
        std::string values;
        const int count = sourceRows.fieldCount();
        for (int i = 0; i < count; ++i) {
            const db::Field field = sourceRows.field(i);
            if (i > 0) {
                columns += ", ";
                values += ", ";
            }
            columns += db::quoteName(field.name());
            // The server computes a generated column's value, and refuses (MySQL) or drops
            // with a warning (MariaDB) any other than DEFAULT.
            values += field.generated() ? "DEFAULT" : FormatFieldValue(field, target, binarios);
        }
        std::string line = "INSERT IGNORE INTO " + db::quoteName(table) + "(" + columns + ") VALUES (" + values + ");";
        // The stock table carries a running quantity: the INSERT IGNORE keeps an existing
        // row untouched, so the stock is set explicitly in the same line.
        if (table == "produtos_estoque") {
            line += "\rUPDATE `produtos_estoque` SET `estoque` = " +
                    FormatFieldValue(sourceRows.fieldByName("estoque"), target) + " WHERE `idProduto` = " +
                    FormatFieldValue(sourceRows.fieldByName("idProduto"), target) + ";";
        }
        return line;
    } catch (const std::exception& error) {
        throw db::Error(db::wrapError("SaveRecord", error.what()));
    }
}

} // namespace compare
