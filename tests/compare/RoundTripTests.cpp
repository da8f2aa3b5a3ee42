#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "compare/Comparison.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "support/Faults.h"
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
        // A FLOAT's text has six digits: its exact value too.
        std::string exact;
        for (const auto& row : database.rows("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE DATA_TYPE = "
                                             "'float' AND TABLE_SCHEMA = '" + database.name() + "' AND TABLE_NAME = '" +
                                             table + "' ORDER BY ORDINAL_POSITION")) {
            exact += ", t.`" + *row[0] + "` + 0e0";
        }
        auto& rows = result[table];
        for (auto& row : database.rows("SELECT CONCAT_WS('|', " + keys + "), t.*" + exact + " FROM `" + table + "` t")) {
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

// Applies script to database with the mariadb client, showing warnings; returns what the
// client printed (nothing when every statement went through without a note), except the
// note InnoDB gives every script's DISABLE KEYS and ENABLE KEYS lines (1031: the engine has
// no such option), which changes nothing.
std::string applyShowingWarnings(const fs::path& script, const std::string& database) {
    const auto& server = testsupport::server();
    const std::string command = "mariadb --no-defaults --default-character-set=utf8mb4 --show-warnings -uroot "
                                "-h127.0.0.1 -P" + std::to_string(server.port) + " " + database + " < '" +
                                script.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "cannot run " + command;
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    const int status = ::pclose(pipe);
    if (status != 0) output += "\nexit status " + std::to_string(status);
    std::string kept;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, end - at);
        if (line.rfind("Note (Code 1031): Storage engine InnoDB of the table ", 0) != 0 ||
            !line.ends_with("` doesn't have this option")) {
            kept += line + "\n";
        }
        at = end + 1;
    }
    return kept;
}

// The tool's comparison of a with b, both scripts written into dir (created here); with
// alterados, AlteradosDestino.sql and AlteradosOrigem.sql too, and what it told of them.
compare::Alterados writeScripts(const testsupport::TestDatabase& a, const testsupport::TestDatabase& b,
                                const fs::path& dir, bool alterados = false) {
    db::Connection bancoA;
    db::Connection bancoB;
    testsupport::configure(bancoA, a.name());
    testsupport::configure(bancoB, b.name());
    compare::Progress progress;
    compare::Alterados changes;
    compare::GerarRegistros(bancoA, bancoB, progress, dir, compare::CheckMode::Batched, alterados ? &changes : nullptr);
    return changes;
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

// Tables with generated columns (virtual and stored) and invisible ones (a key among
// them), rows missing both ways: both scripts go through the client without an error or a
// warning, and afterwards both sides hold the same rows, every column alike, the invisible
// and the computed ones too.
TEST(RoundTrip, GeneratedAndInvisibleColumnsArriveWhole) {
    testsupport::TestDatabase a{"rga"};
    testsupport::TestDatabase b{"rgb"};
    for (const auto* side : {&a, &b}) {
        side->exec("CREATE TABLE calc (id int PRIMARY KEY, preco decimal(10,2), qtd int, total decimal(12,2) AS "
                   "(preco * qtd) VIRTUAL, rotulo varchar(40) AS (CONCAT('item ', id)) STORED, nota varchar(20) "
                   "INVISIBLE DEFAULT 'padrão', dobro int AS (qtd * 2) VIRTUAL INVISIBLE, medida float INVISIBLE, "
                   "quando timestamp(3) NULL INVISIBLE)");
        side->exec("CREATE TABLE oculta (codigo int NOT NULL AUTO_INCREMENT INVISIBLE PRIMARY KEY, nome varchar(10), "
                   "tamanho int AS (CHAR_LENGTH(nome)) PERSISTENT)");
    }
    a.exec("INSERT INTO calc (id, preco, qtd, nota, medida, quando) VALUES (1, 2.50, 3, 'um', 1.2345678, "
           "'2024-02-29 23:59:59.125'), (3, 1, 1, NULL, NULL, NULL), (4, 9.99, 2, 'só em A', 3.40282e38, NULL)");
    b.exec("INSERT INTO calc (id, preco, qtd, nota, medida, quando) VALUES (2, 0.10, 7, 'dois', -0.5, "
           "'2001-01-01 00:00:01'), (3, 1, 1, NULL, NULL, NULL)");
    a.exec("INSERT INTO oculta (codigo, nome) VALUES (7, 'sete'), (9, 'nove')");
    b.exec("INSERT INTO oculta (codigo, nome) VALUES (8, 'oito')");

    const testsupport::TempDir dir("conferencia-generated");
    writeScripts(a, b, dir.path());
    EXPECT_EQ(applyShowingWarnings(dir.path() / "ExecutarDestino.sql", b.name()), "");
    EXPECT_EQ(applyShowingWarnings(dir.path() / "ExecutarOrigem.sql", a.name()), "");

    const std::string calc = "SELECT id, preco, qtd, total, rotulo, nota, dobro, medida + 0e0, quando FROM calc ORDER BY id";
    const std::string oculta = "SELECT codigo, nome, tamanho FROM oculta ORDER BY codigo";
    EXPECT_EQ(b.rows(calc), a.rows(calc));
    EXPECT_EQ(b.rows(oculta), a.rows(oculta));
    EXPECT_EQ(a.rows("SELECT COUNT(*) FROM calc"), (std::vector<testsupport::Row>{{"4"}}));
    EXPECT_EQ(a.rows("SELECT COUNT(*) FROM oculta"), (std::vector<testsupport::Row>{{"3"}}));
}

// Rows missing both ways and rows both sides hold with other values, of every kind a script
// carries: applying ExecutarDestino.sql and then AlteradosDestino.sql to B leaves it holding
// A's rows, every column as A has it, besides the rows only B had; the same the other way.
TEST(RoundTrip, ChangedRowsAppliedWithTheMissingOnesMakeEachSideTheOther) {
    testsupport::TestDatabase a{"rca"};
    testsupport::TestDatabase b{"rcb"};
    for (const auto* side : {&a, &b}) {
        side->exec("CREATE TABLE tipos (id int PRIMARY KEY, nome varchar(30) COLLATE utf8mb4_general_ci, "
                   "codigo char(8) COLLATE utf8mb4_general_ci, nota text, preco decimal(10,2), inteiro decimal(12,0), "
                   "peso float, medida double, pequeno tinyint(1), medio mediumint unsigned, grande bigint unsigned, "
                   "ano year, dia date, hora time(3), quando datetime(6), instante timestamp NULL, "
                   "cor enum('azul','verde','roxo'), marcas set('a','b','c'))");
        side->exec("CREATE TABLE codigos (codigo varchar(12) COLLATE utf8mb4_general_ci PRIMARY KEY, descricao "
                   "varchar(40), ativo tinyint)");
        // Numbers no side lets be NULL: the figures take their texts bare.
        side->exec("CREATE TABLE itens (pedido int, linha smallint, produto varchar(12), qtd decimal(12,3) NOT NULL, "
                   "peso float NOT NULL, PRIMARY KEY (pedido, linha))");
        // Too large for a group, keyed by an integer: where its ranges' figures are asked, the
        // first level is asked by whole rows for both checks.
        side->exec("CREATE TABLE pedidos (id int PRIMARY KEY, cliente int NOT NULL, total decimal(12,2), obs varchar(40))");
        side->exec("INSERT INTO pedidos SELECT seq, seq % 97, seq / 100, IF(seq % 5 = 0, NULL, CONCAT('obs ', seq)) "
                   "FROM seq_1_to_8000");
    }
    a.exec("DELETE FROM pedidos WHERE id IN (10, 4000)");
    a.exec("UPDATE pedidos SET total = total + 1 WHERE id IN (77, 5555)");
    b.exec("DELETE FROM pedidos WHERE id = 7000");
    b.exec("INSERT INTO pedidos VALUES (8001, 1, 1, 'só em B')");
    b.exec("UPDATE pedidos SET obs = IF(obs IS NULL, 'agora tem', NULL) WHERE id IN (123, 6000)");
    for (const auto* side : {&a, &b}) side->exec("ANALYZE TABLE pedidos");
    const std::string same = "(1, 'igual', 'C1', 'texto', 1.00, 7, 1.5, 2.25, 1, 9, 10, 2001, '2001-01-01', "
                             "'01:02:03.004', '2001-01-01 01:02:03.000004', '2001-01-01 01:02:03', 'azul', 'a,b')";
    a.exec("INSERT INTO tipos VALUES " + same + ", "
           "(2, 'Maria', 'abc', NULL, 12.90, 1234567890, 1.2345678, 0.1, 0, 0, 18446744073709551615, 1999, '2024-02-29', "
           "'-838:59:59.000', '2024-02-29 23:59:59.999999', '2038-01-19 03:14:07', 'verde', ''), "
           "(3, NULL, NULL, '', -0.01, -5, -0.5, -1e-300, NULL, 16777215, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
           "(4, 'aspas '' e \\\\ barra', 'x', 'linha\\r\\nnova', 0, 0, 3.40282e38, 1.7976931348623157e308, 1, 1, 1, "
           "2155, '9999-12-31', '838:59:59', '1000-01-01 00:00:00', '1970-01-01 00:00:01', 'roxo', 'c'), "
           "(5, 'só em A', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    b.exec("INSERT INTO tipos VALUES " + same + ", "
           "(2, 'MARIA', 'ABC', 'agora tem', 12.91, 1234567891, 1.2345679, 0.30000000000000004, 1, 1, 18446744073709551614, "
           "2000, '2024-03-01', '-838:59:58.999', '2024-02-29 23:59:59.999998', '2038-01-19 03:14:06', 'azul', 'a'), "
           "(3, '', '', NULL, 0.01, 5, 0.0, 1e-300, 0, 16777214, 1, 1901, '0000-00-00', '00:00:00', '0000-00-00 00:00:00', "
           "NULL, 'azul', 'a,b,c'), "
           "(4, 'aspas '' e \\\\ barra', 'x', 'linha\\nnova', 0, 0, 3.40282e38, 1.7976931348623157e308, 1, 1, 1, "
           "2155, '9999-12-31', '838:59:59', '1000-01-01 00:00:00', '1970-01-01 00:00:02', 'roxo', 'c'), "
           "(6, 'só em B', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    a.exec("INSERT INTO codigos VALUES ('P-1', 'Café', 1), ('P-2', 'chá', 0), ('P-3', 'só em A', 1), ('P-4', 'igual', 1)");
    b.exec("INSERT INTO codigos VALUES ('P-1', 'Café ', 1), ('P-2', 'CHÁ', NULL), ('P-5', 'só em B', 1), ('P-4', 'igual', 1)");
    a.exec("INSERT INTO itens VALUES (1, 1, 'P-1', 2.000, 0.5), (1, 2, 'P-2', 1.500, 1.25), (1, 3, 'P-3', 1, 2), "
           "(2, 1, 'P-3', 1, 0)");
    b.exec("INSERT INTO itens VALUES (1, 1, 'P-1', 2.001, 0.5), (1, 2, 'P-2', 1.500, 1.2500001), (1, 3, 'P-3', 1, 2), "
           "(3, 1, 'P-5', 1, 0)");
    const std::vector<std::string> tables = {"tipos", "codigos", "itens", "pedidos"};
    const Snapshot beforeA = snapshot(a, tables);
    const Snapshot beforeB = snapshot(b, tables);

    const testsupport::TempDir dir("conferencia-changed");
    const compare::Alterados alterados = writeScripts(a, b, dir.path(), true);
    const std::vector<std::pair<std::string, std::uint64_t>> counts = {
        {"tipos", 3}, {"codigos", 2}, {"itens", 2}, {"pedidos", 4}};
    EXPECT_EQ(alterados.destino, counts);
    EXPECT_EQ(alterados.origem, counts);
    EXPECT_EQ(alterados.leftOut, std::vector<compare::LeftOut>());
    for (const auto& [script, database] : {std::pair{"ExecutarDestino.sql", b.name()}, {"AlteradosDestino.sql", b.name()},
                                           {"ExecutarOrigem.sql", a.name()}, {"AlteradosOrigem.sql", a.name()}}) {
        SCOPED_TRACE(script);
        EXPECT_EQ(applyShowingWarnings(dir.path() / script, database), "");
    }
    expectSame(snapshot(b, tables), merged(beforeA, beforeB), "destination");
    expectSame(snapshot(a, tables), merged(beforeB, beforeA), "origin");
}

// A column one side computes and the other stores is neither compared nor set, and named;
// the largest and smallest singles travel in INSERT and UPDATE lines alike. Every script
// applies without an error or a warning, and afterwards both sides hold the same values in
// every compared column.
TEST(RoundTrip, ColumnsGeneratedOnOneSideAndTheFloatExtremes) {
    testsupport::TestDatabase a{"rga"};
    testsupport::TestDatabase b{"rgb"};
    const std::string stored = "total decimal(12,2)";
    const std::string computed = "total decimal(12,2) AS (qtd * preco) STORED";
    a.exec("CREATE TABLE contas (id int PRIMARY KEY, qtd int, preco decimal(10,2), " + stored + ")");
    b.exec("CREATE TABLE contas (id int PRIMARY KEY, qtd int, preco decimal(10,2), " + computed + ")");
    a.exec("CREATE TABLE recontas (id int PRIMARY KEY, qtd int, preco decimal(10,2), " + computed + ")");
    b.exec("CREATE TABLE recontas (id int PRIMARY KEY, qtd int, preco decimal(10,2), " + stored + ")");
    for (const auto* side : {&a, &b}) side->exec("CREATE TABLE extremos (id int PRIMARY KEY, f float, g float NOT NULL)");
    // Stored totals that are not qtd * preco: set on the computing side, they would be lost.
    a.exec("INSERT INTO contas VALUES (1, 2, 1.50, 99), (2, 3, 2.00, 6.00), (3, 1, 1.00, 0)");
    b.exec("INSERT INTO contas (id, qtd, preco) VALUES (1, 2, 1.50), (2, 4, 2.00), (3, 1, 1.00)");
    a.exec("INSERT INTO recontas (id, qtd, preco) VALUES (1, 2, 1.50), (2, 3, 2.00), (3, 1, 1.00)");
    b.exec("INSERT INTO recontas VALUES (1, 2, 1.50, 0), (2, 3, 2.50, 7.50), (3, 1, 1.00, 5)");
    const std::string largest = "3.4028234663852886e38", belowLargest = "3.4028232635611926e38";
    const std::string smallest = "1.401298464324817e-45", largestSubnormal = "1.1754942106924411e-38";
    a.exec("INSERT INTO extremos VALUES (1, " + largest + ", -" + largest + "), (2, " + smallest + ", -" + smallest +
           "), (3, " + belowLargest + ", " + largestSubnormal + "), (4, -" + largest + ", " + smallest + ")");
    b.exec("INSERT INTO extremos VALUES (1, 0, 0), (2, -" + smallest + ", " + smallest + "), (3, 1, -" +
           largestSubnormal + "), (5, " + largest + ", -" + belowLargest + ")");
    // What both sides are compared by: every column but the one a side computes, each FLOAT
    // by its exact value.
    const auto compared = [](const testsupport::TestDatabase& side) {
        return std::vector{side.rows("SELECT id, qtd, preco FROM contas ORDER BY id"),
                           side.rows("SELECT id, qtd, preco FROM recontas ORDER BY id"),
                           side.rows("SELECT id, f + 0e0, g + 0e0 FROM extremos ORDER BY id")};
    };
    const auto beforeA = compared(a);
    const auto beforeB = compared(b);

    const testsupport::TempDir dir("conferencia-generated");
    const compare::Alterados alterados = writeScripts(a, b, dir.path(), true);
    const std::vector<std::pair<std::string, std::uint64_t>> counts = {{"contas", 1}, {"extremos", 3}, {"recontas", 1}};
    EXPECT_EQ(alterados.destino, counts);
    EXPECT_EQ(alterados.origem, counts);
    EXPECT_EQ(alterados.leftOut, (std::vector<compare::LeftOut>{{"contas", "coluna total gerada no destino"},
                                                                {"recontas", "coluna total gerada na origem"}}));
    // B made like A, then A made like B: each side ends as the other was.
    for (const auto& [script, database] : {std::pair{"ExecutarDestino.sql", b.name()}, {"AlteradosDestino.sql", b.name()}}) {
        SCOPED_TRACE(script);
        EXPECT_EQ(applyShowingWarnings(dir.path() / script, database), "");
    }
    EXPECT_EQ(compared(b)[0], beforeA[0]);
    EXPECT_EQ(compared(b)[1], beforeA[1]);
    for (const auto& [script, database] : {std::pair{"ExecutarOrigem.sql", a.name()}, {"AlteradosOrigem.sql", a.name()}}) {
        SCOPED_TRACE(script);
        EXPECT_EQ(applyShowingWarnings(dir.path() / script, database), "");
    }
    EXPECT_EQ(compared(a)[0], beforeB[0]);
    EXPECT_EQ(compared(a)[1], beforeB[1]);
    // The FLOAT rows: each side holds the other's rows, and its own row the other lacked.
    const auto with = [](std::vector<testsupport::Row> rows, const std::vector<testsupport::Row>& more, const char* id) {
        for (const auto& row : more) {
            if (*row[0] == id) rows.push_back(row);
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    EXPECT_EQ(compared(b)[2], with(beforeA[2], beforeB[2], "5"));
    EXPECT_EQ(compared(a)[2], with(beforeB[2], beforeA[2], "4"));
    // The side that stores the total keeps its own.
    EXPECT_EQ(a.rows("SELECT total FROM contas ORDER BY id"),
              (std::vector<testsupport::Row>{{"99.00"}, {"6.00"}, {"0.00"}}));
    EXPECT_EQ(b.rows("SELECT total FROM recontas ORDER BY id"),
              (std::vector<testsupport::Row>{{"0.00"}, {"7.50"}, {"5.00"}}));
}

// Tables whose servers keep their rows out of key order (MyISAM, Aria, partitions): their
// changed rows are found by the figures of key ranges as in any other table, a few
// statements instead of one per row, and still listed in each side's scan order, as the
// row-by-row way lists them.
TEST(RoundTrip, ChangedRowsOfTablesKeptOutOfKeyOrder) {
    testsupport::TestDatabase a{"roa"};
    testsupport::TestDatabase b{"rob"};
    const char* const engines[] = {"ENGINE=MyISAM", "ENGINE=Aria", "ENGINE=InnoDB PARTITION BY KEY() PARTITIONS 3"};
    std::vector<std::string> tables;
    for (const char* engine : engines) {
        const std::string table = "t" + std::to_string(tables.size());
        tables.push_back(table);
        for (const auto* side : {&a, &b}) {
            side->exec("CREATE TABLE " + table + " (id int PRIMARY KEY, nome varchar(20), preco decimal(8,2)) " + engine);
            side->exec("INSERT INTO " + table + " SELECT seq, CONCAT('p', seq), seq / 4 FROM seq_1_to_3000");
        }
        // Rows deleted and inserted again land in the holes, the last made first: on MyISAM
        // and Aria the key 1 now comes last, 2900 second.
        for (const char* id : {"2900", "1", "2"}) a.exec("DELETE FROM " + table + " WHERE id = " + id);
        a.exec("INSERT INTO " + table + " VALUES (2900, 'p2900', 1), (2, 'p2', 9), (1, 'p1', 9)");
        b.exec("DELETE FROM " + table + " WHERE id IN (5, 2990)");
        b.exec("INSERT INTO " + table + " VALUES (2990, 'p2990', 9), (5, 'mudou', 1.25)");
        b.exec("UPDATE " + table + " SET nome = 'outro' WHERE id IN (700, 1500)");
    }
    for (const auto* side : {&a, &b}) side->exec("ANALYZE TABLE t0, t1, t2");

    struct Run {
        std::map<std::string, std::string> files;
        std::uint64_t statementsA = 0, statementsB = 0;
    };
    const auto run = [&](compare::CheckMode mode) {
        db::Connection bancoA;
        db::Connection bancoB;
        testsupport::configure(bancoA, a.name());
        testsupport::configure(bancoB, b.name());
        const testsupport::TempDir dir("conferencia-order");
        compare::Progress progress;
        compare::Alterados changes;
        compare::GerarRegistros(bancoA, bancoB, progress, dir.path(), mode, &changes);
        Run result{{}, bancoA.statementCount(), bancoB.statementCount()};
        for (const char* file : {"ExecutarDestino.sql", "ExecutarOrigem.sql", "AlteradosDestino.sql", "AlteradosOrigem.sql"}) {
            result.files[file] = readFile(dir.path() / file);
        }
        auto counts = changes.destino;
        std::sort(counts.begin(), counts.end());
        EXPECT_EQ(counts, (std::vector<std::pair<std::string, std::uint64_t>>{{"t0", 7}, {"t1", 7}, {"t2", 7}}));
        return result;
    };
    const Run perRow = run(compare::CheckMode::PerRow);
    const Run batched = run(compare::CheckMode::Batched);
    EXPECT_EQ(batched.files, perRow.files);
    // The row-by-row way asks once per row of each side; the figures, a few dozen times.
    EXPECT_GT(perRow.statementsB, 9000u);
    EXPECT_LT(batched.statementsA, 100u);
    EXPECT_LT(batched.statementsB, 100u);
    // The MyISAM table's lines in A's scan order, which is not its key order.
    const std::string& lines = batched.files.at("AlteradosDestino.sql");
    std::vector<std::string> ids;
    for (std::size_t at = lines.find("UPDATE `t0`"); at != std::string::npos; at = lines.find("UPDATE `t0`", at + 1)) {
        const std::size_t id = lines.find("WHERE `id` = '", at) + 14;
        ids.push_back(lines.substr(id, lines.find('\'', id) - id));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "2900", "5", "700", "1500", "1", "2990"})) << lines;
}

// count bytes of a picture's kind: no pattern a literal could get away with (drawn from start, so a
// failure repeats), as a hexadecimal literal.
std::string pictureLiteral(std::size_t count, unsigned start) {
    std::string bytes;
    std::uint32_t state = start * 2654435761u + 1;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes += static_cast<char>(state >> 24);
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// Every byte value once, in order (or reversed).
std::string everyByteLiteral(bool reversed) {
    std::string text = "0x";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
        const int byte = reversed ? 255 - i : i;
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// Values of every kind a script line carries only with the binary choice: pictures of
// several hundred KB, empty and NULL values, every byte value, bit(1) and bit(13), POINT and
// POLYGON, enum('Y','N'); rows missing both ways and changed, in a small table and in one
// large enough to be compared by the figures of its key ranges. On a server that takes
// statements of up to 16 MB, applying ExecutarDestino.sql and AlteradosDestino.sql to B and
// ExecutarOrigem.sql to A leaves both sides holding the same rows, byte for byte. Without
// the choice the run stops as it always has, at the first value no literal carries.
TEST(RoundTrip, BinaryValuesTravelByteForByte) {
    const testsupport::ExtraServer server({"--max-allowed-packet=16M"});
    ASSERT_EQ(server.rows("SELECT @@global.max_allowed_packet"), (std::vector<testsupport::Row>{{"16777216"}}));
    const std::string a = "rba";
    const std::string b = "rbb";
    for (const auto& side : {a, b}) {
        server.exec("CREATE DATABASE " + side);
        server.exec("CREATE TABLE midia (id int PRIMARY KEY, foto mediumblob, miniatura blob, vazio tinyblob, "
                    "longo longblob, fixo binary(4), variavel varbinary(300), flag bit(1), bits bit(13), ponto point, "
                    "area polygon, ativo enum('Y','N'))", side);
        server.exec("CREATE TABLE arquivos (id int PRIMARY KEY, dados varbinary(64), marca bit(13) NOT NULL, "
                    "ativo enum('N','Y'), forma geometry)", side);
        server.exec("INSERT INTO arquivos SELECT seq, UNHEX(SHA2(seq, 256)), seq % 8192, IF(seq % 3 = 0, 'Y', 'N'), "
                    "IF(seq % 7 = 0, POINT(seq, -seq), NULL) FROM seq_1_to_6000", side);
        server.exec("INSERT INTO midia VALUES (5, " + pictureLiteral(200000, 5) + ", " + everyByteLiteral(false) +
                    ", '', NULL, 0x00000000, '', b'0', b'0', POINT(0, 0), "
                    "ST_GeomFromText('POLYGON((0 0, 1 0, 1 1, 0 0))'), 'N')", side);
    }
    const std::string polygon = "ST_GeomFromText('POLYGON((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 3 2, 3 3, 2 2))')";
    server.exec("INSERT INTO midia VALUES (1, " + pictureLiteral(400000, 1) + ", " + everyByteLiteral(false) + ", '', " +
                    "NULL, 0x00FF0A0D, " + everyByteLiteral(true) + ", b'1', b'1010101010101', POINT(1.5, -2), " +
                    polygon + ", 'Y'), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
                    "(3, " + pictureLiteral(300000, 3) + ", 0x00, NULL, '', 0x27275C00, '', b'0', b'0000000000001', "
                    "POINT(1, 1), " + polygon + ", 'Y')",
                a);
    server.exec("INSERT INTO midia VALUES (3, " + pictureLiteral(300000, 4) + ", 0x0000, '', NULL, 0x5C272700, NULL, "
                    "b'1', b'1000000000000', POINT(1, 2), ST_GeomFromText('POLYGON((0 0, 5 0, 5 5, 0 0))'), 'N'), "
                    "(4, " + pictureLiteral(500000, 6) + ", " + everyByteLiteral(true) + ", '', " +
                    pictureLiteral(300000, 7) + ", 0x0D0A1A00, 0x1A, b'1', b'1111111111111', POINT(-1e300, 1e-300), "
                    "NULL, 'N')",
                b);
    server.exec("DELETE FROM arquivos WHERE id IN (17, 3001); UPDATE arquivos SET dados = '', marca = 8191, "
                "ativo = NULL WHERE id IN (70, 4200); ANALYZE TABLE arquivos", a);
    server.exec("DELETE FROM arquivos WHERE id IN (5999); UPDATE arquivos SET forma = POINT(1, 2), dados = NULL "
                "WHERE id IN (77, 5000); ANALYZE TABLE arquivos", b);

    const auto compareWith = [&](const testsupport::TempDir& dir, const compare::Choices& choices) {
        db::Connection bancoA;
        db::Connection bancoB;
        for (auto [connection, database] : {std::pair{&bancoA, a}, {&bancoB, b}}) {
            connection->hostName = "127.0.0.1";
            connection->port = server.port();
            connection->user = "root";
            connection->readOptionFiles = false;
            connection->database = database;
        }
        compare::Progress progress;
        compare::Alterados alterados;
        compare::GerarRegistros(bancoA, bancoB, progress, dir.path(), compare::CheckMode::Batched, &alterados, choices);
        return alterados;
    };
    {
        const testsupport::TempDir dir("conferencia-refused");
        try {
            compareWith(dir, {});
            ADD_FAILURE() << "a BLOB went through without the choice";
        } catch (const db::Error& error) {
            EXPECT_STREQ(error.what(), "Erro em GerarRegistros.\rErro em RegistroFaltando.\rErro em SaveRecord.\r"
                                       "Tipo não existente.ftBytes");
        }
    }

    const std::string midia = "SELECT id, HEX(foto), HEX(miniatura), HEX(vazio), HEX(longo), HEX(fixo), HEX(variavel), "
                              "HEX(flag), HEX(bits), HEX(ponto), HEX(area), ativo FROM midia ORDER BY id";
    const std::string arquivos = "SELECT id, HEX(dados), HEX(marca), ativo, HEX(forma) FROM arquivos ORDER BY id";
    const auto beforeA = server.rows(midia, a);
    const auto beforeB = server.rows(midia, b);
    ASSERT_EQ(beforeA.size(), 4u);
    ASSERT_EQ(beforeB.size(), 3u);

    const testsupport::TempDir dir("conferencia-binary");
    compare::Choices choices;
    choices.binarios = true;
    const compare::Alterados alterados = compareWith(dir, choices);
    const std::vector<std::pair<std::string, std::uint64_t>> counts = {{"arquivos", 4}, {"midia", 1}};
    EXPECT_EQ(alterados.destino, counts);
    EXPECT_EQ(alterados.origem, counts);
    for (const auto& [script, database] : {std::pair{"ExecutarDestino.sql", b}, {"AlteradosDestino.sql", b},
                                           {"ExecutarOrigem.sql", a}}) {
        SCOPED_TRACE(script);
        const std::string command = "mariadb --no-defaults --default-character-set=utf8mb4 -uroot -h127.0.0.1 -P" +
                                    std::to_string(server.port()) + " " + database + " < '" +
                                    (dir.path() / script).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const auto afterA = server.rows(midia, a);
    EXPECT_EQ(afterA.size(), 5u);
    EXPECT_TRUE(afterA == server.rows(midia, b)) << "midia differs";
    EXPECT_EQ(server.rows("SELECT COUNT(*) FROM arquivos", a), (std::vector<testsupport::Row>{{"6000"}}));
    EXPECT_TRUE(server.rows(arquivos, a) == server.rows(arquivos, b)) << "arquivos differs";
    // A's rows as they were, B's only row added.
    std::vector<testsupport::Row> expected = beforeA;
    expected.insert(expected.begin() + 3, beforeB[1]);
    EXPECT_TRUE(afterA == expected) << "A's rows changed";
}

} // namespace
