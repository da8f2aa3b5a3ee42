/*
 * Checks the text that database values take in a script, first through real columns and then
 * through the number formatter alone. The fixture's tests share one pattern: create a one-column
 * table, insert one value, drop the session, read the row back through a query and compare what
 * FormatFieldValue gives with the expected text, or with the expected error. The expectations
 * therefore cover the server's storing and reading of the value as well as the formatting. The
 * last test needs no server: it hands texts and a storage kind straight to floatLiteral, which
 * lets it state the exact digits the formatter starts from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/Literals.h"
#include "compare/Scan.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "support/TestSupport.h"

namespace {

// One row of a server-backed table of cases. The same shape serves three tests, and the meaning of
// the last member depends on the test: the rendered literal in two of them, the whole error
// message in the one about refused kinds.
struct LiteralCase {
    // Pasted unquoted after the column name in CREATE TABLE, so it may carry attributes too.
    // "timestamp NULL" needs its NULL: depending on server settings, a plain timestamp column is
    // NOT NULL and would turn an inserted NULL into the current time.
    const char* declared; // column type
    // Pasted as it stands into VALUES, so strings bring their own SQL quotes, and backslashes are
    // escaped once for C++ and once for SQL. The column may store something else than is written
    // here: 922337203685477.5807 in a double becomes 922337203685477.625, and is expected back as
    // 922337203685477.6.
    const char* value;    // SQL expression stored in it
    // Compared character by character, not by value: 19.90 and 19.90000 are the same number, but
    // only the second passes for decimal(10,2).
    const char* literal;  // what the script must hold
};

// Every kind, NULL in each kind, and the values whose text is easy to get wrong.
const std::vector<LiteralCase> kLiteralCases = {
    {"int", "42", "42"},
    {"int", "-7", "-7"},
    {"int", "NULL", "NULL"},
    {"tinyint(1)", "1", "1"},
    {"smallint", "-32768", "-32768"},
    {"year", "2024", "2024"},
    {"smallint unsigned", "65535", "65535"},
    {"mediumint", "-8388608", "-8388608"},
    {"decimal(9,0)", "-123456789", "-123456789"},
    {"int unsigned", "4294967295", "4294967295"},
    {"bigint", "-9223372036854775808", "-9223372036854775808"},
    {"bigint unsigned", "18446744073709551615", "18446744073709551615"},
    {"bigint unsigned", "NULL", "NULL"},
    {"decimal(30,0)", "123456789012345678901234567890", "123456789012345678901234567890"},
    {"decimal(10,2)", "19.90", "19.90000"},
    {"decimal(10,2)", "-0.25", "-0.25000"},
    {"decimal(10,2)", "0", "0.00000"},
    {"decimal(10,2)", "-0.00", "0.00000"},
    {"decimal(10,2)", "NULL", "NULL"},
    {"decimal(10,5)", "1.03125", "1.03125"},
    {"decimal(10,5)", "1.09375", "1.09375"},
    {"decimal(10,5)", "0.00001", "0.00001"},
    {"decimal(10,5)", "2.50000", "2.50000"},
    {"decimal(10,0) unsigned", "12345", "12345.00000"},
    {"decimal(30,4)", "123456789012345.1230", "123456789012345.12300"},
    {"decimal(30,4)", "123456789012345.1234", "123456789012345.1234"},
    {"decimal(30,4)", "9999999999999999.5", "9999999999999999.5000"},
    {"decimal(30,4)", "-9999999999999999.5", "-9999999999999999.5000"},
    // 15 integer digits leave room for three decimals only: a fourth one that is not 0
    // would change the number, so its exact text stays.
    {"decimal(30,4)", "123456789012345.6700", "123456789012345.67000"},
    {"decimal(18,3)", "123456789012345.678", "123456789012345.67800"},
    {"decimal(30,4)", "100000000000000.0625", "100000000000000.0625"},
    {"decimal(30,4)", "-100000000000000.0625", "-100000000000000.0625"},
    {"decimal(30,4)", "100000000000000.9995", "100000000000000.9995"},
    {"decimal(30,4)", "-100000000000000.9995", "-100000000000000.9995"},
    {"decimal(30,4)", "98765432109876.5469", "98765432109876.54690"},
    {"decimal(30,4)", "-98765432109876.5469", "-98765432109876.54690"},
    {"decimal(30,4)", "922337203685477.5800", "922337203685477.58000"},
    {"decimal(30,4)", "-922337203685477.5800", "-922337203685477.58000"},
    {"decimal(30,4)", "922337203685477.5807", "922337203685477.5807"},
    {"decimal(30,4)", "922337203685477.5810", "922337203685477.5810"},
    {"decimal(30,4)", "-922337203685477.5810", "-922337203685477.5810"},
    {"double", "12.5", "12.50000"},
    {"double", "-0.25", "-0.25000"},
    {"double", "0", "0.00000"},
    {"double", "0.1", "0.10000"},
    {"double", "1.03125", "1.03125"},
    {"double", "0.00001", "0.00001"},
    {"double", "1e20", "1e20"},
    {"double", "-1234567.0001", "-1234567.00010"},
    // From 1e14 on doubles are 1/64 apart or more, so three decimals still find the same
    // double: the fourth is rounded away half up (.0625 -> .063, .6719 -> .672). No such
    // double has a fraction from .9995 on, so the rounding never reaches the integer digits.
    {"double", "100000000000000.0625", "100000000000000.06300"},
    {"double", "-100000000000000.0625", "-100000000000000.06300"},
    {"double", "100000000000000.03125", "100000000000000.03100"},
    {"double", "123456789012345.671875", "123456789012345.67200"},
    {"double", "181711937478297.0625", "181711937478297.06300"},
    {"double", "465419252631257.4375", "465419252631257.43800"},
    {"double", "-465419252631257.4375", "-465419252631257.43800"},
    {"double", "98765432109876.546875", "98765432109876.54690"},
    {"double", "-98765432109876.546875", "-98765432109876.54690"},
    {"double", "1234567890123456.5", "1234567890123456.5"},
    {"double", "-1234567890123456.5", "-1234567890123456.5"},
    // The largest double within 922337203685477.5807, and the next one (.625).
    {"double", "922337203685477.5", "922337203685477.50000"},
    {"double", "-922337203685477.5", "-922337203685477.50000"},
    {"double", "922337203685477.5807", "922337203685477.6"},
    {"double", "-922337203685477.5807", "-922337203685477.6"},
    {"double", "NULL", "NULL"},
    {"float", "12.5", "12.50000"},
    {"float", "0.25", "0.25000"},
    {"float", "-0.25", "-0.25000"},
    {"float", "NULL", "NULL"},
    {"date", "'2024-02-29'", "'2024-02-29'"},
    {"date", "'0000-00-00'", "'0000-00-00'"},
    {"date", "'2020-00-15'", "'2020-00-15'"},
    {"date", "NULL", "NULL"},
    {"datetime", "'2024-12-31 23:59:58'", "'2024-12-31 23:59:58'"},
    {"datetime(6)", "'2024-12-31 23:59:58.123456'", "'2024-12-31 23:59:58.123456'"},
    {"datetime", "'0000-00-00 00:00:00'", "'0000-00-00 00:00:00'"},
    {"datetime", "NULL", "NULL"},
    {"timestamp NULL", "'2001-09-09 01:46:40'", "'2001-09-09 01:46:40'"},
    {"timestamp NULL", "NULL", "NULL"},
    {"time", "'07:05:09'", "'07:05:09'"},
    {"time", "'-12:30:00'", "'-12:30:00'"},
    {"time", "'838:59:59'", "'838:59:59'"},
    {"time(3)", "'10:00:00.125'", "'10:00:00.125'"},
    {"time", "NULL", "NULL"},
    {"varchar(20)", "'plain'", "'plain'"},
    {"varchar(20)", "''", "''"},
    {"varchar(20)", "'it''s'", "'it\\'s'"},
    {"varchar(20)", "'a\\\\b'", "'a\\\\b'"},
    {"varchar(20)", "CONCAT('a', CHAR(13), 'b')", "'a\\rb'"},
    {"varchar(20)", "CONCAT('a', CHAR(10), 'b')", "'a\\nb'"},
    {"varchar(20)", "CONCAT('a', CHAR(0), 'b')", "'a\\0b'"},
    {"varchar(20)", "CONCAT('a', CHAR(26), 'b')", "'a\\Zb'"},
    {"varchar(20)", "'ação £ 日本'", "'ação £ 日本'"},
    {"varchar(20)", "'x  '", "'x  '"},
    {"varchar(20)", "NULL", "NULL"},
    {"char(5)", "'ab'", "'ab'"},
    {"enum('a','b''c')", "'b''c'", "'b\\'c'"},
    {"set('x','y')", "'x,y'", "'x,y'"},
    {"text", "CONCAT('l1', CHAR(13), CHAR(10), 'l2 \\\\ ''q''')", "'l1\\r\\nl2 \\\\ \\'q\\''"},
    {"longtext", "''", "''"},
    {"text", "NULL", "NULL"},
    {"enum('Y','N')", "NULL", "NULL"},
    {"blob", "NULL", "NULL"},
};

// Google Test builds a new fixture for each test, so the tests share neither the database object
// nor the connection. Within one test both live across all the cases, which is why table names
// carry the case's index.
class LiteralTest : public ::testing::Test {
protected:
    // Declared before the connection, so it is destroyed after it: the reading session's object is
    // gone before the database object ends.
    testsupport::TestDatabase database{"lit"};
    db::Connection connection;
    // Runs once per test, while the loops disconnect before each case. Nothing configures the
    // connection again, so the tests count on these settings outliving a disconnect and on opening
    // a query to connect anew.
    void SetUp() override { testsupport::configure(connection, database.name()); }

    // The first row of SELECT * on table, as the scan reads it.
    void openTable(db::Query& query, const std::string& table) {
        // The query holds a pointer to the fixture's connection. The callers declare their query
        // inside the loop body, after the disconnect, so it is destroyed before the next case
        // drops the session.
        query.setConnection(&connection);
        // Names the database as well as the table, so the read does not hang on the session's
        // default database.
        query.setSql({"SELECT * FROM " + db::quoteName(database.name()) + "." + db::quoteName(table)});
        query.open();
    }
};

// Runs without the binary choice. The NULL rows for blob and enum('Y','N') matter here: with a
// value in them these kinds are refused, yet NULL must still come out as NULL, so the null check
// has to come before the refusal by type.
TEST_F(LiteralTest, EveryKindRendersAsTheExactLiteral) {
    for (std::size_t i = 0; i < kLiteralCases.size(); ++i) {
        const auto& c = kLiteralCases[i];
        const std::string table = "v" + std::to_string(i);
        // Each case needs a table of its own because the column type is what varies. With a single
        // row in it, the first row read is the case's value and no ORDER BY is needed.
        database.exec("CREATE TABLE " + table + " (v " + c.declared + ")");
        database.exec("INSERT INTO " + table + " VALUES (" + c.value + ")");
        // A fresh connection per table: an open read transaction does not see tables
        // created after it began.
        connection.disconnect();
        db::Query query;
        openTable(query, table);
        EXPECT_EQ(compare::FormatFieldValue(query.fieldByName("v"), connection), c.literal)
            << c.declared << " holding " << c.value;
    }
}

// A two-value enum of Y and N counts as a boolean in either order and either letter case, while
// enum('a','b''c') in the table above renders as a string. A bit column is refused under the blob
// name, not one of its own.
TEST_F(LiteralTest, KindsAScriptCannotCarryAreRefused) {
    // The third text is the message expected from the exception, compared whole, accents included.
    const std::vector<LiteralCase> cases = {
        {"enum('Y','N')", "'Y'", "Tipo não existente.ftBoolean"},
        {"enum('n','y')", "'y'", "Tipo não existente.ftBoolean"},
        {"varbinary(4)", "'ab'", "Tipo não existente.ftBytes"},
        {"binary(2)", "'ab'", "Tipo não existente.ftBytes"},
        {"blob", "'ab'", "Tipo não existente.ftBlob"},
        {"bit(3)", "b'101'", "Tipo não existente.ftBlob"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string table = "r" + std::to_string(i);
        database.exec("CREATE TABLE " + table + " (v " + cases[i].declared + ")");
        database.exec("INSERT INTO " + table + " VALUES (" + cases[i].value + ")");
        connection.disconnect();
        db::Query query;
        openTable(query, table);
        // Only the formatting stands inside the try. An error while creating, filling or opening
        // the table escapes and fails the test, instead of passing for the expected refusal.
        try {
            compare::FormatFieldValue(query.fieldByName("v"), connection);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // kinds are still tried.
            ADD_FAILURE() << cases[i].declared << " was rendered";
        } catch (const db::Error& error) {
            // Both sides are C strings, so EXPECT_STREQ is needed: EXPECT_EQ would compare the
            // pointers.
            EXPECT_STREQ(error.what(), cases[i].literal);
        }
    }
}

// With the binary choice the same kinds are written, binary ones byte for byte as
// hexadecimal literals (the server's stored form of geometry), the others as before.
TEST_F(LiteralTest, WithTheBinaryChoiceThoseKindsAreWritten) {
    // Hexadecimal shows the stored bytes, not the inserted text: 'a' in binary(2) is padded with a
    // zero byte and gives 0x6100. Bits fill whole bytes, so b'101' is 0x05 and the 13 bits of
    // b'1000000000001' take two bytes, 0x1001. An empty value is written as '' because 0x without
    // digits is no literal. The varchar and int rows show that the choice leaves other kinds
    // alone.
    const std::vector<LiteralCase> cases = {
        {"enum('Y','N')", "'Y'", "'Y'"},
        {"enum('n','y')", "'y'", "'y'"},
        {"enum('Y','N')", "NULL", "NULL"},
        {"varbinary(4)", "'ab'", "0x6162"},
        {"varbinary(4)", "0x00275C1A", "0x00275C1A"},
        {"varbinary(4)", "''", "''"},
        {"binary(2)", "'a'", "0x6100"},
        {"blob", "'ab'", "0x6162"},
        {"longblob", "''", "''"},
        {"blob", "NULL", "NULL"},
        {"bit(3)", "b'101'", "0x05"},
        {"bit(1)", "b'0'", "0x00"},
        {"bit(13)", "b'1000000000001'", "0x1001"},
        {"point", "POINT(1, 2)", "0x000000000101000000000000000000F03F0000000000000040"},
        {"varchar(20)", "'it''s'", "'it\\'s'"},
        {"int", "-7", "-7"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string table = "b" + std::to_string(i);
        database.exec("CREATE TABLE " + table + " (v " + cases[i].declared + ")");
        database.exec("INSERT INTO " + table + " VALUES (" + cases[i].value + ")");
        connection.disconnect();
        db::Query query;
        openTable(query, table);
        // The third argument is the binary choice. The other two tests leave it out, and the blob
        // and varbinary cases refused there show that its default is off.
        EXPECT_EQ(compare::FormatFieldValue(query.fieldByName("v"), connection, true), cases[i].literal)
            << cases[i].declared << " holding " << cases[i].value;
    }
}

// One input for floatLiteral. The storage kind is part of the case because it decides how much
// rounding is harmless: 100000000000000.06 as a Double may become 100000000000000.06300, which
// reads back as the same double, while the Decimal 100000000000000.0625 must keep its digits.
struct FloatCase {
    const char* text;
    db::Storage storage;
    const char* literal;
};

// Five decimals are used only if they read back as the stored value. 0.30000000000000004 stays,
// since 0.30000 is another double. 900000000000000.1 becomes 900000000000000.12500 because doubles
// there are 1/8 apart and the nearest is .125. For a Single the text need only find the same
// single: 0.10000000149011612 shrinks to 0.10000, but 1.23457 would miss 1.2345677614212036, so
// 1.2345678 is written. Near zero one digit can do: 3e-45 still rounds to two steps of about
// 1.4e-45.
TEST(FloatLiteral, FixedTextOnlyWhereItIsTheSameValue) {
    using db::Storage;
    const std::vector<FloatCase> cases = {
        {"12.5", Storage::Double, "12.50000"},
        {"-0.25", Storage::Double, "-0.25000"},
        {"1.03125", Storage::Double, "1.03125"},
        {"1.09375", Storage::Double, "1.09375"},
        {"0.00001", Storage::Double, "0.00001"},
        {"-0.00001", Storage::Double, "-0.00001"},
        {"1e20", Storage::Double, "1e20"},
        {"922337203685477.5", Storage::Double, "922337203685477.50000"},
        {"-922337203685477.5", Storage::Double, "-922337203685477.50000"},
        {"922337203685477.6", Storage::Double, "922337203685477.6"},
        {"100000000000000.06", Storage::Double, "100000000000000.06300"},
        {"-100000000000000.06", Storage::Double, "-100000000000000.06300"},
        {"100000000000000.03", Storage::Double, "100000000000000.03100"},
        {"123456789012345.67", Storage::Double, "123456789012345.67200"},
        {"181711937478297.06", Storage::Double, "181711937478297.06300"},
        {"465419252631257.44", Storage::Double, "465419252631257.43800"},
        {"98765432109876.55", Storage::Double, "98765432109876.54690"},
        {"1234567890123456.5", Storage::Double, "1234567890123456.5"},
        {"900000000000000.1", Storage::Double, "900000000000000.12500"},
        {"0.30000000000000004", Storage::Double, "0.30000000000000004"},
        {"19.90", Storage::Decimal, "19.90000"},
        {"-0.00", Storage::Decimal, "0.00000"},
        {"922337203685477.5807", Storage::Decimal, "922337203685477.5807"},
        {"922337203685477.5800", Storage::Decimal, "922337203685477.58000"},
        {"922337203685478.0000", Storage::Decimal, "922337203685478.0000"},
        {"922337203685477.5810", Storage::Decimal, "922337203685477.5810"},
        {"-922337203685477.5800", Storage::Decimal, "-922337203685477.58000"},
        {"100000000000000.0625", Storage::Decimal, "100000000000000.0625"},
        {"100000000000000.9995", Storage::Decimal, "100000000000000.9995"},
        {"-100000000000000.9995", Storage::Decimal, "-100000000000000.9995"},
        {"123456789012345.6700", Storage::Decimal, "123456789012345.67000"},
        {"99999999999999.9999", Storage::Decimal, "99999999999999.99990"},
        // FLOAT columns: the text is the exact double of the stored single.
        {"12.5", Storage::Single, "12.50000"},
        {"0.10000000149011612", Storage::Single, "0.10000"},
        {"16777215", Storage::Single, "16777215.00000"},
        {"1.2345677614212036", Storage::Single, "1.2345678"},
        {"3.402820018375656e38", Storage::Single, "3.40282e+38"},
        {"-1.1754900067970481e-38", Storage::Single, "-1.17549e-38"},
        // The largest single's shortest text, 3.4028235e+38, reads as a double beyond it,
        // which the server refuses for a FLOAT: the double's own text instead.
        {"3.4028234663852886e38", Storage::Single, "3.4028234663852886e+38"},
        {"-3.4028234663852886e38", Storage::Single, "-3.4028234663852886e+38"},
        {"3.4028232635611926e38", Storage::Single, "3.4028233e+38"},
        {"1.401298464324817e-45", Storage::Single, "1e-45"},
        {"-1.401298464324817e-45", Storage::Single, "-1e-45"},
        {"2.802596928649634e-45", Storage::Single, "3e-45"},
        {"1.1754942106924411e-38", Storage::Single, "1.1754942e-38"},
        {"1.1754943508222875e-38", Storage::Single, "1.1754944e-38"},
    };
    // The input text labels a failure, and the checks do not stop at the first one, so a change in
    // the rounding shows all the cases it touches in one run.
    for (const auto& c : cases) {
        EXPECT_EQ(compare::floatLiteral(c.text, c.storage), c.literal) << c.text;
    }
}

} // namespace
