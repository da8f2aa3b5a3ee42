// The fixture itself: if these fail, every database test's verdict is suspect.

#include "TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "db/Connection.h"

using testsupport::Row;
using testsupport::TestDatabase;

namespace {

// Builds the query only; the caller runs it through a database that is still alive. The name goes
// in unescaped, so it must contain no quotes.
std::string schemaCount(const std::string& name) {
    return "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + name + "'";
}

// Expects body to throw std::runtime_error whose whole message is expected.
template <typename Body>
void expectError(Body body, const std::string& expected) {
    // The inner catch compares the message and rethrows, so EXPECT_THROW still sees the exception.
    // If body throws nothing or another type, the comparison is skipped and EXPECT_THROW reports
    // the failure.
    EXPECT_THROW(
        {
            try {
                body();
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), expected);
                throw;
            }
        },
        std::runtime_error);
}

// Puts a backslash before each regex metacharacter so that EXPECT_DEATH matches the text
// literally: "support)." becomes "support\)\.".
std::string regexQuoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

} // namespace

TEST(TestDatabaseTest, CreatesAnEmptyUtf8mb4DatabaseNamedPrefixPidCounter) {
    TestDatabase first("sup");
    TestDatabase second("sup");

    const std::string stem = "sup_" + std::to_string(::getpid()) + "_";
    // Fatal on mismatch, because the substr and stoul below rely on the stem being there.
    ASSERT_EQ(first.name().substr(0, stem.size()), stem);
    const unsigned long counter = std::stoul(first.name().substr(stem.size()));
    // stoul stops at the first non-digit, so rebuilding the name shows that nothing follows the
    // number: a suffix of "7x" would parse as 7 but not compare equal.
    EXPECT_EQ(first.name(), stem + std::to_string(counter));
    // The counter is shared by the whole process, whatever the prefix, so creating another
    // database between these two would break this.
    EXPECT_EQ(second.name(), stem + std::to_string(counter + 1));

    const std::vector<Row> expected{{first.name(), "utf8mb4", "0"}};
    EXPECT_EQ(first.rows("SELECT DATABASE(), @@character_set_database, (SELECT COUNT(*) FROM "
                         "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE())"),
              expected);
}

TEST(TestDatabaseTest, RowsGiveBackNullAccentsAndNulBytesExactly) {
    TestDatabase db("sup");
    // Row 3 carries a raw NUL inside the statement text: exec must send the whole length.
    db.exec("CREATE TABLE t (id INT PRIMARY KEY, txt VARCHAR(20) NULL, bin VARBINARY(10) NULL);"
            "INSERT INTO t VALUES (1, NULL, NULL), (2, 'ação ñ', 'a\\0b'), (3, '', 'x" +
            std::string(1, '\0') + "y')");

    // HEX(bin) shows what the server stored, apart from how bin travels back: 61 00 62 is a, NUL,
    // b. The explicit length 3 is needed because a string built from the bare literal would stop
    // at the NUL. Row 3 keeps '' distinct from NULL.
    const std::vector<Row> expected{
        {"1", std::nullopt, std::nullopt, std::nullopt},
        {"2", "ação ñ", "610062", std::string("a\0b", 3)},
        {"3", "", "780079", std::string("x\0y", 3)},
    };
    EXPECT_EQ(db.rows("SELECT id, txt, HEX(bin), bin FROM t ORDER BY id"), expected);
}

TEST(TestDatabaseTest, ExecRunsEveryStatementAndReportsTheOneThatFailed) {
    TestDatabase db("sup");
    db.exec("CREATE TABLE t (a INT); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)");

    // The first statement succeeds, so the error only appears while stepping to the next result.
    // The message quotes the whole text passed in, not just the statement at fault.
    const std::string failing = "INSERT INTO t VALUES (3); INSERT INTO nope VALUES (4)";
    expectError([&] { db.exec(failing); },
                "MariaDB error 1146: Table '" + db.name() + ".nope' doesn't exist\nStatement: " + failing);
    expectError([&] { (void)db.rows("SELECT a FROM t; SELECT a FROM nada"); },
                "MariaDB error 1146: Table '" + db.name() +
                    ".nada' doesn't exist\nStatement: SELECT a FROM t; SELECT a FROM nada");

    // The statement before the failure ran, and the session is usable afterwards.
    const std::vector<Row> expected{{"1"}, {"2"}, {"3"}};
    EXPECT_EQ(db.rows("SELECT a FROM t ORDER BY a"), expected);
}

TEST(TestDatabaseTest, RowsReadTheFirstResultAndDrainTheRest) {
    TestDatabase db("sup");
    const std::vector<Row> expected{{"1", "um"}};
    EXPECT_EQ(db.rows("SELECT 1, 'um'; SELECT 2; SELECT 3"), expected);
    // Uses the same session as the call above, so it works only if the results of SELECT 2 and
    // SELECT 3 were read there.
    EXPECT_EQ(db.rows("SELECT 1, 'um'"), expected);
}

TEST(TestDatabaseTest, EachDatabaseRunsItsOwnStatements) {
    TestDatabase a("sup");
    TestDatabase b("sup");
    a.exec("CREATE TABLE t (v VARCHAR(5)); INSERT INTO t VALUES ('a')");
    b.exec("CREATE TABLE t (v VARCHAR(5)); INSERT INTO t VALUES ('b')");
    // Both objects share one session, which b.exec left on b's database; this read is right only
    // because each call selects its own database first.
    EXPECT_EQ(a.rows("SELECT v FROM t"), std::vector<Row>{{"a"}});
    EXPECT_EQ(b.rows("SELECT v FROM t"), std::vector<Row>{{"b"}});
}

TEST(TestDatabaseTest, DatabaseIsDroppedWhenTheObjectDies) {
    // Outlives gone, so there is still a database object to query through after the drop.
    TestDatabase probe("probe");
    std::string name;
    {
        TestDatabase gone("gone");
        name = gone.name();
        gone.exec("CREATE TABLE t (a INT); INSERT INTO t VALUES (1)");
        // Finding 1 here proves the query can see the database, which gives the 0 below its
        // meaning.
        EXPECT_EQ(probe.rows(schemaCount(name)), std::vector<Row>{{"1"}});
    }
    EXPECT_EQ(probe.rows(schemaCount(name)), std::vector<Row>{{"0"}});
}

TEST(AdminExecTest, RunsWithoutADefaultDatabase) {
    TestDatabase db("sup");
    db.exec("CREATE TABLE t (a INT)");
    // Comes after db.exec has selected a database on the other session; error 1046 shows that the
    // admin session did not pick it up.
    expectError([] { testsupport::adminExec("CREATE TABLE stray (a INT)"); },
                "MariaDB error 1046: No database selected\nStatement: CREATE TABLE stray (a INT)");

    testsupport::adminExec("CREATE TABLE " + db.name() + ".fromadmin (a INT)");
    const std::vector<Row> expected{{"fromadmin"}, {"t"}};
    EXPECT_EQ(db.rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                      "DATABASE() ORDER BY TABLE_NAME"),
              expected);
}

TEST(ConfigureTest, PointsAConnectionAtTheTestServer) {
    // Declared before connection, so it is destroyed after it and the connection object is gone by
    // the time the database is dropped. Creating it also goes through server(), which aborts if
    // the port variable is unset, so the getenv below cannot hand stoi a null pointer.
    TestDatabase db("sup");
    db::Connection connection;
    // The server's root has an empty password, so configure must overwrite an old value, not just
    // leave the field alone.
    connection.password = "leftover";
    testsupport::configure(connection, db.name());

    EXPECT_EQ(connection.hostName, "127.0.0.1");
    EXPECT_EQ(connection.port, std::stoi(std::getenv("CONFERENCIA_TEST_PORT")));
    EXPECT_EQ(connection.user, "root");
    EXPECT_EQ(connection.password, "");
    EXPECT_EQ(connection.database, db.name());

    connection.connect();
    EXPECT_TRUE(connection.connected());
}

TEST(ServerTest, ComesFromTheEnvironment) {
    // Called before the getenv below for its check: it aborts when the port is unset.
    const testsupport::ServerInfo& info = testsupport::server();
    EXPECT_EQ(info.host, "127.0.0.1");
    EXPECT_EQ(info.port, std::stoi(std::getenv("CONFERENCIA_TEST_PORT")));
    // Unlike the port, the socket is optional; when unset, info.socket stays empty.
    const char* socket = std::getenv("CONFERENCIA_TEST_SOCKET");
    EXPECT_EQ(info.socket, socket ? socket : "");
}

TEST(ServerDeathTest, AbortsWithDirectionsWhenThePortIsMissingOrInvalid) {
    // Each case runs in a freshly started copy of this program, so server() has not cached
    // the real port yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Must match the text in abortWithoutServer character for character, including the final
    // newline. The leading colon follows the problem text.
    const std::string advice =
        ": database tests need the throwaway MariaDB server that scripts/test starts and names in "
        "CONFERENCIA_TEST_PORT and CONFERENCIA_TEST_SOCKET. Run the tests through scripts/test "
        "(extra arguments go to ctest, e.g. scripts/test -R support).\n";
    struct Case {
        const char* value; // nullptr: unset
        std::string problem;
    };
    // "abc" has no digits to parse, "3306 " parses but leaves a space over, and 0 and 65536 lie
    // just outside 1 to 65535. Unset and empty give the same message.
    const Case cases[] = {
        {nullptr, "CONFERENCIA_TEST_PORT is not set"},
        {"", "CONFERENCIA_TEST_PORT is not set"},
        {"abc", "CONFERENCIA_TEST_PORT=\"abc\" is not a port number"},
        {"3306 ", "CONFERENCIA_TEST_PORT=\"3306 \" is not a port number"},
        {"0", "CONFERENCIA_TEST_PORT=\"0\" is not a port number"},
        {"65536", "CONFERENCIA_TEST_PORT=\"65536\" is not a port number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // The environment is changed inside the statement, which runs in the child, so later tests
        // in this process keep the real port. The anchors require the message to be all that the
        // child writes to stderr.
        EXPECT_DEATH(
            {
                if (c.value) ::setenv("CONFERENCIA_TEST_PORT", c.value, 1);
                else ::unsetenv("CONFERENCIA_TEST_PORT");
                (void)testsupport::server();
            },
            "^" + regexQuoted(c.problem + advice) + "$");
    }
}
