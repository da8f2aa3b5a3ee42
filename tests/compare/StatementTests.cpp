/*
 * Checks, against live databases, the two halves of copying missing rows: rendering a source row
 * as a script line, and asking the target whether a row with its key is already there. The base
 * fixture gives a test a source and a target database with a connection to each; the derived one
 * adds the queries an existence check works with. Tests create and fill tables through the
 * database objects, then read them back through the connections, so a connection that has already
 * read may have to be dropped before it sees later rows. Expected statements and messages are
 * compared character for character, line endings included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/Scan.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "support/TestSupport.h"

namespace {

// Member order matters: the databases come before the connections, so the connections are
// destroyed first, and progress comes before state, which is built from it.
class StatementTest : public ::testing::Test {
protected:
    testsupport::TestDatabase source{"src"};
    testsupport::TestDatabase target{"dst"};
    db::Connection sourceConnection;
    db::Connection targetConnection;
    compare::Progress progress;
    compare::ScanState state{progress};

    void SetUp() override {
        testsupport::configure(sourceConnection, source.name());
        testsupport::configure(targetConnection, target.name());
    }

    // Leaves the query open for the caller to walk. The table name is passed raw and quoted here,
    // so a name that holds a backtick works too.
    void openTable(db::Query& query, const std::string& table) {
        query.setConnection(&sourceConnection);
        query.setSql({"SELECT * FROM " + db::quoteName(source.name()) + "." + db::quoteName(table)});
        query.open();
    }

    // Every row of table rendered by SaveRecord, in the server's order.
    std::vector<std::string> saved(const std::string& table) {
        db::Query rows;
        openTable(rows, table);
        std::vector<std::string> lines;
        for (rows.first(); !rows.eof(); rows.next()) {
            lines.push_back(compare::SaveRecord(table, rows, targetConnection));
        }
        return lines;
    }
};

TEST_F(StatementTest, StockTableLineCarriesTheInsertALoneCrAndTheUpdate) {
    source.exec("CREATE TABLE produtos_estoque (idProduto int primary key, estoque float)");
    source.exec("INSERT INTO produtos_estoque VALUES (7, 12.5)");
    // The whole table yields one element: INSERT and UPDATE share a line, joined by a carriage
    // return with no line feed. The float 12.5 is written with five decimals, 12.50000, in both
    // statements.
    EXPECT_EQ(saved("produtos_estoque"),
              std::vector<std::string>{"INSERT IGNORE INTO `produtos_estoque`(`idProduto`, `estoque`) VALUES (7, "
                                       "12.50000);\rUPDATE `produtos_estoque` SET `estoque` = 12.50000 WHERE "
                                       "`idProduto` = 7;"});
}

TEST_F(StatementTest, OnlyTheExactStockTableNameGetsTheUpdate) {
    // The name differs from the stock table's only in its capitals, so a comparison that ignored
    // case would add the UPDATE and fail here.
    source.exec("CREATE TABLE Produtos_Estoque (idProduto int primary key, estoque float)");
    source.exec("INSERT INTO Produtos_Estoque VALUES (7, 12.5)");
    EXPECT_EQ(saved("Produtos_Estoque"),
              std::vector<std::string>{
                  "INSERT IGNORE INTO `Produtos_Estoque`(`idProduto`, `estoque`) VALUES (7, 12.50000);"});
}

TEST_F(StatementTest, StockTableWithoutStockColumnFails) {
    source.exec("CREATE TABLE produtos_estoque (idProduto int primary key, quantidade int)");
    source.exec("INSERT INTO produtos_estoque VALUES (7, 3)");
    // FAIL() is reached only if nothing was thrown, and only db::Error is caught: another
    // exception type fails the test by itself. The exact text also pins the step's prefix and the
    // carriage return after it.
    try {
        saved("produtos_estoque");
        FAIL() << "no error";
    } catch (const db::Error& error) {
        EXPECT_STREQ(error.what(), "Erro em SaveRecord.\rField 'estoque' not found");
    }
}

TEST_F(StatementTest, OneColumnAndNamesWithBackticks) {
    source.exec("CREATE TABLE um (só varchar(5))");
    source.exec("INSERT INTO um VALUES ('x'), (NULL)");
    // Inside backticks a doubled backtick stands for one, so the table is named a`b and its first
    // column c`d. The test passes the plain name to saved() and expects the doubling back in the
    // line.
    source.exec("CREATE TABLE `a``b` (`c``d` int, e varchar(3))");
    source.exec("INSERT INTO `a``b` VALUES (1, NULL)");
    EXPECT_EQ(saved("um"), (std::vector<std::string>{"INSERT IGNORE INTO `um`(`só`) VALUES ('x');",
                                                     "INSERT IGNORE INTO `um`(`só`) VALUES (NULL);"}));
    EXPECT_EQ(saved("a`b"),
              std::vector<std::string>{"INSERT IGNORE INTO `a``b`(`c``d`, `e`) VALUES (1, NULL);"});
}

TEST_F(StatementTest, ARefusedKindFailsUnderTheStepsPrefix) {
    // An enum of 'Y' and 'N' is reported as ftBoolean and refused, while the enum of 'x' and 'y'
    // in the next test is written like other text.
    source.exec("CREATE TABLE flags (id int, ativo enum('Y','N'))");
    source.exec("INSERT INTO flags VALUES (1, 'Y')");
    try {
        saved("flags");
        FAIL() << "no error";
    } catch (const db::Error& error) {
        EXPECT_STREQ(error.what(), "Erro em SaveRecord.\rTipo não existente.ftBoolean");
    }
}

// The script's purpose: its lines, run against an empty copy of the table, recreate the
// source exactly.
TEST_F(StatementTest, InsertLinesRecreateTheRowsExactly) {
    const std::string columns =
        "id int primary key, ti tinyint(1), si smallint, yr year, mi mediumint unsigned, iu int unsigned, "
        "bi bigint, bu bigint unsigned, d0 decimal(9,0), dl decimal(30,0), dc decimal(12,5), du decimal(10,0) "
        "unsigned, db double, fl float, dt date, dtm datetime(6), ts timestamp(3) NULL, tm time(3), "
        "ch char(4), vc varchar(40), st set('a','b'), en enum('x','y'), tx text, lt longtext";
    source.exec("CREATE TABLE todos (" + columns + ")");
    target.exec("CREATE TABLE todos (" + columns + ")");
    // Row 1 holds extremes of many types and text with quotes, a backslash, line breaks, a NUL and
    // CHAR(26); row 2 is NULL outside its key; row 3 holds zeros, empty strings and zero or
    // partial dates; row 4 holds mostly ordinary values.
    source.exec(
        "INSERT INTO todos VALUES "
        "(1, 1, -32768, 1901, 16777215, 4294967295, -9223372036854775808, 18446744073709551615, 999999999, "
        "123456789012345678901234567890, -1234567.00001, 4294967296, 1.03125, 12.5, '0000-00-00', "
        "'2024-02-29 23:59:59.999999', '2038-01-19 03:14:07.999', '-838:59:59.000', 'a ', 'it''s \\\\ x', 'a,b', "
        "'y', CONCAT('l1', CHAR(13), CHAR(10), 'l2', CHAR(0), CHAR(26)), 'ação 日本'),"
        "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
        "(3, 0, 0, 2155, 0, 0, 0, 0, 0, 0, 0, 0, 1e300, -0.25, '2020-00-15', '0000-00-00 00:00:00', NULL, "
        "'00:00:00.5', '', '', '', 'x', '', ''),"
        "(4, 1, 1, 2000, 1, 1, 1, 1, 1, 1, 0.00001, 1, 0.1, 0.5, '1999-12-31', '2000-01-01 00:00:00', "
        "'2000-01-01 00:00:00', '100:00:00', 'x', CONCAT('nul', CHAR(0), 'mid'), 'b', 'x', 'x', 'x')");
    // INSERT IGNORE turns many errors into warnings, so a line that runs proves little: a skipped
    // or adjusted row shows only in the comparisons below.
    for (const auto& line : saved("todos")) target.exec(line);

    const std::string all = "SELECT * FROM todos ORDER BY id";
    EXPECT_EQ(target.rows(all), source.rows(all));
    // A float shown as text is rounded, so the cast to double exposes the digits that rounding
    // would hide. HEX compares the text byte by byte, which makes control characters visible in a
    // failure.
    const std::string exact = "SELECT id, CAST(fl AS DOUBLE), CAST(db AS DOUBLE), HEX(vc), HEX(tx) FROM todos ORDER BY id";
    EXPECT_EQ(target.rows(exact), source.rows(exact));
}

// The queries are members rather than locals so that a test can still read the last statement from
// lookup after check() has returned.
class ExistCheckTest : public StatementTest {
protected:
    db::Query keyColumns;
    db::Query rows;
    db::Query lookup;

    // keyColumns gets one row per primary key column, and none for a table without a key. lookup
    // gets only its connection, because CheckExistRecord writes its statement. Calling this again
    // points the same queries at another table.
    void prepare(const std::string& table) {
        keyColumns.setConnection(&sourceConnection);
        keyColumns.setSql({"SELECT `COLUMN_NAME`, `COLUMN_KEY` FROM `information_schema`.`COLUMNS` WHERE "
                           "`COLUMN_KEY` = \"PRI\" AND `TABLE_SCHEMA` = '" + source.name() +
                           "' AND `TABLE_NAME` = '" + table + "'"});
        keyColumns.open();
        openTable(rows, table);
        lookup.setConnection(&targetConnection);
    }

    // table's rows as "exists" flags, and the last lookup statement.
    std::vector<bool> check(const std::string& table) {
        prepare(table);
        std::vector<bool> found;
        for (rows.first(); !rows.eof(); rows.next()) {
            found.push_back(compare::CheckExistRecord(state, table, keyColumns, rows, lookup));
        }
        return found;
    }
};

TEST_F(ExistCheckTest, CompositeKeyGivesOneConditionLinePerKeyColumnInOrder) {
    const std::string create = "CREATE TABLE itens (pedido int, produto varchar(10), qtd int, PRIMARY KEY (pedido, produto))";
    source.exec(create);
    target.exec(create);
    source.exec("INSERT INTO itens VALUES (1,'a',1),(1,'b',1),(2,'a',1)");
    target.exec("INSERT INTO itens VALUES (1,'a',9),(2,'b',1)");
    // Row (1,'a') exists although its qtd is 1 here and 9 in the target, so only the key counts.
    // Row (2,'a') does not: the target has a 2 and an 'a', but in different rows, so both
    // conditions must hold together.
    EXPECT_EQ(check("itens"), (std::vector<bool>{true, false, false}));
    // The text left is that of the last row checked, (2,'a'). The integer key is quoted like the
    // text one.
    EXPECT_EQ(lookup.statementText(), "SELECT * FROM `" + target.name() +
                                          "`.`itens`\r\nWHERE (1=1)\r\n  AND `pedido` = '2'\r\n  AND `produto` = 'a'\r\n");
    EXPECT_EQ(state.ExistCheckCount, 3u);
}

TEST_F(ExistCheckTest, WithoutPrimaryKeyARowExistsExactlyWhenTheTargetHasRows) {
    source.exec("CREATE TABLE solta (v int)");
    target.exec("CREATE TABLE solta (v int)");
    source.exec("INSERT INTO solta VALUES (1),(2)");
    // With no key column the condition is just (1=1), which matches whatever row the target holds.
    // It is empty here, so both flags are false; the 99 added below turns both true, though it
    // equals neither source value.
    EXPECT_EQ(check("solta"), (std::vector<bool>{false, false}));
    EXPECT_EQ(lookup.statementText(), "SELECT * FROM `" + target.name() + "`.`solta`\r\nWHERE (1=1)\r\n");
    target.exec("INSERT INTO solta VALUES (99)");
    targetConnection.disconnect(); // a new read transaction sees the new row
    EXPECT_EQ(check("solta"), (std::vector<bool>{true, true}));
}

TEST_F(ExistCheckTest, KeyValuesWithQuoteAndBackslashStillMatch) {
    const std::string create = "CREATE TABLE nomes (nome varchar(20) primary key)";
    source.exec(create);
    target.exec(create);
    // Two levels of escaping apply: four backslashes in C++ are two in SQL and one in the stored
    // value, c:\dir. 'só' is left out of the target to show that a miss is still reported.
    source.exec("INSERT INTO nomes VALUES ('d''arc'),('c:\\\\dir'),('só')");
    target.exec("INSERT INTO nomes VALUES ('d''arc'),('c:\\\\dir')");
    EXPECT_EQ(check("nomes"), (std::vector<bool>{true, true, false}));
}

TEST_F(ExistCheckTest, AFailingLookupReportsTheTableAndTheStatement) {
    const std::string create = "CREATE TABLE t (id int primary key)";
    // The table is created in the source alone, so preparing succeeds and the lookup is the step
    // that fails.
    source.exec(create);
    source.exec("INSERT INTO t VALUES (5)");
    prepare("t");
    try {
        // Called without first(): the freshly opened query already stands on its first row, hence
        // the 5 in the expected statement.
        compare::CheckExistRecord(state, "t", keyColumns, rows, lookup);
        FAIL() << "no error";
    } catch (const db::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Erro em CheckExistRecord.\rSQL Error: Table '" + target.name() + ".t' doesn't exist\rt\r"
                  "SELECT * FROM `" + target.name() + "`.`t`\r\nWHERE (1=1)\r\n  AND `id` = '5'\r\n");
    }
}

// The lookup sends an integer key as its decimal digits, with a leading "-" when negative,
// whatever the column's width or padding; the target's server converts it for the
// comparison. A copy of the table whose key is a text column finds the row only so.
TEST_F(ExistCheckTest, IntegerKeysAreLookedUpByTheirDecimalDigits) {
    // stored is put unquoted into the INSERT, so the server receives a number; text is what the
    // lookup must send for it. They differ only for the year 0.
    struct Case {
        const char* type;
        const char* stored;
        const char* text;
    };
    const Case cases[] = {
        {"tinyint", "-128", "-128"},
        {"tinyint(1)", "1", "1"},
        {"tinyint(3) unsigned zerofill", "7", "7"},
        {"smallint", "-32768", "-32768"},
        {"smallint(5) unsigned zerofill", "0", "0"},
        {"mediumint(8) zerofill", "12345", "12345"},
        {"int", "-2147483648", "-2147483648"},
        {"int unsigned", "4294967295", "4294967295"},
        {"int(8) unsigned zerofill", "4", "4"},
        {"bigint", "-9223372036854775808", "-9223372036854775808"},
        {"bigint unsigned", "18446744073709551615", "18446744073709551615"},
        {"bigint(20) unsigned zerofill", "9223372036854775808", "9223372036854775808"},
        {"year", "2024", "2024"},
        // The digits of the year 0 would be "0", which the server reads as the year 2000:
        // the year keeps its four digits.
        {"year", "0", "0000"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + std::string(" ") + c.stored);
        // All cases share the two databases, so each takes a new table name, k0 for the first and
        // k1 for the next.
        const std::string table = "k" + std::to_string(n++);
        source.exec("CREATE TABLE " + table + " (k " + c.type + " PRIMARY KEY)");
        target.exec("CREATE TABLE " + table + " (k " + c.type + " PRIMARY KEY)");
        source.exec("INSERT INTO " + table + " VALUES (" + std::string(c.stored) + ")");
        target.exec("INSERT INTO " + table + " VALUES (" + std::string(c.stored) + ")");
        // A new read transaction sees the new table.
        sourceConnection.disconnect();
        targetConnection.disconnect();
        EXPECT_EQ(check(table), std::vector<bool>{true});
        EXPECT_EQ(lookup.statementText(), "SELECT * FROM `" + target.name() + "`.`" + table +
                                              "`\r\nWHERE (1=1)\r\n  AND `k` = '" + c.text + "'\r\n");
    }
}

TEST_F(ExistCheckTest, AZeroFilledKeyIsFoundInACopyThatHoldsItAsText) {
    source.exec("CREATE TABLE copia (k int(8) unsigned zerofill PRIMARY KEY, v int)");
    target.exec("CREATE TABLE copia (k varchar(20) PRIMARY KEY, v int)");
    source.exec("INSERT INTO copia VALUES (4, 1), (5, 1), (123456789, 1)");
    target.exec("INSERT INTO copia VALUES ('4', 1), ('00000005', 1), ('123456789', 1)");
    // The source displays 4 as 00000004 but looks it up as '4', which the copy holds. 5 is looked
    // up as '5' and misses the text '00000005'. 123456789 is wider than the padding and matches as
    // it is.
    EXPECT_EQ(check("copia"), (std::vector<bool>{true, false, true}));
}

// Counts the calls to processEvents, which is how the test sees that the periodic step ran.
class CountingProgress : public compare::Progress {
public:
    int events = 0;
    void processEvents() override { ++events; }
};

TEST_F(ExistCheckTest, EveryTenThousandthCheckTrimsTheWorkingSet) {
    CountingProgress counting;
    compare::ScanState counted(counting);
    source.exec("CREATE TABLE um (id int primary key)");
    target.exec("CREATE TABLE um (id int primary key)");
    source.exec("INSERT INTO um VALUES (1)");
    prepare("um");
    // Starting just short of the limit saves thousands of lookups. The first check brings the
    // count to 9999 and raises no event; the second brings it to 10000 and raises one. The count
    // then stays at 10000 instead of starting again. Both calls check the same row, as rows is not
    // moved between them.
    counted.ExistCheckCount = 9998;
    compare::CheckExistRecord(counted, "um", keyColumns, rows, lookup);
    EXPECT_EQ(counting.events, 0);
    compare::CheckExistRecord(counted, "um", keyColumns, rows, lookup);
    EXPECT_EQ(counting.events, 1);
    EXPECT_EQ(counted.ExistCheckCount, 10000u);
}

} // namespace
