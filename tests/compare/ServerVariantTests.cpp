// Two servers of their own, as a shop server and a hosted one often are: in different time
// zones, a fixed offset or a named zone with summer time, or in one zone. TIMESTAMP values
// keep their instants through both scripts applied with the mariadb client, and every
// statement the tool sends (read from both servers' general logs) stays within what every
// server family it claims takes (README, "Servers").

#include <gtest/gtest.h>

#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "Faults.h"
#include "TestSupport.h"
#include "compare/Comparison.h"
#include "db/Connection.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ExtraServer;
using testsupport::Row;

const std::string kHeader = "SET @exec_trigger = 1;\r\nSET unique_checks = 0;\r\nSET foreign_key_checks = 0;\r\n";

class ServerVariants : public ::testing::Test {
protected:
    // A keeps its host's zone (SYSTEM); B starts at -03:00 and is moved per test. Both log
    // every statement to mysql.general_log.
    static void SetUpTestSuite() {
        serverA_ = new ExtraServer({"--general-log=1", "--log-output=TABLE"});
        serverB_ = new ExtraServer({"--default-time-zone=-03:00", "--general-log=1", "--log-output=TABLE"});
    }
    static void TearDownTestSuite() {
        delete serverA_;
        delete serverB_;
        serverA_ = serverB_ = nullptr;
    }

    void SetUp() override {
        for (auto* server : {serverA_, serverB_}) {
            server->exec("DROP DATABASE IF EXISTS loja; CREATE DATABASE loja CHARACTER SET utf8mb4");
        }
        serverA_->exec("SET GLOBAL time_zone = 'SYSTEM'");
        serverB_->exec("SET GLOBAL time_zone = '-03:00'");
    }

    static void point(db::Connection& connection, const ExtraServer& server) {
        connection.hostName = "127.0.0.1";
        connection.port = server.port();
        connection.user = "root";
        connection.password = "";
        connection.database = "loja";
        connection.readOptionFiles = false;
    }

    // Statements on a server, in a session that reads and writes TIMESTAMP texts in UTC.
    static void inUtc(const ExtraServer& server, const std::string& sql) {
        server.exec("SET time_zone = '+00:00'; " + sql, "loja");
    }

    struct Run {
        std::string destino;
        std::string origem;
        std::vector<std::string> statementsA;
        std::vector<std::string> statementsB;
    };

    // The tool's comparison of A with B, its scripts, and the statements each server got
    // from the tool's two connections.
    // With alterados, the changed rows too.
    static Run compare(compare::CheckMode mode, const fs::path& directory, bool alterados = false) {
        db::Connection bancoA;
        db::Connection bancoB;
        point(bancoA, *serverA_);
        point(bancoB, *serverB_);
        compare::Progress progress;
        compare::Alterados changes;
        compare::GerarRegistros(bancoA, bancoB, progress, directory, mode, alterados ? &changes : nullptr);
        Run run{testsupport::readFile(directory / "ExecutarDestino.sql"),
                testsupport::readFile(directory / "ExecutarOrigem.sql"), {}, {}};
        const auto logged = [](const ExtraServer& server, db::Connection& connection) {
            std::vector<std::string> statements;
            const std::string thread = std::to_string(mysql_thread_id(connection.handle()));
            for (const auto& row : server.rows("SELECT argument FROM mysql.general_log WHERE command_type = 'Query' "
                                               "AND thread_id = " + thread + " ORDER BY event_time")) {
                statements.push_back(row[0].value_or(""));
            }
            return statements;
        };
        run.statementsA = logged(*serverA_, bancoA);
        run.statementsB = logged(*serverB_, bancoB);
        return run;
    }

    static void apply(const ExtraServer& server, const fs::path& script) {
        const std::string command = "mariadb --no-defaults --default-character-set=utf8mb4 -uroot -h127.0.0.1 -P" +
                                    std::to_string(server.port()) + " loja < '" + script.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    static ExtraServer* serverA_;
    static ExtraServer* serverB_;
};

ExtraServer* ServerVariants::serverA_ = nullptr;
ExtraServer* ServerVariants::serverB_ = nullptr;

// The instants of a table, as seconds since the epoch, whatever the session's zone.
std::vector<Row> instants(const ExtraServer& server, const std::string& table) {
    if (table == "marcas") return server.rows("SELECT UNIX_TIMESTAMP(t), v FROM marcas ORDER BY 1", "loja");
    return server.rows("SELECT id, UNIX_TIMESTAMP(quando), UNIX_TIMESTAMP(exato), dia FROM eventos ORDER BY id", "loja");
}

// Loads the zone rules into server's mysql schema with mariadb-tzinfo-to-sql; fails the test
// loudly where the tool is missing, since the named-zone case would then prove nothing.
void loadZoneRules(const ExtraServer& server) {
    ASSERT_EQ(std::system("command -v mariadb-tzinfo-to-sql >/dev/null"), 0)
        << "mariadb-tzinfo-to-sql is missing (Debian: package mariadb-server, with tzdata): the named-zone case "
           "needs the zone rules loaded into the server";
    testsupport::runShell("mariadb-tzinfo-to-sql /usr/share/zoneinfo 2>/dev/null | mariadb --no-defaults -uroot "
                          "-h127.0.0.1 -P" + std::to_string(server.port()) + " mysql");
}

struct ZoneCase {
    const char* name;
    const char* zone; // B's zone: what a new session there, and so the client applying a script, starts in
    bool rules;       // needs the zone rules loaded
};

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.name << " (" << c.zone << ")"; }

class TimestampsAcrossZones : public ServerVariants, public ::testing::WithParamInterface<ZoneCase> {};

// TIMESTAMP keys holding the same instants on both sides are found on both sides; the rows
// each side lacks are written as texts in UTC, inside lines that set the session applying
// the script to UTC and back, so that after both scripts are applied with the mariadb
// client both sides hold the same instants, none twice, and a second run finds nothing
// missing. Among them are instants around the summer-time changes of the named zone
// (2024-03-10 07:00 and 2024-11-03 06:00 UTC in New York), two that New York's clock shows
// alike (01:30 on 2024-11-03, once in summer time and once after it), and a DATETIME, which
// holds no zone and keeps its text.
TEST_P(TimestampsAcrossZones, BothSidesEndWithTheSameInstants) {
    const ZoneCase& c = GetParam();
    if (c.rules) loadZoneRules(*serverB_);
    serverB_->exec(std::string("SET GLOBAL time_zone = '") + c.zone + "'");
    for (auto* server : {serverA_, serverB_}) {
        server->exec("CREATE TABLE marcas (t timestamp NOT NULL PRIMARY KEY, v int); "
                     "CREATE TABLE eventos (id int PRIMARY KEY, quando timestamp NULL, exato timestamp(3) NULL, "
                     "dia datetime)", "loja");
    }
    inUtc(*serverA_, "INSERT INTO marcas VALUES ('2024-01-15 12:00:00', 1), ('2024-03-10 06:30:00', 2), "
                     "('2024-03-10 07:30:00', 3), ('2024-07-01 02:00:00', 4), ('2024-11-03 04:30:00', 5), "
                     "('2001-09-09 01:46:40', 6), ('2024-11-03 06:30:00', 9)");
    inUtc(*serverB_, "INSERT INTO marcas VALUES ('2024-01-15 12:00:00', 1), ('2024-03-10 07:30:00', 3), "
                     "('2024-07-01 02:00:00', 4), ('2024-11-03 07:30:00', 7), ('2037-12-31 23:59:59', 8), "
                     "('2024-11-03 05:30:00', 10)");
    inUtc(*serverA_, "INSERT INTO eventos VALUES (1, '2024-03-10 06:59:59', '2024-03-10 07:00:00.250', "
                     "'2024-03-10 02:30:00'), (2, '2024-06-30 23:00:00', NULL, NULL), (3, NULL, "
                     "'2024-11-03 04:59:59.999', '2024-11-03 01:30:00')");
    inUtc(*serverB_, "INSERT INTO eventos VALUES (2, '2024-06-30 23:00:00', NULL, NULL), (4, '2024-12-31 23:30:00', "
                     "'1970-01-01 00:00:01.500', '1999-12-31 23:59:59'), (5, '0000-00-00 00:00:00', NULL, NULL)");

    testsupport::TempDir dir("conferencia-zones");
    const Run run = compare(compare::CheckMode::Batched, dir.path());
    const testsupport::TempDir perRowDir("conferencia-zones");
    const Run perRow = compare(compare::CheckMode::PerRow, perRowDir.path());
    EXPECT_EQ(perRow.destino, run.destino);
    EXPECT_EQ(perRow.origem, run.origem);
    const std::string start = kHeader + "SET @conferencia_time_zone = @@session.time_zone;\r\nSET time_zone = '+00:00';\r\n";
    const std::string end = "SET time_zone = @conferencia_time_zone;\r\n";
    const auto script = [&](const ExtraServer& source, const std::string& marcas, const std::string& eventos) {
        std::string text = start;
        for (const auto& row : source.rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'loja'")) {
            const std::string& body = *row[0] == "marcas" ? marcas : eventos;
            text += "/*!40000 ALTER TABLE `" + *row[0] + "` DISABLE KEYS */;\r\n" + body + "/*!40000 ALTER TABLE `" +
                    *row[0] + "` ENABLE KEYS */;\r\n";
        }
        return text + end;
    };
    EXPECT_EQ(run.destino,
              script(*serverA_,
                     "INSERT IGNORE INTO `marcas`(`t`, `v`) VALUES ('2001-09-09 01:46:40', 6);\r\n"
                     "INSERT IGNORE INTO `marcas`(`t`, `v`) VALUES ('2024-03-10 06:30:00', 2);\r\n"
                     "INSERT IGNORE INTO `marcas`(`t`, `v`) VALUES ('2024-11-03 04:30:00', 5);\r\n"
                     "INSERT IGNORE INTO `marcas`(`t`, `v`) VALUES ('2024-11-03 06:30:00', 9);\r\n",
                     "INSERT IGNORE INTO `eventos`(`id`, `quando`, `exato`, `dia`) VALUES (1, '2024-03-10 06:59:59', "
                     "'2024-03-10 07:00:00.250', '2024-03-10 02:30:00');\r\n"
                     "INSERT IGNORE INTO `eventos`(`id`, `quando`, `exato`, `dia`) VALUES (3, NULL, "
                     "'2024-11-03 04:59:59.999', '2024-11-03 01:30:00');\r\n"));
    EXPECT_EQ(run.origem,
              script(*serverB_,
                     "INSERT IGNORE INTO `marcas`(`t`, `v`) VALUES ('2024-11-03 05:30:00', 10);\r\n"
                     "INSERT IGNORE INTO `marcas`(`t`, `v`) VALUES ('2024-11-03 07:30:00', 7);\r\n"
                     "INSERT IGNORE INTO `marcas`(`t`, `v`) VALUES ('2037-12-31 23:59:59', 8);\r\n",
                     "INSERT IGNORE INTO `eventos`(`id`, `quando`, `exato`, `dia`) VALUES (4, '2024-12-31 23:30:00', "
                     "'1970-01-01 00:00:01.500', '1999-12-31 23:59:59');\r\n"
                     "INSERT IGNORE INTO `eventos`(`id`, `quando`, `exato`, `dia`) VALUES (5, '0000-00-00 00:00:00', "
                     "NULL, NULL);\r\n"));

    apply(*serverB_, dir.path() / "ExecutarDestino.sql");
    apply(*serverA_, dir.path() / "ExecutarOrigem.sql");
    for (const std::string table : {"marcas", "eventos"}) {
        EXPECT_EQ(instants(*serverA_, table), instants(*serverB_, table)) << table;
    }
    EXPECT_EQ(serverA_->rows("SELECT COUNT(*) FROM marcas", "loja"), (std::vector<Row>{{"10"}}));
    EXPECT_EQ(serverA_->rows("SELECT COUNT(*) FROM eventos", "loja"), (std::vector<Row>{{"5"}}));

    const testsupport::TempDir againDir("conferencia-zones");
    const Run again = compare(compare::CheckMode::Batched, againDir.path());
    EXPECT_EQ(again.destino, start + end);
    EXPECT_EQ(again.origem, start + end);
}

INSTANTIATE_TEST_SUITE_P(Zones, TimestampsAcrossZones,
                         ::testing::Values(ZoneCase{"FixedOffset", "-03:00", false},
                                           ZoneCase{"NamedWithSummerTime", "America/New_York", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two servers that share a zone (-03:00 on both) need no change: the scripts hold
// TIMESTAMP texts in that zone and nothing else, as they always did, and applied with the
// client they give both sides the same instants.
TEST_F(ServerVariants, ServersInOneZoneKeepTheScriptsAsTheyWere) {
    serverA_->exec("SET GLOBAL time_zone = '-03:00'");
    for (auto* server : {serverA_, serverB_}) server->exec("CREATE TABLE marcas (t timestamp NOT NULL PRIMARY KEY, v int)", "loja");
    inUtc(*serverA_, "INSERT INTO marcas VALUES ('2024-01-15 12:00:00', 1), ('2024-03-10 07:30:00', 3)");
    inUtc(*serverB_, "INSERT INTO marcas VALUES ('2024-07-01 02:00:00', 2), ('2024-03-10 07:30:00', 3)");
    const testsupport::TempDir dir("conferencia-zones");
    const Run run = compare(compare::CheckMode::Batched, dir.path());
    const auto block = [](const std::string& row) {
        return kHeader + "/*!40000 ALTER TABLE `marcas` DISABLE KEYS */;\r\nINSERT IGNORE INTO `marcas`(`t`, `v`) VALUES " +
               row + ";\r\n/*!40000 ALTER TABLE `marcas` ENABLE KEYS */;\r\n";
    };
    EXPECT_EQ(run.destino, block("('2024-01-15 09:00:00', 1)"));
    EXPECT_EQ(run.origem, block("('2024-06-30 23:00:00', 2)"));
    for (const auto& statements : {run.statementsA, run.statementsB}) {
        for (const auto& statement : statements) EXPECT_EQ(statement.find("SET time_zone"), std::string::npos) << statement;
    }
    apply(*serverB_, dir.path() / "ExecutarDestino.sql");
    apply(*serverA_, dir.path() / "ExecutarOrigem.sql");
    EXPECT_EQ(instants(*serverA_, "marcas"), instants(*serverB_, "marcas"));
    EXPECT_EQ(serverA_->rows("SELECT COUNT(*) FROM marcas", "loja"), (std::vector<Row>{{"3"}}));
}

// A text sent to the server split at its top-level semicolons, with what lies outside names
// in backticks and literals in single quotes; problem says why it cannot be read so, or that
// a double quote stands outside them (a server with ANSI_QUOTES reads that as a name).
struct Scanned {
    std::vector<std::string> statements;
    std::vector<std::string> bare; // each statement's text outside names and literals, upper case
    std::string problem;
};

Scanned scan(const std::string& text) {
    Scanned out;
    std::string statement;
    std::string bare;
    enum { Plain, Name, Literal } state = Plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (state == Name) {
            if (c == '`') state = Plain;
        } else if (state == Literal) {
            if (c == '\\') {
                statement += c;
                ++i;
                if (i < text.size()) statement += text[i];
                continue;
            }
            if (c == '\'') state = Plain;
        } else if (c == '`') {
            state = Name;
        } else if (c == '\'') {
            state = Literal;
        } else if (c == '"') {
            out.problem = "a double-quoted string";
        } else if (c == ';') {
            out.statements.push_back(statement);
            out.bare.push_back(bare);
            statement.clear();
            bare.clear();
            continue;
        } else {
            bare += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        statement += c;
    }
    if (state != Plain) out.problem = "an unterminated name or literal";
    out.statements.push_back(statement);
    out.bare.push_back(bare);
    return out;
}

// Why a statement falls outside what README's "Servers" table lists as taken by MySQL 5.6 to
// 8.0 and MariaDB 10.3 on; empty when it does not.
std::string outsideTheTable(const std::string& text) {
    const Scanned scanned = scan(text);
    if (!scanned.problem.empty()) return scanned.problem;
    static const std::vector<std::string> openings = {
        "SELECT ", "(SELECT ", "SHOW COLUMNS FROM ", "EXPLAIN SELECT ", "SET TIME_ZONE = ", "SET AUTOCOMMIT=0", "ROLLBACK"};
    // CAST to a floating-point type (MySQL 8.0.17+), columns MySQL 5.6 lacks, zone names that
    // need loaded rules, and syntax of the newer servers only.
    static const std::vector<std::string> denied = {
        "AS DOUBLE", "AS FLOAT", "AS REAL", "GENERATION_EXPRESSION", "IS_GENERATED", "CONVERT_TZ", "WITH ",
        " OVER", "LATERAL", "JSON_", "->", "RETURNING", "INTERSECT", "EXCEPT", "VALUES ROW", "SHOW FULL"};
    for (std::size_t i = 0; i < scanned.bare.size(); ++i) {
        std::string bare = scanned.bare[i];
        while (!bare.empty() && (bare.front() == '\r' || bare.front() == '\n' || bare.front() == ' ')) bare.erase(0, 1);
        if (bare.empty() && i + 1 == scanned.bare.size()) continue;
        bool known = false;
        for (const auto& opening : openings) known = known || bare.rfind(opening, 0) == 0;
        if (!known) return "a statement that opens with something else: " + scanned.statements[i];
        for (const auto& construct : denied) {
            if (bare.find(construct) != std::string::npos) return construct;
        }
    }
    return "";
}

TEST(StatementRules, TheCheckerTellsConstructsOutsideTheTable) {
    struct RuleCase {
        const char* statement;
        const char* reason;
    };
    const std::vector<RuleCase> cases = {
        {"SELECT `a`, `f` + 0e0 FROM `x`.`t` WHERE `n` = 'say \"hi\"; it''s \\' fine'", ""},
        {"SELECT `COLUMN_NAME` FROM `information_schema`.`COLUMNS` WHERE `COLUMN_KEY` = \"PRI\"", "a double-quoted string"},
        {"SELECT *, CAST(`f` AS DOUBLE) FROM `x`.`t`", "AS DOUBLE"},
        {"SELECT `GENERATION_EXPRESSION` FROM `information_schema`.`COLUMNS`", ""},
        {"SELECT GENERATION_EXPRESSION FROM information_schema.COLUMNS", "GENERATION_EXPRESSION"},
        {"SET time_zone = '+00:00'", ""},
        {"SET time_zone = 'America/New_York'", ""},
        {"SELECT 1;\r\nSELECT 2", ""},
        {"SELECT 1;\r\nDELETE FROM `t`", "a statement that opens with something else: \r\nDELETE FROM `t`"},
        {"SELECT CONVERT_TZ(`t`, '+00:00', 'SYSTEM') FROM `t`", "CONVERT_TZ"},
    };
    for (const auto& c : cases) EXPECT_EQ(outsideTheTable(c.statement), c.reason) << c.statement;
}

// A pair with every kind of column the tool reads apart (FLOAT, long texts, generated,
// invisible, TIMESTAMP keys and values, composite keys, a table without a key), rows missing
// both ways and enough of them to go through the ordered and the grouped checks, tables
// that differ by a day's changes for the figures of key ranges, on servers in different
// zones, in both check modes, with the changed rows: every statement either server got
// from the tool is within the table.
TEST_F(ServerVariants, EveryStatementIsWithinTheCompatibilityTable) {
    for (auto* server : {serverA_, serverB_}) {
        server->exec("CREATE TABLE medidas (id int PRIMARY KEY, f float, g float(7,2), d double, obs longtext); "
                     "CREATE TABLE calc (id int PRIMARY KEY, preco decimal(10,2), total decimal(12,2) AS (preco * 2) "
                     "VIRTUAL, nota varchar(20) INVISIBLE DEFAULT 'x', medida float INVISIBLE); "
                     "CREATE TABLE marcas (t timestamp NOT NULL PRIMARY KEY, v int); "
                     "CREATE TABLE itens (pedido int, produto varchar(10), quando timestamp NULL, "
                     "PRIMARY KEY (pedido, produto)); "
                     "CREATE TABLE grande (id bigint PRIMARY KEY, nome varchar(20), f float); "
                     "CREATE TABLE codigos (codigo varchar(20) PRIMARY KEY, v int); "
                     "CREATE TABLE diario (id int PRIMARY KEY, v int); "
                     "CREATE TABLE diario_codigos (codigo varchar(20) PRIMARY KEY, v int); "
                     "CREATE TABLE solta (v int)", "loja");
        const std::string skip = server == serverA_ ? "7" : "11";
        server->exec("INSERT INTO medidas SELECT seq, seq / 3, seq / 7, seq / 9, REPEAT('x', seq) FROM seq_1_to_40 "
                     "WHERE seq % " + skip + " <> 0; "
                     "INSERT INTO calc (id, preco, nota, medida) SELECT seq, seq, 'n', seq / 3 FROM seq_1_to_20 WHERE seq % " +
                     skip + " <> 0; "
                     "INSERT INTO marcas SELECT FROM_UNIXTIME(1700000000 + seq * 3600), seq FROM seq_1_to_30 WHERE seq % " +
                     skip + " <> 0; "
                     "INSERT INTO itens SELECT seq, 'p', FROM_UNIXTIME(1700000000 + seq) FROM seq_1_to_30 WHERE seq % " +
                     skip + " <> 0; "
                     "INSERT INTO grande SELECT seq, 'g', seq / 3 FROM seq_1_to_9000 WHERE seq % " + skip + " <> 0; "
                     "INSERT INTO codigos SELECT CONCAT('c', seq), seq FROM seq_1_to_6000 WHERE seq % " + skip + " <> 0; "
                     "INSERT INTO solta VALUES (1); ", "loja");
        // A day's changes: new rows at the end on one side, one missing on the other.
        const std::string last = server == serverA_ ? "9000" : "9040";
        server->exec("INSERT INTO diario SELECT seq, seq FROM seq_1_to_" + last + " WHERE seq <> " + skip + "00; "
                     "INSERT INTO diario_codigos SELECT CONCAT('c', LPAD(seq, 5, '0')), seq FROM seq_1_to_" + last +
                     " WHERE seq <> " + skip + "00; "
                     "ANALYZE TABLE medidas, calc, marcas, itens, grande, codigos, diario, diario_codigos, solta", "loja");
    }
    std::set<std::string> seen;
    bool sawFloat = false;
    bool sawZone = false;
    bool sawInvisible = false;
    bool sawRanges = false;
    bool sawRows = false;
    bool sawSearched = false;
    for (const auto mode : {compare::CheckMode::Batched, compare::CheckMode::PerRow}) {
        const testsupport::TempDir dir("conferencia-statements");
        const Run run = compare(mode, dir.path(), true);
        EXPECT_NE(run.destino.find("INSERT IGNORE INTO `grande`"), std::string::npos);
        EXPECT_NE(run.origem.find("INSERT IGNORE INTO `calc`"), std::string::npos);
        ASSERT_FALSE(run.statementsA.empty());
        ASSERT_FALSE(run.statementsB.empty());
        for (const auto* statements : {&run.statementsA, &run.statementsB}) {
            for (const auto& statement : *statements) {
                if (!seen.insert(statement).second) continue;
                EXPECT_EQ(outsideTheTable(statement), "") << statement;
                sawFloat = sawFloat || statement.find("`f` + 0e0") != std::string::npos;
                sawZone = sawZone || statement.rfind("SET time_zone", 0) == 0;
                sawInvisible = sawInvisible || statement.find("SELECT *, `medida`, `nota`") != std::string::npos;
                sawRanges = sawRanges || (statement.find("IF(`id` < ") != std::string::npos &&
                                          statement.find(" - ") != std::string::npos &&
                                          statement.find(") DIV ") != std::string::npos);
                sawRows = sawRows || statement.find("QUOTE(`v`)") != std::string::npos;
                sawSearched = sawSearched || statement.find("IF(`codigo` < 'c") != std::string::npos;
            }
        }
    }
    // The run did send the statements this is about.
    EXPECT_TRUE(sawFloat);
    EXPECT_TRUE(sawZone);
    EXPECT_TRUE(sawInvisible);
    EXPECT_TRUE(sawRanges);
    EXPECT_TRUE(sawRows);
    EXPECT_TRUE(sawSearched);
}

// Hosted servers often drop a session that sits idle for a few seconds (wait_timeout). While
// one server keeps the tool waiting, here on a table another session holds locked for three
// seconds, the other connection sits idle for longer than its server allows: the run, with
// the changed rows too, still ends with the scripts a server of the default limit gives.
TEST(ShortWaitTimeout, AConnectionIdleWhileTheOtherServerWorksIsKept) {
    const ExtraServer impatient({"--wait-timeout=1"});
    const std::string definition = "CREATE TABLE produtos (id int PRIMARY KEY, nome varchar(20), preco decimal(8,2))";
    const std::string rowsA = "INSERT INTO produtos SELECT seq, CONCAT('p', seq), seq / 4 FROM seq_1_to_40 WHERE seq <> 7";
    const std::string rowsB = "INSERT INTO produtos SELECT seq, CONCAT('p', seq), IF(seq = 5, 9, seq / 4) "
                              "FROM seq_1_to_41 WHERE seq <> 12";
    const auto run = [](int port, const std::string& nameA, const std::string& nameB) {
        db::Connection bancoA;
        db::Connection bancoB;
        for (const auto& [connection, name] : {std::pair{&bancoA, &nameA}, std::pair{&bancoB, &nameB}}) {
            connection->hostName = "127.0.0.1";
            connection->port = port;
            connection->user = "root";
            connection->password = "";
            connection->database = *name;
            connection->readOptionFiles = false;
        }
        const testsupport::TempDir dir("conferencia-idle");
        compare::Progress progress;
        compare::Alterados changes;
        std::vector<std::string> outcome;
        try {
            compare::GerarRegistros(bancoA, bancoB, progress, dir.path(), compare::CheckMode::Batched, &changes);
        } catch (const std::exception& error) {
            outcome.push_back(error.what());
        }
        for (const char* file : {"ExecutarDestino.sql", "ExecutarOrigem.sql", "AlteradosDestino.sql", "AlteradosOrigem.sql"}) {
            const auto path = dir.path() / file;
            outcome.push_back(fs::exists(path) ? testsupport::readFile(path) : std::string("<none>"));
        }
        return outcome;
    };

    const testsupport::TestDatabase patientA{"idla"};
    const testsupport::TestDatabase patientB{"idlb"};
    patientA.exec(definition + "; " + rowsA);
    patientB.exec(definition + "; " + rowsB);
    const auto expected = run(testsupport::server().port, patientA.name(), patientB.name());
    ASSERT_EQ(expected.size(), 4u) << expected.front();

    impatient.exec("CREATE DATABASE lojaa; CREATE DATABASE lojab");
    impatient.exec(definition + "; " + rowsA, "lojaa");
    impatient.exec(definition + "; " + rowsB, "lojab");
    for (const std::string locked : {"lojab", "lojaa"}) {
        SCOPED_TRACE(locked + " locked");
        std::thread holder([&] { impatient.exec("LOCK TABLES produtos WRITE; DO SLEEP(3); UNLOCK TABLES", locked); });
        // The lock is held once its session sleeps.
        for (int i = 0; i < 100 && impatient.rows("SELECT 1 FROM information_schema.PROCESSLIST WHERE INFO = "
                                                  "'DO SLEEP(3)'").empty();
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto outcome = run(impatient.port(), "lojaa", "lojab");
        holder.join();
        EXPECT_EQ(outcome, expected);
    }
}

} // namespace
