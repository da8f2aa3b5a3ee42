#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "compare/Comparison.h"
#include "compare/Scan.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "support/Faults.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const std::string kHeader = "SET @exec_trigger = 1;\r\nSET unique_checks = 0;\r\nSET foreign_key_checks = 0;\r\n";

using testsupport::readFile;

std::string block(const std::string& table, const std::vector<std::string>& statements) {
    std::string text = "/*!40000 ALTER TABLE `" + table + "` DISABLE KEYS */;\r\n";
    for (const auto& statement : statements) text += statement + "\r\n";
    return text + "/*!40000 ALTER TABLE `" + table + "` ENABLE KEYS */;\r\n";
}

using testsupport::TempDir;

struct Recorder : compare::Progress {
    std::vector<std::string> events;
    std::function<void()> onRow;
    void tablesStart(int count) override { events.push_back("tables " + std::to_string(count)); }
    void tableDone() override { events.push_back("table+"); }
    void rowsStart(int count) override { events.push_back("rows " + std::to_string(count)); }
    void rowDone() override {
        events.push_back("row+");
        if (onRow) onRow();
    }
};

class ScanTest : public ::testing::TestWithParam<compare::CheckMode> {
protected:
    testsupport::TestDatabase a{"orig"};
    testsupport::TestDatabase b{"dest"};
    db::Connection bancoA;
    db::Connection bancoB;
    TempDir dir;
    Recorder progress;

    void SetUp() override {
        testsupport::configure(bancoA, a.name());
        testsupport::configure(bancoB, b.name());
    }

    void both(const std::string& sql) {
        a.exec(sql);
        b.exec(sql);
    }

    void run() { compare::GerarRegistros(bancoA, bancoB, progress, dir.path(), GetParam()); }

    std::string destino() const { return readFile(dir.path() / "ExecutarDestino.sql"); }
    std::string origem() const { return readFile(dir.path() / "ExecutarOrigem.sql"); }

    // The header plus the given blocks in the order the source's server lists its tables.
    std::string script(const testsupport::TestDatabase& source, const std::map<std::string, std::string>& blocks) {
        std::string text = kHeader;
        for (const auto& row : source.rows("SELECT `TABLE_NAME` FROM `information_schema`.`TABLES` WHERE "
                                           "`TABLE_SCHEMA` = '" + source.name() + "'")) {
            if (auto found = blocks.find(*row[0]); found != blocks.end()) text += found->second;
        }
        return text;
    }
};

TEST_P(ScanTest, WritesEveryMissingRowInBothDirections) {
    testsupport::fillBothWaysPair(a, b);

    run();

    EXPECT_EQ(destino(),
              script(a, {
                  {"clientes", block("clientes", {"INSERT IGNORE INTO `clientes`(`id`, `nome`, `cidade`, `saldo`) "
                                                  "VALUES (2, 'O\\'Brien \\\\ C:\\r\\nação', 'Rio', -0.25000);"})},
                  {"itens", block("itens", {"INSERT IGNORE INTO `itens`(`pedido`, `produto`, `qtd`) VALUES (1, 2, 6);",
                                            "INSERT IGNORE INTO `itens`(`pedido`, `produto`, `qtd`) VALUES (2, 1, 7);"})},
                  {"log_sem_chave", block("log_sem_chave", {"INSERT IGNORE INTO `log_sem_chave`(`msg`) VALUES ('entrou');",
                                                            "INSERT IGNORE INTO `log_sem_chave`(`msg`) VALUES ('saiu');"})},
                  {"produtos_estoque",
                   block("produtos_estoque", {"INSERT IGNORE INTO `produtos_estoque`(`idProduto`, `estoque`) VALUES (2, "
                                              "2.50000);\rUPDATE `produtos_estoque` SET `estoque` = 2.50000 WHERE "
                                              "`idProduto` = 2;"})},
                  {"chave_diferente",
                   block("chave_diferente", {"INSERT IGNORE INTO `chave_diferente`(`id`, `codigo`) VALUES (1, 'a');"})},
              }));
    EXPECT_EQ(origem(),
              script(b, {
                  {"clientes", block("clientes", {"INSERT IGNORE INTO `clientes`(`id`, `nome`, `cidade`, `saldo`) "
                                                  "VALUES (4, 'Dora', 'BH', 19.90000);"})},
                  {"itens", block("itens", {"INSERT IGNORE INTO `itens`(`pedido`, `produto`, `qtd`) VALUES (2, 2, 8);"})},
                  {"produtos_estoque",
                   block("produtos_estoque", {"INSERT IGNORE INTO `produtos_estoque`(`idProduto`, `estoque`) VALUES (3, "
                                              "-1.00000);\rUPDATE `produtos_estoque` SET `estoque` = -1.00000 WHERE "
                                              "`idProduto` = 3;"})},
                  {"vazia", block("vazia", {"INSERT IGNORE INTO `vazia`(`id`, `v`) VALUES (1, '2024-01-31');",
                                            "INSERT IGNORE INTO `vazia`(`id`, `v`) VALUES (2, NULL);"})},
                  {"chave_diferente",
                   block("chave_diferente", {"INSERT IGNORE INTO `chave_diferente`(`id`, `codigo`) VALUES (3, 'c');"})},
              }));
}

TEST_P(ScanTest, ProgressCountsEveryTableAndEveryRow) {
    both("CREATE TABLE t1 (id int primary key)");
    a.exec("INSERT INTO t1 VALUES (1),(2)");
    a.exec("CREATE TABLE so_a (id int primary key)");
    run();
    // Pass 1 lists t1 and so_a (so_a skipped); pass 2 lists t1 only, with no rows.
    std::vector<std::string> pass1 = {"tables 2"};
    for (const auto& row : a.rows("SELECT `TABLE_NAME` FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = '" +
                                  a.name() + "'")) {
        if (*row[0] == "t1") pass1.insert(pass1.end(), {"rows 2", "row+", "row+"});
        pass1.push_back("table+");
    }
    std::vector<std::string> expected = pass1;
    expected.insert(expected.end(), {"tables 1", "rows 0", "table+"});
    EXPECT_EQ(progress.events, expected);
}

TEST_P(ScanTest, IdenticalDatabasesAndNoCommonTablesGiveOnlyTheHeader) {
    both("CREATE TABLE t (id int primary key, v text)");
    both("INSERT INTO t VALUES (1,'x'),(2,NULL)");
    run();
    EXPECT_EQ(destino(), kHeader);
    EXPECT_EQ(origem(), kHeader);

    a.exec("DROP TABLE t");
    a.exec("CREATE TABLE only_a (id int primary key)");
    a.exec("INSERT INTO only_a VALUES (1)");
    run();
    EXPECT_EQ(destino(), kHeader);
    EXPECT_EQ(origem(), kHeader);
}

TEST_P(ScanTest, ARefusedValueStopsTheRunWithTheWholeChain) {
    both("CREATE TABLE flags (id int primary key, ativo enum('Y','N'))");
    a.exec("INSERT INTO flags VALUES (1,'Y')");
    b.exec("INSERT INTO flags VALUES (1,'N'),(2,'Y')");
    std::ofstream(dir.path() / "ExecutarDestino.sql") << "old destino";
    std::ofstream(dir.path() / "ExecutarOrigem.sql") << "old origem";
    try {
        run();
        FAIL() << "no error";
    } catch (const db::Error& error) {
        EXPECT_STREQ(error.what(), "Erro em GerarRegistros.\rErro em RegistroFaltando.\rErro em SaveRecord.\rTipo não existente.ftBoolean");
    }
    // Pass 1 found nothing missing and wrote its file; pass 2 failed on row 2.
    EXPECT_EQ(destino(), kHeader);
    EXPECT_EQ(origem(), "old origem");
}

TEST_P(ScanTest, FailingFirstPassLeavesBothFilesUntouched) {
    both("CREATE TABLE flags (id int primary key, ativo enum('Y','N'))");
    a.exec("INSERT INTO flags VALUES (1,'Y')");
    std::ofstream(dir.path() / "ExecutarDestino.sql") << "old destino";
    try {
        run();
        FAIL() << "no error";
    } catch (const db::Error& error) {
        EXPECT_STREQ(error.what(), "Erro em GerarRegistros.\rErro em RegistroFaltando.\rErro em SaveRecord.\rTipo não existente.ftBoolean");
    }
    EXPECT_EQ(destino(), "old destino");
    EXPECT_FALSE(fs::exists(dir.path() / "ExecutarOrigem.sql"));
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_TRUE(entry.path().filename() == "ExecutarDestino.sql") << "left behind: " << entry.path();
    }
}

TEST_P(ScanTest, ClosingTheConnectionsInsideAPassFailsThatPassCleanly) {
    both("CREATE TABLE t (id int primary key)");
    a.exec("INSERT INTO t VALUES (1),(2),(3)");
    int rows = 0;
    progress.onRow = [&] {
        if (++rows == 1) {
            bancoA.disconnect();
            bancoB.disconnect();
        }
    };
    try {
        run();
        FAIL() << "no error";
    } catch (const db::Error& error) {
        EXPECT_STREQ(error.what(), "Erro em GerarRegistros.\rErro em RegistroFaltando.\rCannot perform this operation on a closed dataset");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "ExecutarDestino.sql"));
}

TEST_P(ScanTest, ARunOnClosedConnectionsOpensThemWithTheirSettings) {
    both("CREATE TABLE t (id int primary key)");
    a.exec("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(bancoA.connected());
    run();
    EXPECT_TRUE(bancoA.connected());
    EXPECT_TRUE(bancoB.connected());
    EXPECT_EQ(destino(), kHeader + block("t", {"INSERT IGNORE INTO `t`(`id`) VALUES (1);"}));
    // Changes made between runs are seen by the next run on the same connections.
    b.exec("INSERT INTO t VALUES (1)");
    run();
    EXPECT_EQ(destino(), kHeader);
}

TEST_P(ScanTest, UnreachableServerArrivesUnderBothPrefixes) {
    bancoA.port = 1; // nothing listens there
    std::string connectError;
    try {
        db::Connection probe;
        probe.hostName = bancoA.hostName;
        probe.port = 1;
        probe.connect();
    } catch (const db::Error& error) {
        connectError = error.what();
    }
    ASSERT_EQ(connectError.rfind("SQL Error: Can't connect to server on '127.0.0.1'", 0), 0u) << connectError;
    try {
        run();
        FAIL() << "no error";
    } catch (const db::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Erro em GerarRegistros.\rErro em RegistroFaltando.\r" + connectError);
    }
}

TEST_P(ScanTest, FloatValuesReachTheTargetExactly) {
    both("CREATE TABLE medidas (id int primary key, f float, g float(7,2), d double)");
    a.exec("INSERT INTO medidas VALUES (1,16777215,1.5,0.1),(2,1.2345678,-2.25,1e20),(3,3.40282e38,NULL,NULL),"
           "(4,-1.17549e-38,0,-0.5),(5,0.1,99999.99,1.03125),(6,12.5,0.01,0),(7,NULL,NULL,NULL)");
    run();
    const std::string prefix = "INSERT IGNORE INTO `medidas`(`id`, `f`, `g`, `d`) VALUES ";
    EXPECT_EQ(destino(), kHeader + block("medidas", {prefix + "(1, 16777215.00000, 1.50000, 0.10000);",
                                                     prefix + "(2, 1.2345678, -2.25000, 1e20);",
                                                     prefix + "(3, 3.40282e+38, NULL, NULL);",
                                                     prefix + "(4, -1.17549e-38, 0.00000, -0.50000);",
                                                     prefix + "(5, 0.10000, 99999.99220, 1.03125);",
                                                     prefix + "(6, 12.50000, 0.01000, 0.00000);",
                                                     prefix + "(7, NULL, NULL, NULL);"}));
    // Applied to the target, the script gives back every stored single exactly.
    std::istringstream lines(destino());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("INSERT", 0) == 0) b.exec(line);
    }
    const std::string exact = "SELECT id, CAST(f AS DOUBLE), CAST(g AS DOUBLE), d FROM medidas ORDER BY id";
    EXPECT_EQ(b.rows(exact), a.rows(exact));
}

// A generated column (virtual or stored) is named in its INSERT with DEFAULT for its value,
// so that the server computes it; an invisible column, which SELECT * leaves out, is read by
// name and written with its value, after the visible ones; a table with neither is written
// as it always was.
TEST_P(ScanTest, GeneratedColumnsTakeDefaultAndInvisibleColumnsTheirValues) {
    both("CREATE TABLE calc (id int PRIMARY KEY, preco decimal(10,2), qtd int, total decimal(12,2) AS (preco * qtd) "
         "VIRTUAL, rotulo varchar(40) AS (CONCAT('item ', id)) PERSISTENT, nota varchar(20) INVISIBLE DEFAULT 'padrão', "
         "dobro int AS (qtd * 2) VIRTUAL INVISIBLE, medida float INVISIBLE)");
    both("CREATE TABLE oculta (codigo int NOT NULL AUTO_INCREMENT INVISIBLE PRIMARY KEY, nome varchar(10))");
    both("CREATE TABLE comum (id int PRIMARY KEY, nome varchar(10))");
    a.exec("INSERT INTO calc (id, preco, qtd, nota, medida) VALUES (1, 2.50, 3, 'um', 1.2345678), (3, 1, 1, NULL, NULL)");
    b.exec("INSERT INTO calc (id, preco, qtd, nota, medida) VALUES (2, 0.10, 7, 'dois', -0.5), (3, 1, 1, NULL, NULL)");
    a.exec("INSERT INTO oculta (codigo, nome) VALUES (7, 'sete')");
    b.exec("INSERT INTO oculta (codigo, nome) VALUES (8, 'oito')");
    a.exec("INSERT INTO comum VALUES (1, 'a')");

    run();

    EXPECT_EQ(destino(), script(a, {{"calc", block("calc", {"INSERT IGNORE INTO `calc`(`id`, `preco`, `qtd`, `total`, "
                                                           "`rotulo`, `dobro`, `medida`, `nota`) VALUES (1, 2.50000, 3, "
                                                           "DEFAULT, DEFAULT, DEFAULT, 1.2345678, 'um');"})},
                                    {"oculta", block("oculta", {"INSERT IGNORE INTO `oculta`(`nome`, `codigo`) VALUES "
                                                               "('sete', 7);"})},
                                    {"comum", block("comum", {"INSERT IGNORE INTO `comum`(`id`, `nome`) VALUES (1, 'a');"})}}));
    EXPECT_EQ(origem(), script(b, {{"calc", block("calc", {"INSERT IGNORE INTO `calc`(`id`, `preco`, `qtd`, `total`, "
                                                          "`rotulo`, `dobro`, `medida`, `nota`) VALUES (2, 0.10000, 7, "
                                                          "DEFAULT, DEFAULT, DEFAULT, -0.50000, 'dois');"})},
                                   {"oculta", block("oculta", {"INSERT IGNORE INTO `oculta`(`nome`, `codigo`) VALUES "
                                                              "('oito', 8);"})}}));
}

// The exact value of a FLOAT is read as its sum with 0e0, which every server family takes,
// where CAST(... AS DOUBLE) (MySQL 8.0.17+ only) was read before: over singles of every
// magnitude and sign, subnormal to the largest, the server sends the very same text for
// both, so that every literal and every lookup stays byte for byte what it was.
TEST(FloatRead, TheSumWithZeroSendsWhatTheCastSent) {
    testsupport::TestDatabase database{"fl"};
    database.exec("CREATE TABLE singles (id int PRIMARY KEY, f float, g float(7,2))");
    database.exec("INSERT INTO singles SELECT seq, v, IF(ABS(v) < 99999, v, NULL) FROM (SELECT seq, IF(seq % 2, -1, 1) * "
                  "POW(2, CAST(seq % 277 AS SIGNED) - 149) * (1 + (seq * 7919 % 8388608) / 8388608) AS v FROM "
                  "seq_1_to_20000) AS s");
    database.exec("INSERT INTO singles VALUES (0, 0, 0), (-1, 3.40282e38, 99999.99), (-2, -1.17549e-38, -0.01), "
                  "(-3, 1.4e-45, 1.5), (-4, 16777215, 0.1), (-5, 0.1, -99999.99), (-6, NULL, NULL)");
    const auto rows =
        database.rows("SELECT id, CAST(f AS DOUBLE), f + 0e0, CAST(g AS DOUBLE), g + 0e0 FROM singles ORDER BY id");
    ASSERT_EQ(rows.size(), 20007u);
    std::size_t differing = 0;
    for (const auto& row : rows) {
        if (row[1] == row[2] && row[3] == row[4]) continue;
        if (++differing <= 5) {
            ADD_FAILURE() << "row " << *row[0] << ": " << row[1].value_or("NULL") << " / " << row[2].value_or("NULL")
                          << ", " << row[3].value_or("NULL") << " / " << row[4].value_or("NULL");
        }
    }
    EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScanTest, ::testing::Values(compare::CheckMode::PerRow, compare::CheckMode::Batched),
                         [](const auto& info) { return info.param == compare::CheckMode::PerRow ? "PerRow" : "Batched"; });

} // namespace

namespace {

// Both check modes on the same pair must write the same bytes, including where keys are
// equal only under the server's comparison rules.
class CheckModeEquivalence : public ::testing::Test {
protected:
    testsupport::TestDatabase a{"eqa"};
    testsupport::TestDatabase b{"eqb"};

    struct Outcome {
        std::string destino;
        std::string origem;
        std::uint64_t statementsA = 0;
        std::uint64_t statementsB = 0;
    };

    // With changes, the changed rows too: their files follow the missing rows' in destino
    // and origem.
    Outcome run(compare::CheckMode mode, bool changes = false) {
        db::Connection bancoA;
        db::Connection bancoB;
        testsupport::configure(bancoA, a.name());
        testsupport::configure(bancoB, b.name());
        TempDir dir;
        compare::Progress progress;
        compare::Alterados alterados;
        compare::GerarRegistros(bancoA, bancoB, progress, dir.path(), mode, changes ? &alterados : nullptr);
        Outcome outcome{readFile(dir.path() / "ExecutarDestino.sql"), readFile(dir.path() / "ExecutarOrigem.sql"),
                        bancoA.statementCount(), bancoB.statementCount()};
        if (changes) {
            outcome.destino += readFile(dir.path() / "AlteradosDestino.sql");
            outcome.origem += readFile(dir.path() / "AlteradosOrigem.sql");
        }
        return outcome;
    }
};

// Run once with tables small enough to be read and checked in groups, and once with
// tables large enough to be checked one at a time against the target's keys.
class CheckModeEquivalenceBySize : public CheckModeEquivalence, public ::testing::WithParamInterface<int> {};

TEST_P(CheckModeEquivalenceBySize, BatchedWritesWhatPerRowWrites) {
    const std::string fillRows = std::to_string(GetParam());
    // Letter case, accents and trailing spaces fold under a general collation...
    a.exec("CREATE TABLE ci (nome varchar(20) COLLATE utf8mb4_general_ci PRIMARY KEY, v int)");
    b.exec("CREATE TABLE ci (nome varchar(20) COLLATE utf8mb4_general_ci PRIMARY KEY, v int)");
    a.exec("INSERT INTO ci VALUES ('Abc',1),('José',2),('x ',3),('plain',4),('só a',5),('',6)");
    b.exec("INSERT INTO ci VALUES ('abc',1),('jose',2),('x',3),('PLAIN',4),('só b',5)");
    // ...and not under a binary one.
    a.exec("CREATE TABLE cs (nome varchar(20) COLLATE utf8mb4_bin PRIMARY KEY)");
    b.exec("CREATE TABLE cs (nome varchar(20) COLLATE utf8mb4_bin PRIMARY KEY)");
    a.exec("INSERT INTO cs VALUES ('Abc'),('abc'),('d''x\\\\y')");
    b.exec("INSERT INTO cs VALUES ('abc'),('d''x\\\\y')");
    // A number key on one side, a text key on the other.
    a.exec("CREATE TABLE num (id int PRIMARY KEY, v varchar(5))");
    b.exec("CREATE TABLE num (id varchar(5) PRIMARY KEY, v varchar(5))");
    a.exec("INSERT INTO num VALUES (5,'a'),(7,'b'),(9,'c'),(0,'z')");
    b.exec("INSERT INTO num VALUES ('5','a'),('05','b'),('7.0','c'),('abc','d')");
    // Float, timestamp and bit keys are never settled by their text.
    a.exec("CREATE TABLE fk (f float PRIMARY KEY, v int)");
    b.exec("CREATE TABLE fk (f float PRIMARY KEY, v int)");
    a.exec("INSERT INTO fk VALUES (1.5,1),(0.1,2),(16777215,3),(1.2345678,4)");
    b.exec("INSERT INTO fk VALUES (1.5,1),(0.1,2),(1.2345678,4)");
    a.exec("CREATE TABLE tk (t timestamp PRIMARY KEY, v int)");
    b.exec("CREATE TABLE tk (t timestamp PRIMARY KEY, v int)");
    a.exec("INSERT INTO tk VALUES ('2024-01-01 10:00:00',1),('2024-01-02 10:00:00',2)");
    b.exec("INSERT INTO tk VALUES ('2024-01-01 10:00:00',1)");
    // Composite key of a date and a decimal; a decimal text that differs but is equal.
    a.exec("CREATE TABLE dd (d date, amount decimal(10,2), PRIMARY KEY (d, amount))");
    b.exec("CREATE TABLE dd (d date, amount decimal(10,3), PRIMARY KEY (d, amount))");
    a.exec("INSERT INTO dd VALUES ('2024-01-01',1.50),('2024-01-01',2.00),('2024-02-01',1.50)");
    b.exec("INSERT INTO dd VALUES ('2024-01-01',1.500),('2024-01-01',2.001)");
    // A's key is a column that B holds as a nullable non-key column.
    a.exec("CREATE TABLE nk (id int, codigo varchar(5) PRIMARY KEY)");
    b.exec("CREATE TABLE nk (id int PRIMARY KEY, codigo varchar(5))");
    a.exec("INSERT INTO nk VALUES (1,''),(2,'b'),(3,'c')");
    b.exec("INSERT INTO nk VALUES (1,NULL),(2,'b'),(3,'')");
    // No key at all.
    a.exec("CREATE TABLE semchave (v int)");
    b.exec("CREATE TABLE semchave (v int)");
    a.exec("INSERT INTO semchave VALUES (1),(2)");
    // Enough identical rows that the batched check reads the target's keys instead of
    // asking about every row in one statement.
    for (const std::string fill : {"INSERT INTO ci SELECT CONCAT('fill ', seq), seq FROM seq_1_to_",
                                   "INSERT INTO cs SELECT CONCAT('Fill ', seq) FROM seq_1_to_",
                                   "INSERT INTO num SELECT 1000 + seq, 'f' FROM seq_1_to_",
                                   "INSERT INTO fk SELECT 1000 + seq, seq FROM seq_1_to_",
                                   "INSERT INTO dd SELECT '2030-01-01' + INTERVAL seq DAY, 1.25 FROM seq_1_to_",
                                   "INSERT INTO nk SELECT 1000 + seq, CONCAT('n', seq) FROM seq_1_to_"}) {
        a.exec(fill + fillRows);
        b.exec(fill + fillRows);
    }
    // The server's row estimates, which decide between the two ways, up to date.
    for (const auto* side : {&a, &b}) side->exec("ANALYZE TABLE ci, cs, num, fk, tk, dd, nk, semchave");
    const Outcome perRow = run(compare::CheckMode::PerRow);
    const Outcome batched = run(compare::CheckMode::Batched);
    EXPECT_EQ(batched.destino, perRow.destino);
    EXPECT_EQ(batched.origem, perRow.origem);
    // And the batched run got there in far fewer statements.
    EXPECT_LT(batched.statementsA + batched.statementsB, perRow.statementsA + perRow.statementsB);

    // Spot-check that the pair does exercise both answers.
    EXPECT_NE(perRow.destino.find("VALUES ('só a', 5);"), std::string::npos);
    EXPECT_EQ(perRow.destino.find("VALUES ('José', 2);"), std::string::npos);
    // A FLOAT key is looked up by its exact stored value.
    EXPECT_NE(perRow.destino.find("INSERT IGNORE INTO `fk`(`f`, `v`) VALUES (16777215.00000, 3);"), std::string::npos);
    EXPECT_EQ(perRow.destino.find("INSERT IGNORE INTO `fk`(`f`, `v`) VALUES (1.2345678, 4);"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CheckModeEquivalenceBySize, ::testing::Values(600, 8000),
                         [](const auto& info) { return info.param < 5000 ? "Grouped" : "OneByOne"; });

// Many small tables of every engine, read and checked in groups (more tables than one group
// takes, and more rows than one group takes), beside a large table and a MyISAM table whose
// scan order is not its key order: the same scripts, and round trips that do not grow with
// the number of tables.
TEST_F(CheckModeEquivalence, GroupsOfTablesWriteWhatPerRowWrites) {
    const char* engines[] = {"InnoDB", "MyISAM", "Aria", "MEMORY"};
    std::string create, fillA, fillB;
    for (int i = 0; i < 110; ++i) {
        const std::string name = "p" + std::to_string(i);
        const std::string engine = engines[i % 4];
        std::string definition = "(id int PRIMARY KEY, nome varchar(30)) ENGINE=" + engine;
        if (i % 10 == 9) definition = "(id int PRIMARY KEY, nome varchar(30)) ENGINE=InnoDB PARTITION BY HASH(id) PARTITIONS 3";
        create += "CREATE TABLE " + name + " " + definition + ";";
        // Rows 1..20 on both sides but for one only in A and one only in B.
        const std::string skip = std::to_string(1 + i % 20);
        fillA += "INSERT INTO " + name + " SELECT seq, CONCAT('nome ', seq) FROM seq_1_to_20 WHERE seq <> " + skip +
                 " UNION ALL SELECT 100, 'só em A';";
        fillB += "INSERT INTO " + name + " SELECT seq, CONCAT('nome ', seq) FROM seq_1_to_20;";
    }
    // Small tables whose key the sides do not share: none (read whole, many to a round
    // trip), an integer key declared otherwise (merged in step), a text key declared
    // otherwise (one leaf, both sides' keys read at once).
    std::string createB = create;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "k" + std::to_string(i);
        create += "CREATE TABLE " + name + " (id int, nome varchar(30));";
        createB += "CREATE TABLE " + name + " (id int, nome varchar(30));";
        fillA += "INSERT INTO " + name + " SELECT seq, CONCAT('nome ', seq) FROM seq_1_to_20 WHERE seq <> 3;";
        // A table without a key lacks nothing while the other side holds any row.
        if (i % 10 != 0) fillB += "INSERT INTO " + name + " SELECT seq, CONCAT('nome ', seq) FROM seq_1_to_20;";
    }
    struct Otherwise {
        const char* prefix;
        const char* definitionA;
        const char* definitionB;
        const char* keyA;
        const char* keyB;
    };
    const Otherwise otherwise[] = {
        {"d", "(id int PRIMARY KEY, nome varchar(30))", "(id bigint PRIMARY KEY, nome varchar(30))", "seq", "seq"},
        {"o", "(id varchar(10) PRIMARY KEY, nome varchar(30))", "(id varchar(14) PRIMARY KEY, nome varchar(30))",
         "CONCAT('C', seq)", "CONCAT('c', seq)"},
    };
    for (const auto& shape : otherwise) {
        for (int i = 0; i < 20; ++i) {
            const std::string name = shape.prefix + std::to_string(i);
            create += "CREATE TABLE " + name + " " + shape.definitionA + " ENGINE=MyISAM;";
            createB += "CREATE TABLE " + name + " " + shape.definitionB + " ENGINE=MyISAM;";
            fillA += "INSERT INTO " + name + " SELECT " + shape.keyA + ", CONCAT('nome ', seq) FROM seq_1_to_30 WHERE seq <> 7;";
            fillB += "INSERT INTO " + name + " SELECT " + shape.keyB + ", CONCAT('nome ', seq) FROM seq_1_to_30 WHERE seq <> " +
                     std::to_string(8 + i % 10) + ";";
        }
    }
    a.exec(create);
    b.exec(createB);
    a.exec(fillA);
    b.exec(fillB);
    // Tables that together hold more rows than one group takes, a composite key among them.
    for (int i = 0; i < 6; ++i) {
        const std::string name = "m" + std::to_string(i);
        for (const auto* side : {&a, &b}) {
            side->exec("CREATE TABLE " + name + " (x int, y int, v varchar(10), PRIMARY KEY (x, y))");
            side->exec("INSERT INTO " + name + " SELECT seq DIV 10, seq MOD 10, 'v' FROM seq_1_to_4500 WHERE seq % " +
                       std::string(side == &a ? "97" : "89") + " <> 0");
        }
    }
    // A large table, checked alone.
    for (const auto* side : {&a, &b}) {
        side->exec("CREATE TABLE grande (id int PRIMARY KEY, v varchar(10))");
        side->exec("INSERT INTO grande SELECT seq, 'g' FROM seq_1_to_9000 WHERE seq % " +
                   std::string(side == &a ? "501" : "499") + " <> 0");
    }
    // MyISAM reuses deleted rows' space: after these, its scan order is not its key order.
    for (const auto* side : {&a, &b}) {
        side->exec("CREATE TABLE desordem (id int PRIMARY KEY, v char(20)) ENGINE=MyISAM");
        side->exec("INSERT INTO desordem SELECT seq, 'x' FROM seq_1_to_50");
        side->exec("DELETE FROM desordem WHERE id % 3 = 0");
    }
    a.exec("INSERT INTO desordem SELECT 1000 + seq, 'novo a' FROM seq_1_to_10");
    b.exec("INSERT INTO desordem SELECT 2000 + seq, 'novo b' FROM seq_1_to_10");
    // An index that holds every column may serve SELECT * in its own order.
    for (const auto* side : {&a, &b}) {
        side->exec("CREATE TABLE coberta (id int PRIMARY KEY, v int, KEY (v, id)) ENGINE=MyISAM");
        side->exec("INSERT INTO coberta SELECT seq, 1000 - seq FROM seq_1_to_300 WHERE seq % " +
                   std::string(side == &a ? "7" : "11") + " <> 0");
    }
    // A's key is unique in A, byte for byte; in B it is not, and B's collation folds case,
    // so reading B's missing rows back by their key texts would bring others too.
    a.exec("CREATE TABLE repetida (codigo varchar(10) COLLATE utf8mb4_bin PRIMARY KEY, v int)");
    b.exec("CREATE TABLE repetida (id int PRIMARY KEY, codigo varchar(10) COLLATE utf8mb4_general_ci, v int)");
    a.exec("INSERT INTO repetida VALUES ('ABC', 1), ('x', 2)");
    b.exec("INSERT INTO repetida VALUES (1, 'abc', 1), (2, 'ABC', 2), (3, 'abc', 3), (4, 'x', 4), (5, 'y', 5), "
           "(6, 'y', 6)");
    for (const auto* side : {&a, &b}) {
        std::string tables = "grande, desordem";
        for (int i = 0; i < 6; ++i) tables += ", m" + std::to_string(i);
        side->exec("ANALYZE TABLE " + tables);
    }
    ASSERT_NE(a.rows("SELECT * FROM desordem"), a.rows("SELECT * FROM desordem ORDER BY id"));

    const Outcome perRow = run(compare::CheckMode::PerRow);
    const Outcome batched = run(compare::CheckMode::Batched);
    EXPECT_EQ(batched.destino, perRow.destino);
    EXPECT_EQ(batched.origem, perRow.origem);
    EXPECT_NE(perRow.destino.find("INSERT IGNORE INTO `p109`(`id`, `nome`) VALUES (100, 'só em A');"),
              std::string::npos);
    EXPECT_NE(perRow.origem.find("INSERT IGNORE INTO `repetida`(`id`, `codigo`, `v`) VALUES (3, 'abc', 3);"),
              std::string::npos);
    EXPECT_NE(perRow.destino.find("INSERT IGNORE INTO `k30`(`id`, `nome`) VALUES (20, 'nome 20');"),
              std::string::npos);
    EXPECT_NE(perRow.destino.find("INSERT IGNORE INTO `d19`(`id`, `nome`) VALUES (17, 'nome 17');"),
              std::string::npos);
    // Keys that differ only in letter case are the same key under the tables' collation.
    EXPECT_NE(perRow.destino.find("INSERT IGNORE INTO `o19`(`id`, `nome`) VALUES ('C17', 'nome 17');"),
              std::string::npos);
    // 200 tables on each side in a few dozen statements (repetida's second pass is read
    // alone), where one lookup per row takes tens of thousands.
    EXPECT_LT(batched.statementsA + batched.statementsB, 100u) << batched.statementsA << " + " << batched.statementsB;
}

// Small tables whose keys both sides hold alike are settled by their figures before the
// first pass, and nothing of them is read; tables that only look alike are read as before.
TEST_F(CheckModeEquivalence, SmallTablesWithTheSameKeysWriteWhatPerRowWrites) {
    std::string create;
    std::string fill;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "igual" + std::to_string(i);
        create += "CREATE TABLE " + name + " (id int PRIMARY KEY, codigo varchar(10), v varchar(10));";
        fill += "INSERT INTO " + name + " SELECT seq, CONCAT('c', seq), 'v' FROM seq_1_to_50;";
    }
    for (const auto* side : {&a, &b}) {
        side->exec(create);
        side->exec(fill);
    }
    // Other values, same keys: nothing to write either way.
    b.exec("UPDATE igual7 SET v = 'outro'");
    // The same bytes, other characters: latin1 C3 A9 is 'Ã©', utf8mb4 C3 A9 is 'é'.
    a.exec("CREATE TABLE letras (k varchar(10) CHARACTER SET latin1 PRIMARY KEY)");
    b.exec("CREATE TABLE letras (k varchar(10) CHARACTER SET utf8mb4 PRIMARY KEY)");
    a.exec("INSERT INTO letras VALUES (_latin1 X'C3A9'), ('a')");
    b.exec("INSERT INTO letras VALUES (_utf8mb4 X'C3A9'), ('a')");
    // Equal under the collation, other bytes.
    for (const auto* side : {&a, &b}) {
        side->exec("CREATE TABLE caixa (k varchar(10) COLLATE utf8mb4_general_ci PRIMARY KEY)");
    }
    a.exec("INSERT INTO caixa VALUES ('Abc'), ('d')");
    b.exec("INSERT INTO caixa VALUES ('abc'), ('d')");
    // A's key is B's too, but B's copy is not unique and B keys its rows otherwise.
    a.exec("CREATE TABLE copia (k int PRIMARY KEY)");
    b.exec("CREATE TABLE copia (id int PRIMARY KEY, k int)");
    a.exec("INSERT INTO copia VALUES (1), (2)");
    b.exec("INSERT INTO copia VALUES (10, 1), (11, 1), (12, 2)");
    // One table that differs.
    a.exec("INSERT INTO igual3 VALUES (100, 'so a', 'v')");

    const Outcome perRow = run(compare::CheckMode::PerRow);
    const Outcome batched = run(compare::CheckMode::Batched);
    EXPECT_EQ(batched.destino, perRow.destino);
    EXPECT_EQ(batched.origem, perRow.origem);
    EXPECT_NE(perRow.destino.find("INSERT IGNORE INTO `igual3`(`id`, `codigo`, `v`) VALUES (100, 'so a', 'v');"),
              std::string::npos);
    EXPECT_NE(perRow.destino.find("INSERT IGNORE INTO `letras`(`k`) VALUES ('Ã©');"), std::string::npos);
    // 39 tables of 50 rows settled in one statement per server: each pass then reads the
    // rest in a group.
    EXPECT_LT(batched.statementsA + batched.statementsB, 40u) << batched.statementsA << " + " << batched.statementsB;
}

// Large tables that both sides return in the order of an integer primary key are checked
// from one ordered read of each side's keys; those that only look alike (another key
// order, a covering index, partitions, another engine) are not. The same scripts either
// way, with enough missing rows to be read back in several blocks.
TEST_F(CheckModeEquivalence, LargeTablesInKeyOrderWriteWhatPerRowWrites) {
    struct Shape {
        const char* name;
        const char* definitionA;
        const char* definitionB;
        const char* fill; // SELECT over seq, for both sides
    };
    const Shape shapes[] = {
        {"pedidos", "(id int PRIMARY KEY, total decimal(12,2), obs text, medida float)",
         "(id bigint PRIMARY KEY, total decimal(12,2), obs text, medida float)",
         "SELECT seq, seq / 100, IF(seq % 5 = 0, NULL, CONCAT('obs ''', seq, '''')), seq / 8"},
        {"pedido_itens", "(pedido int, item smallint, qtd int, PRIMARY KEY (pedido, item))",
         "(pedido int, item smallint, qtd int, PRIMARY KEY (pedido, item))", "SELECT seq DIV 7, seq MOD 7, seq"},
        {"extremos", "(id bigint PRIMARY KEY, v int)", "(id bigint PRIMARY KEY, v int)",
         "SELECT IF(seq % 2 = 0, -9223372036854775807 + CAST(seq AS SIGNED), 9223372036854775807 - CAST(seq AS SIGNED)), seq"},
        {"sem_sinal", "(id bigint unsigned PRIMARY KEY, v int)", "(id bigint unsigned PRIMARY KEY, v int)",
         "SELECT 18446744073709551615 - seq * 3, seq"},
        {"produtos_estoque", "(idProduto int PRIMARY KEY, estoque double)", "(idProduto int PRIMARY KEY, estoque double)",
         "SELECT seq, seq * 1.5"},
        // The key's columns in another order than the primary key's.
        {"outra_ordem", "(a int, b int, v int, PRIMARY KEY (b, a))", "(a int, b int, v int, PRIMARY KEY (b, a))",
         "SELECT seq MOD 13, seq DIV 13, seq"},
        // A secondary index that holds every column can serve SELECT * in its own order.
        {"coberta", "(id int PRIMARY KEY, v int, KEY (v))", "(id int PRIMARY KEY, v int, KEY (v))",
         "SELECT seq, (seq * 7919) MOD 10007"},
        {"particionada", "(id int PRIMARY KEY, v int) PARTITION BY HASH (id) PARTITIONS 3",
         "(id int PRIMARY KEY, v int) PARTITION BY HASH (id) PARTITIONS 3", "SELECT seq, seq"},
        {"myisam", "(id int PRIMARY KEY, v int) ENGINE=MyISAM", "(id int PRIMARY KEY, v int) ENGINE=MyISAM",
         "SELECT seq, seq"},
        // A text key on one side only.
        {"texto", "(id int PRIMARY KEY, v int)", "(id varchar(12) PRIMARY KEY, v int)", "SELECT seq, seq"},
    };
    std::string tables;
    for (const auto& shape : shapes) {
        a.exec(std::string("CREATE TABLE ") + shape.name + " " + shape.definitionA);
        b.exec(std::string("CREATE TABLE ") + shape.name + " " + shape.definitionB);
        // 12,000 rows; about 2,400 only in A and 1,700 only in B.
        a.exec(std::string("INSERT INTO ") + shape.name + " " + shape.fill + " FROM seq_1_to_12000 WHERE seq % 5 <> 1");
        b.exec(std::string("INSERT INTO ") + shape.name + " " + shape.fill + " FROM seq_1_to_12000 WHERE seq % 7 <> 2");
        tables += (tables.empty() ? "" : ", ") + std::string(shape.name);
    }
    for (const auto* side : {&a, &b}) side->exec("ANALYZE TABLE " + tables);

    const Outcome perRow = run(compare::CheckMode::PerRow);
    const Outcome batched = run(compare::CheckMode::Batched);
    EXPECT_EQ(batched.destino, perRow.destino);
    EXPECT_EQ(batched.origem, perRow.origem);
    EXPECT_NE(perRow.destino.find("\rUPDATE `produtos_estoque` SET `estoque` = "), std::string::npos);

    // Rows changed here and there on B: the changed rows' lines come in each side's order too.
    for (const auto& shape : shapes) {
        const std::string column = std::string(shape.name) == "pedido_itens" ? "qtd"
                                   : std::string(shape.name) == "pedidos" ? "total"
                                   : std::string(shape.name) == "produtos_estoque" ? "estoque"
                                                                                   : "v";
        b.exec(std::string("UPDATE ") + shape.name + " SET " + column + " = " + column + " + 1 ORDER BY " + column +
               " DESC LIMIT 40");
    }
    const Outcome perRowChanges = run(compare::CheckMode::PerRow, true);
    const Outcome batchedChanges = run(compare::CheckMode::Batched, true);
    EXPECT_EQ(batchedChanges.destino, perRowChanges.destino);
    EXPECT_EQ(batchedChanges.origem, perRowChanges.origem);
    EXPECT_NE(perRowChanges.destino.find("UPDATE `coberta` SET"), std::string::npos);
}

// Large tables keyed by texts, dates or decimals, in the order the server gives them, read
// range by range (more rows than one range takes): letter case, accents and trailing spaces
// that differ between the sides, near range ends too, a side whose collation orders the
// texts otherwise, and a key declared otherwise on one side. The same scripts either way.
TEST_F(CheckModeEquivalence, LargeTablesInCollatedKeyOrderWriteWhatPerRowWrites) {
    struct Shape {
        const char* name;
        const char* definitionA;
        const char* definitionB;
        const char* fillA; // SELECT over seq
        const char* fillB;
    };
    // PRD-000001, ACS/000002, ... with a few rows folded on B's side only.
    const std::string code = "CONCAT(ELT(1 + seq % 4, 'PRD-', 'ACS/', 'MX.', 'Ação-'), LPAD(seq, 6, '0'))";
    const std::string folded = "IF(seq % 11 = 0, LOWER(" + code + "), IF(seq % 13 = 0, CONCAT(" + code +
                               ", ' '), IF(seq % 4 = 3, REPLACE(" + code + ", 'Ação', 'acao'), " + code + ")))";
    const std::string selectA = "SELECT " + code + ", seq / 4";
    const std::string selectB = "SELECT " + folded + ", seq / 4";
    const Shape shapes[] = {
        {"codigos", "(codigo varchar(20) COLLATE utf8mb4_general_ci PRIMARY KEY, preco decimal(10,2))",
         "(codigo varchar(20) COLLATE utf8mb4_general_ci PRIMARY KEY, preco decimal(10,2))", selectA.c_str(),
         selectB.c_str()},
        // The same texts, compared byte for byte on B's side: another order there.
        {"binario", "(codigo varchar(20) COLLATE utf8mb4_general_ci PRIMARY KEY, preco decimal(10,2))",
         "(codigo varchar(20) COLLATE utf8mb4_bin PRIMARY KEY, preco decimal(10,2))", selectA.c_str(), selectB.c_str()},
        {"lojas", "(loja varchar(10), numero int, v int, PRIMARY KEY (loja, numero))",
         "(loja varchar(10), numero int, v int, PRIMARY KEY (loja, numero))",
         "SELECT ELT(1 + seq % 3, 'Centro', 'norte', 'SUL'), seq DIV 3, seq",
         "SELECT ELT(1 + seq % 3, 'centro', 'norte', 'Sul'), seq DIV 3, seq"},
        {"dias", "(dia date PRIMARY KEY, v int)", "(dia date PRIMARY KEY, v int)",
         "SELECT '1990-01-01' + INTERVAL seq DAY, seq", "SELECT '1990-01-01' + INTERVAL seq DAY, seq"},
        {"valores", "(valor decimal(12,2) PRIMARY KEY, v int)", "(valor decimal(12,2) PRIMARY KEY, v int)",
         "SELECT seq / 4 - 2000, seq", "SELECT seq / 4 - 2000, seq"},
        // Declared otherwise on B's side: not read by ranges.
        {"outro_tipo", "(codigo varchar(20) PRIMARY KEY, v int)", "(codigo varchar(30) PRIMARY KEY, v int)",
         selectA.c_str(), selectB.c_str()},
    };
    std::string tables;
    for (const auto& shape : shapes) {
        a.exec(std::string("CREATE TABLE ") + shape.name + " " + shape.definitionA);
        b.exec(std::string("CREATE TABLE ") + shape.name + " " + shape.definitionB);
        // 21,000 rows; about 4,200 only in A and 3,000 only in B.
        a.exec(std::string("INSERT INTO ") + shape.name + " " + shape.fillA + " FROM seq_1_to_21000 WHERE seq % 5 <> 1");
        b.exec(std::string("INSERT INTO ") + shape.name + " " + shape.fillB + " FROM seq_1_to_21000 WHERE seq % 7 <> 2");
        tables += (tables.empty() ? "" : ", ") + std::string(shape.name);
    }
    for (const auto* side : {&a, &b}) side->exec("ANALYZE TABLE " + tables);
    ASSERT_NE(b.rows("SELECT codigo FROM codigos ORDER BY codigo"), b.rows("SELECT codigo FROM binario ORDER BY codigo"));

    const Outcome perRow = run(compare::CheckMode::PerRow);
    const Outcome batched = run(compare::CheckMode::Batched);
    EXPECT_EQ(batched.destino, perRow.destino);
    EXPECT_EQ(batched.origem, perRow.origem);
    // Folded texts exist on the other side; only the rows missing by the server's rules go.
    EXPECT_EQ(perRow.destino.find("`codigos`(`codigo`, `preco`) VALUES ('MX.000022'"), std::string::npos);
    EXPECT_NE(perRow.destino.find("INSERT IGNORE INTO `codigos`(`codigo`, `preco`) VALUES ('MX.000002', 0.50000);"),
              std::string::npos);
}

// Table names that differ only in letter case within a schema, and another schema whose
// name differs from A's only in case: information_schema folds case in its WHERE clauses,
// so what the batched run learns from it must be told apart by the names' exact bytes.
TEST_F(CheckModeEquivalence, NamesThatDifferOnlyInLetterCase) {
    std::string upper = a.name();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    testsupport::adminExec("CREATE DATABASE `" + upper + "`");
    testsupport::adminExec("CREATE TABLE `" + upper + "`.itens (outra int PRIMARY KEY, v int)");
    testsupport::adminExec("INSERT INTO `" + upper + "`.itens VALUES (1, 1)");
    for (const auto* side : {&a, &b}) {
        side->exec("CREATE TABLE Itens (id int PRIMARY KEY, v varchar(10))");
        side->exec("CREATE TABLE itens (codigo varchar(10) PRIMARY KEY, n int)");
    }
    a.exec("INSERT INTO Itens VALUES (1, 'a'), (2, 'b'); INSERT INTO itens VALUES ('x', 1), ('y', 2)");
    b.exec("INSERT INTO Itens VALUES (2, 'b'), (3, 'c'); INSERT INTO itens VALUES ('y', 2), ('z', 3)");
    const Outcome perRow = run(compare::CheckMode::PerRow);
    const Outcome batched = run(compare::CheckMode::Batched);
    testsupport::adminExec("DROP DATABASE `" + upper + "`");
    EXPECT_EQ(batched.destino, perRow.destino);
    EXPECT_EQ(batched.origem, perRow.origem);
    EXPECT_NE(perRow.destino.find("INSERT IGNORE INTO `itens`(`codigo`, `n`) VALUES ('x', 1);"), std::string::npos);
    EXPECT_NE(perRow.origem.find("INSERT IGNORE INTO `Itens`(`id`, `v`) VALUES (3, 'c');"), std::string::npos);
}

// Shapes where a faster read once ended otherwise than the row-by-row check: each pair
// alone, both modes' whole outcome (scripts, or the error chain) compared.
TEST_F(CheckModeEquivalence, ShapesThatOnceDepartedEndAsPerRowEnds) {
    struct Shape {
        const char* name;
        const char* definitionA;
        const char* definitionB;
        const char* fillA; // statements with `t` for the table
        const char* fillB;
    };
    const Shape shapes[] = {
        // A's key is a nullable column of B, which has a key of its own; A's table too large
        // for a group, B's small: B's rows with NULL or another letter case there are
        // missing in A.
        {"nulos", "(k varchar(10) COLLATE utf8mb4_bin PRIMARY KEY, v int)",
         "(id int AUTO_INCREMENT PRIMARY KEY, k varchar(10) COLLATE utf8mb4_bin NULL, v int)",
         "INSERT INTO t SELECT CONCAT('k', seq), seq FROM seq_1_to_6000",
         "INSERT INTO t (k, v) VALUES ('k1',1),(NULL,2),('K2',3),(NULL,4)"},
        {"nulos_myisam", "(k varchar(10) COLLATE utf8mb4_bin PRIMARY KEY, v int) ENGINE=MyISAM",
         "(id int AUTO_INCREMENT PRIMARY KEY, k varchar(10) COLLATE utf8mb4_bin NULL, v int) ENGINE=MyISAM",
         "INSERT INTO t SELECT CONCAT('k', seq), seq FROM seq_1_to_6000",
         "INSERT INTO t (k, v) VALUES ('k1',1),(NULL,2),('K2',3),(NULL,4)"},
        {"nulos_geral", "(k varchar(10) COLLATE utf8mb4_general_ci PRIMARY KEY, v int)",
         "(id int AUTO_INCREMENT PRIMARY KEY, k varchar(10) COLLATE utf8mb4_general_ci NULL, v int)",
         "INSERT INTO t SELECT CONCAT('k', seq), seq FROM seq_1_to_6000",
         "INSERT INTO t (k, v) VALUES ('K1',1),(NULL,2),('x',3),(NULL,4)"},
        // Integer keys whose text is not plain digits: zero-filled, or NULL in B's copy.
        {"zerofill", "(id int(5) unsigned zerofill PRIMARY KEY, v int)",
         "(id int(5) unsigned zerofill PRIMARY KEY, v int)", "INSERT INTO t VALUES (1,1),(2,2),(3,3)",
         "INSERT INTO t VALUES (2,2),(4,4)"},
        {"inteiro_nulo", "(id int PRIMARY KEY, v int)", "(bid int AUTO_INCREMENT PRIMARY KEY, id int NULL, v int)",
         "INSERT INTO t VALUES (1,1),(2,2),(3,3)", "INSERT INTO t (id, v) VALUES (1,1),(NULL,5)"},
        // A column the client cannot read, no row missing: the row-by-row read fails on it.
        {"inet6", "(id int PRIMARY KEY, ip inet6)", "(id int PRIMARY KEY, ip inet6)",
         "INSERT INTO t VALUES (1,'::1'),(2,NULL)", "INSERT INTO t VALUES (1,'::1'),(2,NULL)"},
        {"inet6_grande", "(id int PRIMARY KEY, ip inet6)", "(id int PRIMARY KEY, ip inet6)",
         "INSERT INTO t SELECT seq, NULL FROM seq_1_to_6000", "INSERT INTO t SELECT seq, NULL FROM seq_1_to_6000"},
    };
    const auto replaced = [](std::string text) {
        for (std::size_t at = text.find(" t "); at != std::string::npos; at = text.find(" t ", at + 1)) {
            text.replace(at + 1, 1, "tabela");
        }
        return text;
    };
    const compare::CheckMode modes[2] = {compare::CheckMode::PerRow, compare::CheckMode::Batched};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        a.exec(std::string("CREATE TABLE tabela ") + shape.definitionA);
        b.exec(std::string("CREATE TABLE tabela ") + shape.definitionB);
        a.exec(replaced(shape.fillA));
        b.exec(replaced(shape.fillB));
        for (const auto* side : {&a, &b}) side->exec("ANALYZE TABLE tabela");
        Outcome outcomes[2];
        std::string errors[2];
        for (int i = 0; i < 2; ++i) {
            try {
                outcomes[i] = run(modes[i]);
            } catch (const db::Error& error) {
                errors[i] = error.what();
            }
        }
        EXPECT_EQ(errors[1], errors[0]);
        EXPECT_EQ(outcomes[1].destino, outcomes[0].destino);
        EXPECT_EQ(outcomes[1].origem, outcomes[0].origem);
        for (const auto* side : {&a, &b}) side->exec("DROP TABLE tabela");
    }
}

// A's key zero-filled, B's copy of it a text: each side's rows are looked up by the plain
// digits of A's integers, so B's '4' holds A's 4 and its '00000005' does not hold A's 5,
// while A's 5 holds B's '00000005'. Small and large, either side zero-filled, both modes
// write these scripts.
TEST_F(CheckModeEquivalence, AZeroFilledKeyAgainstATextCopy) {
    for (const bool swapped : {false, true}) {
        for (const int extra : {0, 6000}) {
            SCOPED_TRACE(std::to_string(extra) + (swapped ? " swapped" : ""));
            testsupport::TestDatabase& filled = swapped ? b : a;
            testsupport::TestDatabase& text = swapped ? a : b;
            filled.exec("CREATE TABLE tabela (k int(8) unsigned zerofill PRIMARY KEY, v int)");
            text.exec("CREATE TABLE tabela (k varchar(20) PRIMARY KEY, v int)");
            filled.exec("INSERT INTO tabela VALUES (4, 1), (5, 2), (123456789, 3)");
            text.exec("INSERT INTO tabela VALUES ('4', 1), ('00000005', 2), ('7', 9)");
            if (extra) {
                for (auto* side : {&a, &b}) {
                    side->exec("INSERT INTO tabela SELECT 1000 + seq, seq FROM seq_1_to_" + std::to_string(extra));
                }
            }
            for (const auto* side : {&a, &b}) side->exec("ANALYZE TABLE tabela");
            const std::string fromFilled =
                kHeader + block("tabela", {"INSERT IGNORE INTO `tabela`(`k`, `v`) VALUES (00000005, 2);",
                                           "INSERT IGNORE INTO `tabela`(`k`, `v`) VALUES (123456789, 3);"});
            const std::string fromText = kHeader + block("tabela", {"INSERT IGNORE INTO `tabela`(`k`, `v`) VALUES ('7', 9);"});
            for (const auto mode : {compare::CheckMode::PerRow, compare::CheckMode::Batched}) {
                SCOPED_TRACE(mode == compare::CheckMode::PerRow ? "per row" : "batched");
                const Outcome outcome = run(mode);
                EXPECT_EQ(outcome.destino, swapped ? fromText : fromFilled);
                EXPECT_EQ(outcome.origem, swapped ? fromFilled : fromText);
            }
            for (const auto* side : {&a, &b}) side->exec("DROP TABLE tabela");
        }
    }
}

TEST_F(CheckModeEquivalence, FailingLookupsGiveTheSameChain) {
    // Between two tables that would be checked in the same group as it.
    for (const auto* side : {&a, &b}) {
        side->exec("CREATE TABLE s (id int PRIMARY KEY); INSERT INTO s VALUES (1)");
        side->exec("CREATE TABLE u (id int PRIMARY KEY); INSERT INTO u VALUES (1)");
    }
    a.exec("INSERT INTO s VALUES (2)");
    a.exec("CREATE TABLE t (codigo varchar(5) PRIMARY KEY)");
    b.exec("CREATE TABLE t (outro varchar(5))");
    a.exec("INSERT INTO t VALUES ('x')");
    std::string messages[2];
    const compare::CheckMode modes[2] = {compare::CheckMode::PerRow, compare::CheckMode::Batched};
    for (int i = 0; i < 2; ++i) {
        try {
            run(modes[i]);
            ADD_FAILURE() << "no error";
        } catch (const db::Error& error) {
            messages[i] = error.what();
        }
    }
    EXPECT_EQ(messages[0],
              "Erro em GerarRegistros.\rErro em RegistroFaltando.\rErro em CheckExistRecord.\rSQL Error: Unknown "
              "column 'codigo' in 'WHERE'\rt\rSELECT * FROM `" + b.name() +
              "`.`t`\r\nWHERE (1=1)\r\n  AND `codigo` = 'x'\r\n");
    EXPECT_EQ(messages[1], messages[0]);
}

// B's table lacks A's key column: the row-by-row lookup of its first row fails before it
// is sent, and reports the lookup made before it, the last row of the table before, which
// the batched run answered without any lookup.
TEST_F(CheckModeEquivalence, AKeyColumnMissingFromTheSourceReportsTheLookupBefore) {
    for (const auto* side : {&a, &b}) side->exec("CREATE TABLE s (id int PRIMARY KEY, v int)");
    a.exec("INSERT INTO s VALUES (1,1),(2,2)");
    b.exec("INSERT INTO s VALUES (1,1),(2,2),(3,3)");
    a.exec("CREATE TABLE t (codigo varchar(5) PRIMARY KEY)");
    b.exec("CREATE TABLE t (outro varchar(5))");
    b.exec("INSERT INTO t VALUES ('y')");
    std::string messages[2];
    const compare::CheckMode modes[2] = {compare::CheckMode::PerRow, compare::CheckMode::Batched};
    for (int i = 0; i < 2; ++i) {
        try {
            run(modes[i]);
            ADD_FAILURE() << "no error";
        } catch (const db::Error& error) {
            messages[i] = error.what();
        }
    }
    EXPECT_EQ(messages[0], "Erro em GerarRegistros.\rErro em RegistroFaltando.\rErro em CheckExistRecord.\rField "
                           "'codigo' not found\rt\rSELECT * FROM `" + a.name() +
                               "`.`s`\r\nWHERE (1=1)\r\n  AND `id` = '3'\r\n");
    EXPECT_EQ(messages[1], messages[0]);
}

} // namespace

namespace {

// Deletes one row of A's table through another session once the run has begun writing
// that table's lines (its row range is the table's size).
class DeletingProgress : public compare::Progress {
public:
    DeletingProgress(db::Connection& other, int tableRows, std::string statement)
        : other_(other), tableRows_(tableRows), statement_(std::move(statement)) {}
    void rowsStart(int count) override { armed_ = count == tableRows_; }
    void processEvents() override {
        if (!armed_ || done_) return;
        other_.execute(statement_);
        other_.execute("COMMIT");
        done_ = true;
    }
    bool done() const { return done_; }

private:
    db::Connection& other_;
    int tableRows_;
    std::string statement_;
    bool armed_ = false;
    bool done_ = false;
};

// On a server whose statements each read the latest committed rows, a row that another
// session deletes while the run writes a large table's missing rows is not among those read
// back for it: the lines already written for the table are taken back and the table is
// checked again as it now stands. The scripts are those of a row-by-row run after the
// delete, with nothing written twice.
TEST(MissingRowsReadLate, ATableChangedMeanwhileIsCheckedAgainAsItNowStands) {
    testsupport::ExtraServer server({"--transaction-isolation=READ-COMMITTED"});
    const auto settings = [&](db::Connection& connection, const std::string& database) {
        connection.hostName = "127.0.0.1";
        connection.port = server.port();
        connection.user = "root";
        connection.password = "";
        connection.database = database;
        connection.readOptionFiles = false;
    };
    db::Connection admin;
    settings(admin, "mysql");
    admin.connect();
    for (const char* statement :
         {"CREATE DATABASE la", "CREATE DATABASE lb", "CREATE TABLE la.pedidos (id int PRIMARY KEY, v varchar(20))",
          "CREATE TABLE lb.pedidos (id int PRIMARY KEY, v varchar(20))",
          "INSERT INTO la.pedidos SELECT seq, CONCAT('pedido ', seq) FROM seq_1_to_12000",
          // 3,000 rows only in A: more than one block of them is read back.
          "INSERT INTO lb.pedidos SELECT seq, CONCAT('pedido ', seq) FROM seq_1_to_12000 WHERE seq % 4 <> 0",
          "ANALYZE TABLE la.pedidos, lb.pedidos", "COMMIT"}) {
        admin.execute(statement);
    }
    const auto run = [&](compare::Progress& progress, compare::CheckMode mode) {
        db::Connection bancoA, bancoB;
        settings(bancoA, "la");
        settings(bancoB, "lb");
        TempDir dir;
        compare::GerarRegistros(bancoA, bancoB, progress, dir.path(), mode);
        return std::make_pair(readFile(dir.path() / "ExecutarDestino.sql"), readFile(dir.path() / "ExecutarOrigem.sql"));
    };
    // A row only in A, in the second block of those read back.
    DeletingProgress deleting(admin, 12000, "DELETE FROM la.pedidos WHERE id = 11996");
    const auto batched = run(deleting, compare::CheckMode::Batched);
    ASSERT_TRUE(deleting.done());
    compare::Progress quiet;
    const auto perRow = run(quiet, compare::CheckMode::PerRow);
    EXPECT_EQ(batched.first, perRow.first);
    EXPECT_EQ(batched.second, perRow.second);
    EXPECT_EQ(perRow.first.find("VALUES (11996, "), std::string::npos);
    EXPECT_NE(perRow.first.find("VALUES (11992, 'pedido 11992');"), std::string::npos);
}

} // namespace

namespace {

// A server that takes statements of 1 MB at most (as shared hosting often sets it): small
// tables that miss many rows with long text keys both ways, and a large one, are compared as
// row by row compares them, in statements that each fit.
TEST(SmallPacketServer, EveryStatementFitsAndTheScriptsAreThoseOfPerRow) {
    testsupport::ExtraServer server({"--max-allowed-packet=1M"});
    const auto settings = [&](db::Connection& connection, const std::string& database) {
        connection.hostName = "127.0.0.1";
        connection.port = server.port();
        connection.user = "root";
        connection.password = "";
        connection.database = database;
        connection.readOptionFiles = false;
    };
    db::Connection admin;
    settings(admin, "mysql");
    admin.connect();
    admin.execute("CREATE DATABASE pa");
    admin.execute("CREATE DATABASE pb");
    const std::string key = "CONCAT(REPEAT('chave longa ', 30), LPAD(seq, 6, '0'))";
    for (const char* table : {"curta1", "curta2", "curta3", "longa"}) {
        for (const char* side : {"pa", "pb"}) {
            admin.execute(std::string("CREATE TABLE ") + side + "." + table +
                          " (k varchar(400) CHARACTER SET latin1 PRIMARY KEY, v int) ENGINE=MyISAM");
        }
        const std::string rows = std::string(table) == "longa" ? "9000" : "3000";
        // Most rows only in A, some only in B.
        admin.execute(std::string("INSERT INTO pa.") + table + " SELECT " + key + ", seq FROM seq_1_to_" + rows +
                      " WHERE seq % 10 <> 0");
        admin.execute(std::string("INSERT INTO pb.") + table + " SELECT " + key + ", seq FROM seq_1_to_" + rows +
                      " WHERE seq % 10 = 0 OR seq % 7 = 0");
    }
    admin.execute("ANALYZE TABLE pa.curta1, pa.curta2, pa.curta3, pa.longa, pb.curta1, pb.curta2, pb.curta3, pb.longa");
    admin.execute("COMMIT");
    const auto run = [&](compare::CheckMode mode) {
        db::Connection bancoA, bancoB;
        settings(bancoA, "pa");
        settings(bancoB, "pb");
        TempDir dir;
        compare::Progress progress;
        compare::GerarRegistros(bancoA, bancoB, progress, dir.path(), mode);
        return std::make_pair(readFile(dir.path() / "ExecutarDestino.sql"), readFile(dir.path() / "ExecutarOrigem.sql"));
    };
    const auto perRow = run(compare::CheckMode::PerRow);
    const auto batched = run(compare::CheckMode::Batched);
    EXPECT_EQ(batched.first, perRow.first);
    EXPECT_EQ(batched.second, perRow.second);
    EXPECT_GT(perRow.first.size(), 4u << 20);
}

} // namespace
