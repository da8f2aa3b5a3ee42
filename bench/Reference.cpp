/*
 * Works out in SQL, on the server itself, how many bytes of rows a comparison has to read from
 * each side. computeReference reads the columns and primary keys of A's tables, then has
 * measureSide join each table with its namesake, once from A's side and once from B's. The byte
 * counts are SQL expressions put together by fieldBytes and rowBytes, so only five totals per
 * table and side travel back.
 */
#include "bench/Reference.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Client.h"
#include "db/Connection.h"

namespace bench {

namespace {

struct Columns {
    std::vector<std::string> all;
    std::vector<std::string> key;
};

// The bytes of one field in a text-protocol row: its length-encoded length and its text,
// or the one byte that stands for NULL. LENGTH of a number or date is that of the text
// the server sends for it.
std::string fieldBytes(const std::string& column) {
    // A text of 3 bytes counts 4, one of 300 bytes counts 303. For NULL the LENGTH is NULL and so
    // is the whole sum, which IFNULL turns into 1.
    const std::string length = "LENGTH(" + column + ")";
    return "IFNULL(" + length + " + IF(" + length + " < 251, 1, IF(" + length + " < 65536, 3, IF(" + length +
           " < 16777216, 4, 9))), 1)";
}

// 4 bytes of packet header plus each column's field.
std::string rowBytes(const std::vector<std::string>& columns, const std::string& alias) {
    std::string sum = "4";
    for (const auto& column : columns) sum += " + " + fieldBytes(alias + "." + db::quoteName(column));
    return sum;
}

std::uint64_t number(const Row& row, std::size_t i) {
    // SUM over an empty table is NULL, which counts as 0 here.
    return row[i] ? std::stoull(*row[i]) : 0;
}

ServerBytes measureSide(Client& admin, const Dataset& dataset, const std::map<std::string, Columns>& schema,
                        const std::string& own, const std::string& other) {
    ServerBytes bytes;
    for (const auto& table : dataset.tables) {
        const auto found = schema.find(table.name);
        // Without a key the join below would have no condition and key.front() no element, so such
        // a table ends the whole measurement.
        if (found == schema.end() || found->second.key.empty()) {
            throw std::runtime_error("no primary key found for " + table.name);
        }
        const Columns& columns = found->second;
        std::string match;
        for (const auto& key : columns.key) {
            if (!match.empty()) match += " AND ";
            match += "y." + db::quoteName(key) + " = x." + db::quoteName(key);
        }
        // Columns of a primary key hold no NULL, so a NULL here means the LEFT JOIN found no
        // partner row; one column is enough to tell.
        const std::string lacking = "y." + db::quoteName(columns.key.front()) + " IS NULL";
        const auto from = [&](const std::string& database) {
            return db::quoteName(database) + "." + db::quoteName(table.name);
        };
        const auto result = admin.rows("SELECT COUNT(*), SUM(" + rowBytes(columns.key, "x") + "), SUM(" +
                                       rowBytes(columns.all, "x") + "), SUM(" + lacking + "), SUM(IF(" + lacking +
                                       ", " + rowBytes(columns.all, "x") + ", 0)) FROM " + from(own) +
                                       " x LEFT JOIN " + from(other) + " y ON " + match);
        // at(0) checks that a row came back, and the lines after it rely on that. The indexes
        // follow the order of the SELECT list.
        bytes.rows += number(result.at(0), 0);
        bytes.keyBytes += number(result[0], 1);
        bytes.fullBytes += number(result[0], 2);
        bytes.missingRows += number(result[0], 3);
        bytes.missingBytes += number(result[0], 4);
    }
    return bytes;
}

} // namespace

Reference computeReference(Client& admin, const Dataset& dataset) {
    std::map<std::string, Columns> schema;
    const std::string database = literal(dataset.databaseA);
    for (const auto& row : admin.rows("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS"
                                      " WHERE TABLE_SCHEMA = " + database + " ORDER BY TABLE_NAME, ORDINAL_POSITION")) {
        schema[row[0].value_or("")].all.push_back(row[1].value_or(""));
    }
    for (const auto& row : admin.rows("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.STATISTICS"
                                      " WHERE TABLE_SCHEMA = " + database + " AND INDEX_NAME = 'PRIMARY'"
                                      " ORDER BY TABLE_NAME, SEQ_IN_INDEX")) {
        // A table without a primary key gets nothing added here, so its key list stays empty and
        // measureSide throws.
        schema[row[0].value_or("")].key.push_back(row[1].value_or(""));
    }
    Reference reference;
    reference.a = measureSide(admin, dataset, schema, dataset.databaseA, dataset.databaseB);
    reference.b = measureSide(admin, dataset, schema, dataset.databaseB, dataset.databaseA);
    return reference;
}

} // namespace bench
