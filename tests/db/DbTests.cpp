/*
 * Checks the db layer against two kinds of evidence: tables of texts for the functions that need
 * no server, and a real database for connections, queries and streams. The server tests share a
 * fixture that makes a database and a configured connection, still closed, which the first
 * statement opens. Rows are prepared through the database helper rather than the connection under
 * test, so a test can change a table while that connection holds an older answer. Expected
 * failures are compared by their exact text, and most tests go on to check the state left behind:
 * query closed, cursor kept, connection still usable.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/Connection.h"
#include "db/Query.h"
#include "db/Stream.h"
#include "support/TestSupport.h"

using db::FieldKind;

namespace {

struct PortCase {
    const char* text;
    std::int32_t expected;
};

class ParsePort : public ::testing::TestWithParam<PortCase> {};

// The text is printed in quotes on a failure because several cases differ from a valid port by a
// single space or tab.
TEST_P(ParsePort, ReadsTheBoxAsAnInteger) {
    EXPECT_EQ(db::parsePort(GetParam().text), GetParam().expected) << "text: \"" << GetParam().text << "\"";
}

// Text that is no 32-bit integer falls back to 3306, the empty box included. Leading spaces, one
// sign and leading zeros are accepted; a trailing space or a leading tab is not. After $, x or 0x
// the digits are hexadecimal: CEB is 12*256 + 14*16 + 11 = 3307. Decimal stops at 2147483647,
// while hexadecimal may fill all 32 bits and is then read as signed, so $FFFFFFFF gives -1 and
// $100000000, one digit longer, gives 3306.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePort,
    ::testing::Values(PortCase{"3306", 3306}, PortCase{"3307", 3307}, PortCase{"   3307", 3307},
                      PortCase{"+3307", 3307}, PortCase{"-3307", -3307}, PortCase{" -12", -12},
                      PortCase{"0", 0}, PortCase{"0003307", 3307}, PortCase{"2147483647", 2147483647},
                      PortCase{"-2147483648", INT32_MIN}, PortCase{"2147483648", 3306},
                      PortCase{"99999999999", 3306}, PortCase{"$CEB", 3307}, PortCase{"xCEB", 3307},
                      PortCase{"XCEB", 3307}, PortCase{"0xceb", 3307}, PortCase{"0XCEB", 3307},
                      PortCase{"-$10", -16}, PortCase{"$FFFFFFFF", -1}, PortCase{"$80000000", INT32_MIN},
                      PortCase{"$100000000", 3306}, PortCase{"$", 3306}, PortCase{"0x", 3306},
                      PortCase{"$G1", 3306}, PortCase{"3307 ", 3306}, PortCase{"", 3306}, PortCase{" ", 3306},
                      PortCase{"33.07", 3306}, PortCase{"3,307", 3306}, PortCase{"abc", 3306},
                      PortCase{"+-3307", 3306}, PortCase{"\t3307", 3306}));

// The name is wrapped in backticks and each one inside is doubled, so that it cannot end the
// quoting early: two inner backticks become four, and six with the outer pair.
TEST(QuoteName, DoublesInnerBackticks) {
    EXPECT_EQ(db::quoteName("plain"), "`plain`");
    EXPECT_EQ(db::quoteName("a`b"), "`a``b`");
    EXPECT_EQ(db::quoteName("``"), "``````");
}

// The declared text goes into CREATE TABLE as it stands. The rows sit on both sides of each
// boundary: tinyint unsigned (up to 255) still fits a Smallint but smallint unsigned (up to 65535)
// needs an Integer; decimal(9,0) is an Integer and decimal(10,0) a Largeint; an enum of y and n is
// a Boolean in either order or case, until a third value makes it a String.
struct KindCase {
    const char* declared;
    FieldKind kind;
};

// One column per row of the declared-type table; each is read back through SELECT * so
// the kind comes from what the server reports for a real table.
const std::vector<KindCase> kKindCases = {
    {"tinyint", FieldKind::ftSmallint},
    {"tinyint(1)", FieldKind::ftSmallint},
    {"tinyint unsigned", FieldKind::ftSmallint},
    {"smallint", FieldKind::ftSmallint},
    {"year", FieldKind::ftSmallint},
    {"smallint unsigned", FieldKind::ftInteger},
    {"mediumint", FieldKind::ftInteger},
    {"mediumint unsigned", FieldKind::ftInteger},
    {"int", FieldKind::ftInteger},
    {"integer", FieldKind::ftInteger},
    {"decimal(9,0)", FieldKind::ftInteger},
    {"int unsigned", FieldKind::ftLargeint},
    {"bigint", FieldKind::ftLargeint},
    {"bigint unsigned", FieldKind::ftLargeint},
    {"decimal(10,0)", FieldKind::ftLargeint},
    {"decimal(20,0)", FieldKind::ftLargeint},
    {"float", FieldKind::ftFloat},
    {"double", FieldKind::ftFloat},
    {"real", FieldKind::ftFloat},
    {"decimal(10,2)", FieldKind::ftFloat},
    {"decimal(9,0) unsigned", FieldKind::ftFloat},
    {"date", FieldKind::ftDate},
    {"time", FieldKind::ftTime},
    {"datetime", FieldKind::ftDateTime},
    {"timestamp NULL", FieldKind::ftDateTime},
    {"char(3)", FieldKind::ftString},
    {"varchar(20)", FieldKind::ftString},
    {"set('a','b')", FieldKind::ftString},
    {"enum('a','b')", FieldKind::ftString},
    {"enum('Y','N','X')", FieldKind::ftString},
    {"tinytext", FieldKind::ftMemo},
    {"text", FieldKind::ftMemo},
    {"mediumtext", FieldKind::ftMemo},
    {"longtext", FieldKind::ftMemo},
    {"enum('Y','N')", FieldKind::ftBoolean},
    {"enum('n','y')", FieldKind::ftBoolean},
    {"enum('y','n')", FieldKind::ftBoolean},
    {"binary(4)", FieldKind::ftBytes},
    {"varbinary(8)", FieldKind::ftBytes},
    {"tinyblob", FieldKind::ftBlob},
    {"blob", FieldKind::ftBlob},
    {"mediumblob", FieldKind::ftBlob},
    {"longblob", FieldKind::ftBlob},
    {"bit(3)", FieldKind::ftBlob},
    {"point", FieldKind::ftBlob},
    {"linestring", FieldKind::ftBlob},
    {"polygon", FieldKind::ftBlob},
    {"geometry", FieldKind::ftBlob},
    {"multipoint", FieldKind::ftBlob},
    {"multilinestring", FieldKind::ftBlob},
    {"multipolygon", FieldKind::ftBlob},
    {"geometrycollection", FieldKind::ftBlob},
};

// Each test gets its own fixture object, so neither the connection's state nor its counters carry
// over from one test to the next.
class DbTest : public ::testing::Test {
protected:
    // Declared before the connection, so it is destroyed after it: the connection under test is
    // gone by the time the database helper is torn down.
    testsupport::TestDatabase database{"db"};
    db::Connection connection;
    // Sets the connection up without opening it. Tests rely on that, either to change a setting
    // first or to see a query open the connection by itself.
    void SetUp() override { testsupport::configure(connection, database.name()); }
};

// Builds one table with a column per case, named c0, c1 and so on, so column i of the result
// belongs to row i of the case table.
TEST_F(DbTest, KindsFollowTheDeclaredColumnTypes) {
    std::string create = "CREATE TABLE kinds (";
    for (std::size_t i = 0; i < kKindCases.size(); ++i) {
        if (i) create += ", ";
        create += "c" + std::to_string(i) + " " + kKindCases[i].declared;
    }
    database.exec(create + ")");
    // The empty lists insert one row of defaults. That needs columns that accept being left out,
    // which is why the timestamp case says NULL: a bare timestamp can be implicitly NOT NULL,
    // depending on the server's settings.
    database.exec("INSERT INTO kinds () VALUES ()");

    db::Query query(&connection);
    query.setSql({"SELECT * FROM `" + database.name() + "`.`kinds`"});
    query.open();
    // An ASSERT, because the loop below indexes the result by the size of the case table and must
    // not run past the fields.
    ASSERT_EQ(query.fieldCount(), static_cast<int>(kKindCases.size()));
    for (std::size_t i = 0; i < kKindCases.size(); ++i) {
        const db::Field field = query.field(static_cast<int>(i));
        EXPECT_EQ(field.name(), "c" + std::to_string(i));
        // Compares the names of the kinds instead of the enum values, so a failure shows readable
        // text beside the declared type.
        EXPECT_STREQ(db::fieldKindName(field.kind()), db::fieldKindName(kKindCases[i].kind)) << kKindCases[i].declared;
    }
}

// One column of an unknown type is enough to fail the whole open, even though id beside it is an
// ordinary int.
TEST_F(DbTest, AnUnlistedColumnTypeFailsTheOpen) {
    database.exec("CREATE TABLE odd (id int, address inet6)");
    db::Query query(&connection);
    query.setSql({"SELECT * FROM `" + database.name() + "`.`odd`"});
    try {
        query.open();
        // FAIL records the failure and returns from the test, so the check after the catch block
        // runs just when the expected error was thrown.
        FAIL() << "open succeeded";
    } catch (const db::Error& error) {
        EXPECT_STREQ(error.what(), "Unknown MySQL data type!");
    }
    EXPECT_FALSE(query.active());
}

// Type texts as other server families report them, which this server cannot declare: MySQL
// calls a JSON column json (MariaDB calls its JSON columns longtext, as in the table above);
// a type that is none of the known ones still fails.
TEST(DeclaredTypeText, KindsOfTypesOtherServersReport) {
    struct TextCase {
        const char* declared;
        std::optional<FieldKind> kind; // nullopt: "Unknown MySQL data type!"
    };
    // The type word is matched whole and without regard to case: JSON is a Memo like json, but
    // jsonb is unknown although it begins with a known word.
    const std::vector<TextCase> cases = {
        {"json", FieldKind::ftMemo},
        {"JSON", FieldKind::ftMemo},
        {"longtext", FieldKind::ftMemo},
        {"int unsigned", FieldKind::ftLargeint},
        {"jsonb", std::nullopt},
        {"inet6", std::nullopt},
        {"vector(3)", std::nullopt},
    };
    for (const auto& c : cases) {
        // Holds either the kind's name or the error's text, so cases that succeed and cases that
        // throw share the one comparison below.
        std::string kind;
        try {
            kind = db::fieldKindName(db::kindOfDeclaredType(c.declared));
        } catch (const db::Error& error) {
            kind = error.what();
        }
        EXPECT_EQ(kind, c.kind ? db::fieldKindName(*c.kind) : "Unknown MySQL data type!") << c.declared;
    }
}

// EXTRA texts as MariaDB 10.2+ (comma separated), MySQL 5.7/8.0 (space separated) and MariaDB
// before 10.2 write them: only a generated column is generated, MySQL 8.0's expression
// defaults (DEFAULT_GENERATED) are not.
TEST(DeclaredExtra, TellsGeneratedAndInvisibleColumns) {
    // The two answers are independent, as one text can carry both marks. Looking for the bare word
    // GENERATED would not do, since DEFAULT_GENERATED contains it; and VIRTUAL or PERSISTENT must
    // count without that word.
    struct ExtraCase {
        const char* extra;
        bool generated;
        bool invisible;
    };
    const std::vector<ExtraCase> cases = {
        {"", false, false},
        {"auto_increment", false, false},
        {"on update current_timestamp()", false, false},
        {"DEFAULT_GENERATED on update CURRENT_TIMESTAMP", false, false},
        {"VIRTUAL GENERATED", true, false},
        {"STORED GENERATED", true, false},
        {"VIRTUAL", true, false},
        {"PERSISTENT", true, false},
        {"INVISIBLE", false, true},
        {"VIRTUAL GENERATED, INVISIBLE", true, true},
        {"STORED GENERATED INVISIBLE", true, true},
        {"DEFAULT_GENERATED INVISIBLE", false, true},
        {"auto_increment INVISIBLE", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::isGeneratedColumn(c.extra), c.generated) << c.extra;
        EXPECT_EQ(db::isInvisibleColumn(c.extra), c.invisible) << c.extra;
    }
}

// The last line gets its CR LF too, so the text sent is longer than the joined lines. Code that
// matches statements by their text has to allow for that, as the ask-ahead test below does.
TEST_F(DbTest, StatementIsTheLinesEachFollowedByCrLf) {
    db::Query query(&connection);
    query.setSql({"SELECT 1 AS a", "UNION ALL SELECT 2"});
    EXPECT_EQ(query.statementText(), "SELECT 1 AS a\r\nUNION ALL SELECT 2\r\n");
    query.open();
    EXPECT_EQ(query.recordCount(), 2u);
    query.addLine("UNION ALL SELECT 3");
    EXPECT_FALSE(query.active()) << "changing the statement closes the query";
}

TEST_F(DbTest, WalksRowsInOrderAndBuffersThemAll) {
    database.exec("CREATE TABLE t (id int primary key, name varchar(10), note text)");
    database.exec("INSERT INTO t VALUES (1,'um',NULL),(2,'',''),(3,'três','x')");
    db::Query query(&connection);
    query.setSql({"SELECT * FROM t ORDER BY id"});
    query.open();
    EXPECT_EQ(query.recordCount(), 3u);
    std::vector<std::string> seen;
    for (query.first(); !query.eof(); query.next()) {
        // NULL and the empty string both need telling apart in the result: row 1 has a NULL note
        // and gives "null", row 2 has an empty one and gives nothing after the last bar.
        const db::Field note = query.fieldByName("note");
        seen.push_back(query.fieldByName("id").text() + "|" + query.fieldByName("name").text() + "|" +
                       (note.isNull() ? "null" : note.text()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1|um|null", "2||", "3|três|x"}));
    // The loop has already run to eof() here, so this also expects a field to be readable, and not
    // null, after the walk has ended.
    EXPECT_FALSE(query.fieldByName("NAME").isNull()) << "column names are case-insensitive";
}

TEST_F(DbTest, FieldByNameFailsOnAnUnknownColumn) {
    db::Query query(&connection);
    query.setSql({"SELECT 1 AS a"});
    query.open();
    try {
        query.fieldByName("b");
        FAIL() << "no error";
    } catch (const db::Error& error) {
        EXPECT_STREQ(error.what(), "Field 'b' not found");
    }
}

// The column's collation treats Abc, abc and 'abc ' as equal, so a comparison made by the server
// would stop at the first of them. Locate has to tell them apart by case and trailing space.
TEST_F(DbTest, LocateMatchesByteForByte) {
    database.exec("CREATE TABLE n (name varchar(10) COLLATE utf8mb4_general_ci)");
    database.exec("INSERT INTO n VALUES (NULL),('Abc'),('abc '),('abc'),('x')");
    db::Query query(&connection);
    query.setSql({"SELECT name, 1 AS k FROM n"});
    query.open();
    EXPECT_TRUE(query.locate("name", "abc"));
    EXPECT_EQ(query.fieldByName("name").text(), "abc");
    // This row was inserted before the one just found, so the search has to begin at the first row
    // and not at the cursor.
    EXPECT_TRUE(query.locate("name", "abc "));
    EXPECT_EQ(query.fieldByName("name").text(), "abc ");
    EXPECT_FALSE(query.locate("name", "ABC"));
    // The empty text must not match the NULL in the first row.
    EXPECT_FALSE(query.locate("name", ""));
    EXPECT_EQ(query.fieldByName("name").text(), "abc ") << "a failed locate keeps the cursor";
}

// The message is the server's own text behind the prefix "SQL Error: ". The server names the table
// with its database, hence the test database's name in the expected text.
TEST_F(DbTest, AFailedStatementCarriesTheServersText) {
    db::Query query(&connection);
    query.setSql({"SELECT * FROM no_such_table"});
    try {
        query.open();
        FAIL() << "no error";
    } catch (const db::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "SQL Error: Table '" + database.name() + ".no_such_table' doesn't exist");
    }
}

// Queries of two connections sent before either answer is read: each gets its own rows,
// and a failure is the one opening them one after the other gives (the first query's where
// both fail), with both connections still usable after it.
TEST_F(DbTest, QueriesOpenedSideBySideAnswerAsOneAfterTheOther) {
    database.exec("CREATE TABLE t (v int); INSERT INTO t VALUES (1), (2)");
    db::Connection other;
    testsupport::configure(other, database.name());
    // The outcome is the rows of both queries divided by a bar, or the error text. In the last
    // case both statements fail for different reasons, which shows whose error is reported.
    struct Case {
        const char* first;
        const char* second;
        std::string outcome;
    };
    const std::string missing = "SQL Error: Table '" + database.name() + ".no_such_table' doesn't exist";
    const std::vector<Case> cases = {
        {"SELECT v FROM t ORDER BY v", "SELECT v * 10 FROM t ORDER BY v", "1 2 | 10 20"},
        {"SELECT * FROM no_such_table", "SELECT v FROM t", missing},
        {"SELECT v FROM t", "SELECT * FROM no_such_table", missing},
        {"SELECT * FROM no_such_table", "SELECT nothing FROM t", missing},
    };
    for (const auto& c : cases) {
        db::Query first(&connection), second(&other);
        first.setSql({c.first});
        second.setSql({c.second});
        std::string outcome;
        try {
            db::openSideBySide({&first, &second});
            for (db::Query* query : {&first, &second}) {
                if (query == &second) outcome += " |";
                for (query->first(); !query->eof(); query->next()) outcome += " " + query->field(0).text();
            }
            // Each value is appended with a space before it, so " 1 2 | 10 20" loses its first
            // character to become "1 2 | 10 20".
            outcome.erase(0, 1);
        } catch (const db::Error& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.first << " / " << c.second;
        // An answer left unread on either connection would make its next statement fail, so both
        // are tried after each case, also when just one of the two queries was refused.
        for (db::Connection* side : {&connection, &other}) {
            db::Query after(side);
            after.setSql({"SELECT 7"});
            after.open();
            EXPECT_EQ(after.field(0).text(), "7");
        }
    }
}

// Statements asked ahead are answered as they were when sent (a table no snapshot covers
// shows it), each to the first call that sends its text, whichever way that call reads; a
// refused one, and those after it, fail or answer in their turn as if never asked ahead.
TEST_F(DbTest, StatementsAskedAheadAnswerInTheirTurnAsSentThen) {
    // Auto-commit is off on these connections, so with a transactional table a repeated count
    // could keep showing an old snapshot. MyISAM shows each insert at once, and the count
    // therefore tells when the statement was really run.
    database.exec("CREATE TABLE m (v int) ENGINE=MyISAM; INSERT INTO m VALUES (1)");
    db::Connection other;
    testsupport::configure(other, database.name());
    const std::string count = "SELECT COUNT(*) FROM m";
    const std::string missing = "SELECT * FROM no_such_table";
    const std::string later = "SELECT COUNT(*) + 100 FROM m";
    // How each way of reading gives the first value of the first row, or the error.
    const std::vector<std::function<std::string(db::Connection&, const std::string&)>> ways = {
        [](db::Connection& c, const std::string& statement) {
            std::string value;
            // The value is copied with its length, inside the callback, instead of being read as a
            // zero-terminated string.
            c.forEachRow(statement, [&](const char* const* v, const unsigned long* n) { value.assign(v[0], n[0]); });
            return value;
        },
        [](db::Connection& c, const std::string& statement) {
            db::Stream stream(c, statement);
            return stream.next() ? std::string(stream.value(0)) : std::string();
        },
        [](db::Connection& c, const std::string& statement) {
            db::Query query(&c);
            query.setSql({statement});
            query.open();
            return query.field(0).text();
        },
    };
    const auto outcome = [](const auto& way, db::Connection& c, const std::string& statement) {
        try {
            return way(c, statement);
        } catch (const db::Error& error) {
            return std::string(error.what());
        }
    };
    // Tracks the number of rows in m, which is also the value inserted last.
    int inserted = 1;
    for (std::size_t w = 0; w < ways.size(); ++w) {
        const auto& way = ways[w];
        // The third way reads through a Query, which sends CR LF after its line. The text asked
        // ahead must be identical to the text sent later, or the answer would not be found.
        const std::string query = w == 2 ? count + "\r\n" : count;
        const std::string queryLater = w == 2 ? later + "\r\n" : later;
        const std::string queryMissing = w == 2 ? missing + "\r\n" : missing;
        // In the first pass m holds one row when this is sent and two after the insert below, so
        // an answer read ahead says 1 and a statement sent afresh says 2.
        db::askAhead({{&connection, {query, queryMissing, queryLater}}, {&other, {query}}});
        database.exec("INSERT INTO m VALUES (" + std::to_string(++inserted) + ")");
        const std::string before = std::to_string(inserted - 1);
        const std::string now = std::to_string(inserted);
        EXPECT_EQ(outcome(way, connection, count), before) << w;
        EXPECT_EQ(outcome(way, other, count), before) << w;
        EXPECT_EQ(outcome(way, connection, count), now) << w << ": taken once";
        EXPECT_EQ(outcome(way, connection, missing),
                  "SQL Error: Table '" + database.name() + ".no_such_table' doesn't exist") << w;
        // Queued behind the refused statement, so it has no early answer and runs now: 102 in the
        // first pass, where an answer from the batch would have been 101.
        EXPECT_EQ(outcome(way, connection, later), std::to_string(inserted + 100)) << w << ": not sent ahead";
        // Nothing read ahead outlives a statement sent through execute().
        db::askAhead({{&connection, {query}}});
        database.exec("INSERT INTO m VALUES (" + std::to_string(++inserted) + ")");
        // Discards the answer asked ahead just before, so the count that follows is sent again and
        // includes the latest insert.
        connection.execute("DO 0");
        EXPECT_EQ(outcome(way, connection, count), std::to_string(inserted)) << w;
    }
    // The other connection was first opened by askAhead, so this checks that its session was set
    // up on that path as well.
    db::Query autocommit(&other);
    autocommit.setSql({"SELECT @@autocommit"});
    autocommit.open();
    EXPECT_EQ(autocommit.field(0).text(), "0") << "switched off in the same round trip";
}

// The round trip a connection reports is its quickest answer: a statement that made the
// server work does not hide a link that is near; a connect is not timed.
TEST_F(DbTest, TheRoundTripIsTheQuickestAnswer) {
    // Opens the connection without leaving a time behind, so the first measurement comes from the
    // batch below.
    connection.execute("DO 0");
    EXPECT_FALSE(connection.roundTripSeconds().has_value());
    // The sleep holds back the first answer of the batch, so the quickest time known so far is at
    // least 0.2 seconds. The quick second statement does not lower it, having travelled in the
    // same batch.
    db::askAhead({{&connection, {"SELECT SLEEP(0.2)", "SELECT 2"}}});
    ASSERT_TRUE(connection.roundTripSeconds().has_value());
    EXPECT_GE(*connection.roundTripSeconds(), 0.2);
    {
        db::Stream taken(connection, "SELECT 2");
        EXPECT_GE(*connection.roundTripSeconds(), 0.2) << "an answer read ahead is not timed again";
    }
    // This text was not asked ahead, so it makes a round trip of its own, and that quicker answer
    // replaces the slow one.
    db::Stream explain(connection, "SELECT 1");
    EXPECT_LT(*connection.roundTripSeconds(), 0.2);
}

TEST_F(DbTest, AQueryOnAClosedConnectionOpensItWithItsCurrentSettings) {
    db::Query query(&connection);
    query.setSql({"SELECT DATABASE() AS d, @@autocommit AS a"});
    ASSERT_FALSE(connection.connected());
    query.open();
    EXPECT_TRUE(connection.connected());
    EXPECT_EQ(query.fieldByName("d").text(), database.name());
    EXPECT_EQ(query.fieldByName("a").text(), "0") << "auto-commit is off after connect";
}

TEST_F(DbTest, DisconnectClosesOpenQueriesAndTheyRefuseUse) {
    db::Query query(&connection);
    query.setSql({"SELECT 1 AS a UNION ALL SELECT 2"});
    query.open();
    connection.disconnect();
    EXPECT_FALSE(connection.connected());
    EXPECT_FALSE(query.active());
    // Each use is tried separately after the disconnect. ADD_FAILURE, unlike FAIL, does not
    // return, so one call that wrongly succeeds does not keep the others from being tried.
    for (auto use : std::vector<std::function<void()>>{[&] { query.next(); }, [&] { (void)query.eof(); },
                                                        [&] { (void)query.fieldByName("a"); },
                                                        [&] { (void)query.recordCount(); }}) {
        try {
            use();
            ADD_FAILURE() << "a closed query was used";
        } catch (const db::Error& error) {
            EXPECT_STREQ(error.what(), "Cannot perform this operation on a closed dataset");
        }
    }
}

// The statement survives the change of connection: the query is closed but opens again without a
// new setSql, this time connecting the other side.
TEST_F(DbTest, RebindingToAnotherConnectionClosesTheQuery) {
    db::Connection other;
    testsupport::configure(other, database.name());
    db::Query query(&connection);
    query.setSql({"SELECT 1"});
    query.open();
    query.setConnection(&connection);
    EXPECT_TRUE(query.active()) << "binding to the same connection changes nothing";
    query.setConnection(&other);
    EXPECT_FALSE(query.active());
    query.open();
    EXPECT_TRUE(other.connected());
}

// The connection is held by pointer so that it can be destroyed while the query lives on. The
// query must then drop its pointer, or it would refer to a freed object.
TEST_F(DbTest, AQueryOutlivingItsConnectionIsDetached) {
    auto temporary = std::make_unique<db::Connection>();
    testsupport::configure(*temporary, database.name());
    db::Query query(temporary.get());
    query.setSql({"SELECT 1"});
    query.open();
    temporary.reset();
    EXPECT_FALSE(query.active());
    EXPECT_EQ(query.connection(), nullptr);
}

TEST_F(DbTest, ConnectErrorsCarryTheServersText) {
    // Changed after the fixture's setup and still in effect, because the settings are read when
    // connecting.
    connection.database = database.name() + "_missing";
    try {
        connection.connect();
        FAIL() << "no error";
    } catch (const db::Error& error) {
        EXPECT_EQ(std::string(error.what()), "SQL Error: Unknown database '" + database.name() + "_missing'");
    }
    EXPECT_FALSE(connection.connected());
}

TEST_F(DbTest, ValuesKeepTheirBytes) {
    database.exec("CREATE TABLE b (v varchar(10), w text)");
    database.exec("INSERT INTO b VALUES (CONCAT('a', CHAR(0), 'b'), CONCAT('x', CHAR(0)))");
    db::Query query(&connection);
    query.setSql({"SELECT * FROM b"});
    query.open();
    // The length is given explicitly because a view made from the literal alone would end at the
    // zero byte, after "a". A varchar and a text column are both covered.
    EXPECT_EQ(query.fieldByName("v").bytes(), std::string_view("a\0b", 3));
    EXPECT_EQ(query.fieldByName("w").bytes(), std::string_view("x\0", 2));
}

} // namespace

namespace {

// What crossed the link for one step: commands (round trips), statements, bytes of
// statement text sent, bytes read.
struct Crossed {
    std::uint64_t roundTrips;
    std::uint64_t statements;
    std::uint64_t textBytes;
    std::uint64_t bytesRead;
};

// Filled by position, so the order must follow the struct: statementCount() is the number of round
// trips and statementTexts() the number of statements. Tests subtract two such snapshots to get
// the cost of one step.
Crossed countersOf(const db::Connection& connection) {
    return {connection.statementCount(), connection.statementTexts(), connection.statementBytes(),
            connection.bytesRead()};
}

} // namespace

// The counters the trace prints: a result of 100,000 bytes reads those bytes and little
// more (the packets' framing, the column's description); a batch of two statements is one
// round trip of two statements, with the bytes of the text sent.
TEST_F(DbTest, CountsWhatCrossesTheLink) {
    // The session's settings are read with the first batch: they cross before the counts.
    db::Query warm(&connection);
    db::Query warmToo(&connection);
    warm.setSql({"SELECT 1"});
    warmToo.setSql({"SELECT 2"});
    db::openTogether(connection, {&warm, &warmToo});

    const Crossed before = countersOf(connection);
    db::Query large(&connection);
    large.setSql({"SELECT REPEAT('x', 100000) AS v"});
    large.open();
    const Crossed afterLarge = countersOf(connection);
    EXPECT_EQ(afterLarge.roundTrips - before.roundTrips, 1u);
    EXPECT_EQ(afterLarge.statements - before.statements, 1u);
    // The text counted includes the CR LF: 31 characters and 2 more, 33 bytes.
    EXPECT_EQ(afterLarge.textBytes - before.textBytes, large.statementText().size());
    EXPECT_GE(afterLarge.bytesRead - before.bytesRead, 100000u);
    EXPECT_LT(afterLarge.bytesRead - before.bytesRead, 100200u);

    db::Query one(&connection);
    db::Query two(&connection);
    one.setSql({"SELECT 1 AS a"});
    two.setSql({"SELECT 2 AS b"});
    db::openTogether(connection, {&one, &two});
    const Crossed afterBatch = countersOf(connection);
    EXPECT_EQ(afterBatch.roundTrips - afterLarge.roundTrips, 1u);
    EXPECT_EQ(afterBatch.statements - afterLarge.statements, 2u);
    // Each text is 13 characters and a CR LF, 15 bytes, and the batch sends 3 bytes besides the
    // two texts: 15 + 3 + 15 = 33.
    EXPECT_EQ(afterBatch.textBytes - afterLarge.textBytes, one.statementText().size() + 3 + two.statementText().size());
    EXPECT_GT(afterBatch.bytesRead, afterLarge.bytesRead);
}
