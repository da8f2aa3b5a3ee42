#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "compare/Comparison.h"
#include "db/Connection.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

using testsupport::readFile;

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Rows of every keyed table of database, by table and then by the key values' text.
using Snapshot = std::map<std::string, std::map<std::string, testsupport::Row>>;

Snapshot snapshot(const testsupport::TestDatabase& database, const std::vector<std::string>& tables) {
    Snapshot result;
    for (const auto& table : tables) {
        std::string keys;
        for (const auto& row : database.rows("SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE "
                                             "CONSTRAINT_NAME = 'PRIMARY' AND TABLE_SCHEMA = '" + database.name() +
                                             "' AND TABLE_NAME = '" + table + "' ORDER BY ORDINAL_POSITION")) {
            keys += (keys.empty() ? "" : ", ") + ("`" + *row[0] + "`");
        }
        auto& rows = result[table];
        for (auto& row : database.rows("SELECT CONCAT_WS('|', " + keys + "), t.* FROM `" + table + "` t")) {
            const std::string key = *row.front();
            row.erase(row.begin());
            rows.emplace(key, std::move(row));
        }
    }
    return result;
}

// other's rows whose keys mine lacks, added to mine.
Snapshot merged(Snapshot mine, const Snapshot& other) {
    for (const auto& [table, rows] : other) {
        for (const auto& [key, row] : rows) mine[table].emplace(key, row);
    }
    return mine;
}

// Compares table by table and row by row, so a failure names the row that differs.
void expectSame(const Snapshot& actual, const Snapshot& expected, const std::string& side) {
    EXPECT_EQ(actual.size(), expected.size()) << side;
    for (const auto& [table, rows] : expected) {
        const auto found = actual.find(table);
        ASSERT_NE(found, actual.end()) << side << ": " << table;
        EXPECT_EQ(found->second.size(), rows.size()) << side << ": " << table;
        for (const auto& [key, row] : rows) {
            const auto other = found->second.find(key);
            if (other == found->second.end()) {
                ADD_FAILURE() << side << ": " << table << " lacks " << key;
            } else {
                EXPECT_EQ(other->second, row) << side << ": " << table << " row " << key;
            }
        }
    }
}

void applyWithClient(const fs::path& script, const std::string& database) {
    const auto& server = testsupport::server();
    // The scripts carry text in the connections' character set, utf8mb4: the client must
    // read them in it too.
    const std::string command = "mariadb --no-defaults --default-character-set=utf8mb4 -uroot -h127.0.0.1 -P" +
                                std::to_string(server.port) + " " +
                                database + " < '" + script.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The tool's comparison of a with b, both scripts written into dir (created here).
void writeScripts(const testsupport::TestDatabase& a, const testsupport::TestDatabase& b, const fs::path& dir) {
    db::Connection bancoA;
    db::Connection bancoB;
    testsupport::configure(bancoA, a.name());
    testsupport::configure(bancoB, b.name());
    compare::Progress progress;
    compare::GerarRegistros(bancoA, bancoB, progress, dir);
}

// The demo's two shop databases, compared by the tool, then each script applied with the
// mariadb client: afterwards each side holds its own rows plus exactly the other's missing
// rows, value for value.
TEST(RoundTrip, ScriptsAppliedWithTheClientCompleteBothDatabases) {
    testsupport::TestDatabase a{"rta"};
    testsupport::TestDatabase b{"rtb"};
    std::string sql = readFile(fs::path(CONFERENCIA_SOURCE_DIR) / "scripts" / "demo-data.sql");
    ASSERT_FALSE(sql.empty());
    replaceAll(sql, "bdlocal", a.name());
    replaceAll(sql, "bdonline", b.name());
    testsupport::adminExec(sql);

    // Keyed tables on both sides; sql_sync is never compared, and a table without a key
    // counts as present whenever the other side has rows.
    std::vector<std::string> tables;
    for (const auto& row : a.rows("SELECT TABLE_NAME FROM information_schema.TABLES t WHERE TABLE_SCHEMA = '" + a.name() +
                                  "' AND TABLE_NAME <> 'sql_sync' AND TABLE_NAME IN (SELECT TABLE_NAME FROM "
                                  "information_schema.TABLES WHERE TABLE_SCHEMA = '" + b.name() + "') AND EXISTS "
                                  "(SELECT 1 FROM information_schema.KEY_COLUMN_USAGE k WHERE k.TABLE_SCHEMA = "
                                  "t.TABLE_SCHEMA AND k.TABLE_NAME = t.TABLE_NAME AND k.CONSTRAINT_NAME = 'PRIMARY')")) {
        tables.push_back(*row[0]);
    }
    ASSERT_GE(tables.size(), 4u);
    const Snapshot beforeA = snapshot(a, tables);
    const Snapshot beforeB = snapshot(b, tables);
    ASSERT_NE(beforeA, beforeB);

    const testsupport::TempDir dir("conferencia-roundtrip");
    writeScripts(a, b, dir.path());
    applyWithClient(dir.path() / "ExecutarDestino.sql", b.name());
    applyWithClient(dir.path() / "ExecutarOrigem.sql", a.name());

    expectSame(snapshot(b, tables), merged(beforeB, beforeA), "destination");
    expectSame(snapshot(a, tables), merged(beforeA, beforeB), "origin");
}

// Numbers around 15 integer digits, where a literal is either the fixed text cut to 18
// digits or the exact text: each reaches the target as the very number the source holds,
// in a DOUBLE and in a DECIMAL column alike.
TEST(RoundTrip, NumbersReachTheTargetValueForValue) {
    testsupport::TestDatabase a{"rna"};
    testsupport::TestDatabase b{"rnb"};
    const std::vector<std::string> values = {
        "100000000000000.0625", "-100000000000000.0625", "100000000000000.03125",
        "123456789012345.671875", "181711937478297.0625", "465419252631257.4375",
        "-465419252631257.4375", "123456789012345.67", "100000000000000.9995",
        "-100000000000000.9995", "98765432109876.546875", "-98765432109876.546875",
        "1234567890123456.5", "-1234567890123456.5", "922337203685477.5", "-922337203685477.5",
        "922337203685477.5807", "-922337203685477.5807", "922337203685477.581", "0.1",
    };
    const std::string create = "CREATE TABLE numeros (id int PRIMARY KEY, d double, m decimal(30,4))";
    a.exec(create);
    b.exec(create);
    for (std::size_t i = 0; i < values.size(); ++i) {
        a.exec("INSERT INTO numeros VALUES (" + std::to_string(i) + ", " + values[i] + ", " + values[i] + ")");
    }

    const testsupport::TempDir dir("conferencia-numbers");
    writeScripts(a, b, dir.path());
    applyWithClient(dir.path() / "ExecutarDestino.sql", b.name());

    // Per source row: whether the target has it, and whether each column is the same number.
    const auto rows = a.rows("SELECT o.id, t.id IS NOT NULL, o.d <=> t.d, o.m <=> t.m, CONCAT_WS(' / ', t.d, t.m) "
                             "FROM numeros o LEFT JOIN `" + b.name() + "`.numeros t ON t.id = o.id ORDER BY o.id");
    ASSERT_EQ(rows.size(), values.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const testsupport::Row checks(rows[i].begin(), rows[i].begin() + 4);
        EXPECT_EQ(checks, (testsupport::Row{std::to_string(i), "1", "1", "1"}))
            << values[i] << " reached the target as " << rows[i][4].value_or("nothing");
    }
    EXPECT_EQ(b.rows("SELECT COUNT(*) FROM numeros"), (std::vector<testsupport::Row>{{std::to_string(values.size())}}));
}

} // namespace
