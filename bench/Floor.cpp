/*
 * Times a bare read of both databases. For each table of the dataset it streams whole rows from
 * the source and only the key columns from the target, then does the same the other way round,
 * recording the rows, fields and bytes that arrived. The key column lists come first, from one
 * statement, and each result is read to its end before the next statement starts. A failure
 * throws, so a FloorRead that is returned covers every table.
 */
#include "bench/Floor.h"

#include <mysql.h>

#include <chrono>
#include <map>
#include <stdexcept>

#include "bench/Client.h"
#include "db/Connection.h"

namespace bench {

namespace {

// Streams one statement's rows without keeping them, counting what arrived.
ResultSize stream(Client& client, const std::string& statement) {
    MYSQL* handle = client.handle();
    if (mysql_real_query(handle, statement.data(), statement.size()) != 0) {
        throw std::runtime_error(client.failure(statement));
    }
    // Rows stay on the connection until fetched, so memory does not grow with the table. In return
    // the connection takes no other statement until the result is read out and freed.
    MYSQL_RES* result = mysql_use_result(handle);
    if (!result) throw std::runtime_error(client.failure(statement));
    ResultSize size;
    size.fields = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        ++size.rows;
        for (std::uint64_t i = 0; i < size.fields; ++i) {
            // A NULL field counts in fields but adds no bytes.
            if (row[i]) size.bytes += lengths[i];
        }
    }
    // A null row means either the end or a broken read, and only the error number tells them
    // apart. It is read before the result is freed, and the result is freed before the throw
    // because nothing else owns it.
    const bool failed = mysql_errno(handle) != 0;
    mysql_free_result(result);
    if (failed) throw std::runtime_error(client.failure(statement));
    return size;
}

// Every table's primary-key columns, in key order, from one statement.
std::map<std::string, std::string> keyLists(Client& client, const std::string& database) {
    std::map<std::string, std::string> lists;
    for (const auto& row : client.rows("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.STATISTICS"
                                       " WHERE TABLE_SCHEMA = " + literal(database) + " AND INDEX_NAME = 'PRIMARY'"
                                       " ORDER BY TABLE_NAME, SEQ_IN_INDEX")) {
        // Rows arrive in key order, so a key over x and y grows from x to x, y. A table without a
        // primary key gets no entry, which readFloor reports as an error.
        std::string& list = lists[row[0].value_or("")];
        if (!list.empty()) list += ", ";
        list += db::quoteName(row[1].value_or(""));
    }
    return lists;
}

} // namespace

FloorRead readFloor(const ServerAddress& serverA, const ServerAddress& serverB, const Dataset& dataset) {
    const auto start = std::chrono::steady_clock::now();
    Client a(serverA, dataset.databaseA);
    Client b(serverB, dataset.databaseB);
    FloorRead floor;
    // Keys come from A's schema in both directions, as in the tool.
    const auto keyList = keyLists(a, dataset.databaseA);
    for (const auto& table : dataset.tables) {
        const auto found = keyList.find(table.name);
        if (found == keyList.end()) throw std::runtime_error("no primary key found for " + table.name);
        const std::string& keys = found->second;
        const auto from = [&](const std::string& database) {
            return " FROM " + db::quoteName(database) + "." + db::quoteName(table.name);
        };
        // Braces evaluate left to right, so the source is read to its end before the target keys
        // are asked for.
        floor.aToB.push_back({table.name, stream(a, "SELECT *" + from(dataset.databaseA)),
                              stream(b, "SELECT " + keys + from(dataset.databaseB))});
        floor.bToA.push_back({table.name, stream(b, "SELECT *" + from(dataset.databaseB)),
                              stream(a, "SELECT " + keys + from(dataset.databaseA))});
    }
    floor.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return floor;
}

} // namespace bench
