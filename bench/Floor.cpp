#include "bench/Floor.h"

#include <mysql.h>

#include <chrono>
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
    MYSQL_RES* result = mysql_use_result(handle);
    if (!result) throw std::runtime_error(client.failure(statement));
    ResultSize size;
    size.fields = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        ++size.rows;
        for (std::uint64_t i = 0; i < size.fields; ++i) {
            if (row[i]) size.bytes += lengths[i];
        }
    }
    const bool failed = mysql_errno(handle) != 0;
    mysql_free_result(result);
    if (failed) throw std::runtime_error(client.failure(statement));
    return size;
}

std::string keyList(Client& bancoA, const std::string& database, const std::string& table) {
    std::string list;
    for (const auto& row : bancoA.rows("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
                                       literal(database) + " AND TABLE_NAME = " + literal(table) +
                                       " AND COLUMN_KEY = 'PRI' ORDER BY ORDINAL_POSITION")) {
        if (!list.empty()) list += ", ";
        list += db::quoteName(row[0].value_or(""));
    }
    return list;
}

} // namespace

FloorRead readFloor(const ServerAddress& server, const Dataset& dataset) {
    const auto start = std::chrono::steady_clock::now();
    Client a(server, dataset.databaseA);
    Client b(server, dataset.databaseB);
    FloorRead floor;
    for (const auto& table : dataset.tables) {
        // Keys come from A's schema in both directions, as in the tool.
        const std::string keys = keyList(a, dataset.databaseA, table.name);
        const auto from = [&](const std::string& database) {
            return " FROM " + db::quoteName(database) + "." + db::quoteName(table.name);
        };
        floor.aToB.push_back({table.name, stream(a, "SELECT *" + from(dataset.databaseA)),
                              stream(b, "SELECT " + keys + from(dataset.databaseB))});
        floor.bToA.push_back({table.name, stream(b, "SELECT *" + from(dataset.databaseB)),
                              stream(a, "SELECT " + keys + from(dataset.databaseA))});
    }
    floor.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return floor;
}

} // namespace bench
