// Range figures (compare/RangeFigures.h) against the test server: equal key sets give equal
// figures whatever else differs, one changed key changes exactly its range's figures, the
// ranges of a split hold every row once, and statements cut to a small max_allowed_packet
// give the figures one statement gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "compare/OrderedCheck.h"
#include "compare/Progress.h"
#include "compare/RangeFigures.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "support/Faults.h"
#include "support/TestSupport.h"

namespace {

using compare::Bound;
using compare::Figures;
using compare::FiguresTable;
using compare::KeyRange;

// "=" where both sides' figures agree, "x" where they differ, one mark per range.
std::string marks(const std::vector<Figures>& a, const std::vector<Figures>& b) {
    std::string text;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        text += i < a.size() && i < b.size() && a[i] == b[i] ? "=" : "x";
    }
    return text;
}

std::string counts(const std::vector<Figures>& figures) {
    std::string text;
    for (const auto& f : figures) text += (text.empty() ? "" : " ") + std::to_string(f.rows);
    return text;
}

// Sum of two non-negative decimal integer texts.
std::string add(const std::string& x, const std::string& y) {
    std::string sum;
    int carry = 0;
    for (std::size_t i = 0; i < std::max(x.size(), y.size()) || carry; ++i) {
        const int dx = i < x.size() ? x[x.size() - 1 - i] - '0' : 0;
        const int dy = i < y.size() ? y[y.size() - 1 - i] - '0' : 0;
        sum.insert(sum.begin(), static_cast<char>('0' + (dx + dy + carry) % 10));
        carry = (dx + dy + carry) / 10;
    }
    return sum;
}

// Ranges' figures as a cut's grouped SELECT writes them back: a SELECT of one range gives
// the exact sum where only keys are hashed, its value modulo 2^64 in base 36 where whole
// rows are; a cut gives that value as 8 bytes, most significant first (a range without rows
// has no row there, and keeps "0").
std::vector<Figures> asCut(std::vector<Figures> figures, const FiguresTable& table) {
    const std::uint64_t base = table.values.empty() ? 10 : 36;
    for (auto& f : figures) {
        if (f.rows == 0) continue;
        std::uint64_t value = 0;
        for (const char c : f.hash) {
            value = value * base + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        }
        std::string bytes(8, '\0');
        for (int i = 7; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
        f.hash = bytes;
    }
    return figures;
}

Figures total(const std::vector<Figures>& figures) {
    Figures sum;
    for (const auto& f : figures) {
        sum.rows += f.rows;
        sum.hash = add(sum.hash, f.hash);
    }
    return sum;
}

class RangeFiguresTest : public ::testing::Test {
protected:
    testsupport::TestDatabase a{"rfa"};
    testsupport::TestDatabase b{"rfb"};
    db::Connection connectionA;
    db::Connection connectionB;

    void SetUp() override {
        testsupport::configure(connectionA, a.name());
        testsupport::configure(connectionB, b.name());
    }
};

TEST(RangeFiguresApply, KeysWhoseTextIsTheDeclaredTypesOnly) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"int(11)"}, true},
        {{"bigint(20) unsigned"}, true},
        {{"tinyint(3) unsigned zerofill", "smallint(6)", "mediumint(9)"}, true},
        {{"decimal(12,2)", "date", "time", "datetime(3)", "year(4)"}, true},
        {{"varchar(20)", "char(2)"}, true},
        {{"int(11)", "double"}, false},
        {{"float"}, false},
        {{"timestamp"}, false},
        {{"varbinary(16)"}, false},
        {{"text"}, false},
        {{"enum('a','b')"}, false},
        {{}, false},
    };
    std::vector<bool> expected, found;
    for (const auto& [types, apply] : cases) {
        expected.push_back(apply);
        found.push_back(compare::figuresApply(types));
    }
    EXPECT_EQ(found, expected);
}

struct Shape {
    const char* name;
    const char* columns; // key columns' definitions and the key, without the payload column
    std::vector<std::string> keys;
    std::vector<std::string> rows; // each row's key values, as VALUES text
};

const std::vector<Shape> equalShapes = {
    {"inteiro", "id INT NOT NULL, PRIMARY KEY (id)", {"id"}, {"-5", "0", "7", "2147483647"}},
    {"grande", "id BIGINT UNSIGNED NOT NULL, PRIMARY KEY (id)", {"id"},
     {"0", "9223372036854775808", "18446744073709551615"}},
    {"texto", "codigo VARCHAR(20) CHARACTER SET utf8mb4 NOT NULL, PRIMARY KEY (codigo)", {"codigo"},
     {"'São Paulo'", "'sao'", "'a,b'", "'3:x'", "'N'", "''", "'x''y'", "'😀'"}},
    {"fixo", "codigo CHAR(5) NOT NULL, PRIMARY KEY (codigo)", {"codigo"}, {"'ab'", "'abc'", "'N'"}},
    {"decimais", "valor DECIMAL(10,2) NOT NULL, PRIMARY KEY (valor)", {"valor"}, {"-1.5", "0", "12345678.9"}},
    {"datas", "d DATE NOT NULL, t TIME NOT NULL, dt DATETIME(3) NOT NULL, PRIMARY KEY (d, t, dt)", {"d", "t", "dt"},
     {"'2024-02-29', '-01:00:00', '2024-02-29 23:59:59.999'", "'2024-02-29', '838:59:59', '1000-01-01 00:00:00'"}},
    {"par", "grupo INT NOT NULL, codigo VARCHAR(10) NOT NULL, PRIMARY KEY (grupo, codigo)", {"grupo", "codigo"},
     {"1, 'a'", "1, 'b'", "2, 'a'", "10, ''"}},
};

// A in InnoDB in the order given, B in MyISAM in the reverse order with other non-key
// values: the figures see the keys only.
TEST_F(RangeFiguresTest, EqualKeySetsGiveEqualFiguresWhateverElseDiffers) {
    std::vector<FiguresTable> tables;
    for (const auto& shape : equalShapes) {
        a.exec(std::string("CREATE TABLE ") + shape.name + " (" + shape.columns + ", v VARCHAR(5)) ENGINE=InnoDB");
        b.exec(std::string("CREATE TABLE ") + shape.name + " (" + shape.columns + ", v VARCHAR(5)) ENGINE=MyISAM");
        for (std::size_t i = 0; i < shape.rows.size(); ++i) {
            const std::string& reversed = shape.rows[shape.rows.size() - 1 - i];
            a.exec(std::string("INSERT INTO ") + shape.name + " VALUES (" + shape.rows[i] + ", 'a')");
            b.exec(std::string("INSERT INTO ") + shape.name + " VALUES (" + reversed + ", NULL)");
        }
        tables.push_back(FiguresTable{shape.name, shape.keys});
    }
    a.exec("CREATE TABLE vazia (id INT PRIMARY KEY)");
    b.exec("CREATE TABLE vazia (id INT PRIMARY KEY) ENGINE=MyISAM");
    tables.push_back(FiguresTable{"vazia", {"id"}});

    const auto figuresA = compare::tableFigures(connectionA, tables);
    const auto figuresB = compare::tableFigures(connectionB, tables);
    EXPECT_EQ(marks(figuresA, figuresB), "========");
    EXPECT_EQ(counts(figuresA), "4 3 8 3 3 2 4 0");
    EXPECT_TRUE(figuresA.back() == Figures{});
    // Every table in one statement.
    const std::uint64_t before = connectionA.statementCount();
    compare::tableFigures(connectionA, tables);
    EXPECT_EQ(connectionA.statementCount() - before, 1U);

    // Ranges cut at each side's own middle key agree too.
    for (const auto& table : tables) {
        const auto bounds = compare::splitBounds(connectionA, table, KeyRange{}, 4, 2);
        const auto ranges = compare::rangesBetween(bounds);
        EXPECT_EQ(marks(compare::rangeFigures(connectionA, table, ranges),
                        compare::rangeFigures(connectionB, table, ranges)),
                  std::string(ranges.size(), '='))
            << table.name;
    }
}

// The figures of whole rows tell apart every two rows the client reads apart, whatever
// the key's type beside them: one row per table, which differs in a single value. Bytes that are no characters in utf8mb4 are among them: where the
// row's text mixes a binary value with texts of two collations, the server would make each
// of them '?'.
TEST_F(RangeFiguresTest, WholeRowsReadApartHaveOtherFigures) {
    struct Case {
        const char* name;
        const char* key;   // the key column's definition
        const char* value; // the other column's
        const char* keyValue;
        const char* onA;
        const char* onB;
    };
    const Case cases[] = {
        {"bin_data", "k DATETIME NOT NULL", "x BINARY(4)", "'2010-01-27 09:13:44'", "0x00007680", "0x00007690"},
        {"bin_texto", "k VARCHAR(8) NOT NULL", "x VARBINARY(4)", "'a0'", "0xFF", "0xFE"},
        {"bin_inteiro", "k INT NOT NULL", "x BLOB", "1", "0xC3A9", "0xC3A8"},
        {"bin_vazio", "k INT NOT NULL", "x VARBINARY(4)", "1", "''", "NULL"},
        {"bin_zero", "k INT NOT NULL", "x VARBINARY(4)", "1", "0x00", "0x5C30"},
        {"latin1", "k INT NOT NULL", "x VARCHAR(8) CHARACTER SET latin1", "1", "'é'", "'è'"},
        {"texto_nulo", "k DATE NOT NULL", "x VARCHAR(8)", "'2024-02-29'", "'NULL'", "NULL"},
        {"decimais", "k INT NOT NULL", "x DECIMAL(6,2)", "1", "1.50", "1.05"},
    };
    std::vector<FiguresTable> tables;
    std::string expected;
    for (const auto& one : cases) {
        for (auto* side : {&a, &b}) {
            side->exec(std::string("CREATE TABLE ") + one.name + " (" + one.key +
                       ", t VARCHAR(8) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci, u VARCHAR(8) CHARACTER SET "
                       "utf8mb4, " + one.value + ", PRIMARY KEY (k))");
            side->exec(std::string("INSERT INTO ") + one.name + " VALUES (" + one.keyValue + ", 'a', NULL, " +
                       (side == &a ? one.onA : one.onB) + ")");
        }
        const bool latin1 = std::string(one.value).find("latin1") != std::string::npos;
        tables.push_back(
            FiguresTable{one.name, {"k"}, {"k", "t", "u", "x"}, {false, true, true, !latin1}, {true, false, false, false}});
        expected += "x";
    }
    EXPECT_EQ(marks(compare::tableFigures(connectionA, tables), compare::tableFigures(connectionB, tables)), expected);
}

// The figures are of the characters: the same text stored in latin1 and in utf8mb4 agrees,
// and the same bytes meaning other characters do not.
TEST_F(RangeFiguresTest, TextsAreComparedAsCharactersWhateverTheirCharacterSet) {
    a.exec("CREATE TABLE igual (k VARCHAR(10) CHARACTER SET latin1 NOT NULL PRIMARY KEY)");
    b.exec("CREATE TABLE igual (k VARCHAR(10) CHARACTER SET utf8mb4 NOT NULL PRIMARY KEY)");
    a.exec("INSERT INTO igual VALUES ('é'), ('ação'), ('x')");
    b.exec("INSERT INTO igual VALUES ('é'), ('ação'), ('x')");
    // 'Ã©' in latin1 is stored as C3 A9, the bytes of 'é' in utf8mb4.
    a.exec("CREATE TABLE outra (k VARCHAR(10) CHARACTER SET latin1 NOT NULL PRIMARY KEY)");
    b.exec("CREATE TABLE outra (k VARCHAR(10) CHARACTER SET utf8mb4 NOT NULL PRIMARY KEY)");
    a.exec("INSERT INTO outra VALUES (_latin1 X'C3A9')");
    b.exec("INSERT INTO outra VALUES (_utf8mb4 X'C3A9')");
    ASSERT_EQ(a.rows("SELECT HEX(k) FROM outra"), b.rows("SELECT HEX(k) FROM outra"));

    const std::vector<FiguresTable> tables = {{"igual", {"k"}}, {"outra", {"k"}}};
    EXPECT_EQ(marks(compare::tableFigures(connectionA, tables), compare::tableFigures(connectionB, tables)), "=x");
}

struct Change {
    const char* what;
    const char* tableA; // column list of A's table
    const char* tableB; // of B's
    std::vector<std::string> keys;
    const char* rowsA;
    const char* rowsB;
    std::vector<Bound> bounds;
    const char* expected; // marks of the four ranges
};

const char* const names = "('ana'), ('bia'), ('caio'), ('davi'), ('eva'), ('fabio'), ('gil'), ('hugo')";
const char* const textKey = "(k VARCHAR(10) NOT NULL PRIMARY KEY)";
const char* const nullableText = "(k VARCHAR(10) NULL, UNIQUE KEY (k))";
const std::vector<Bound> nameBounds = {{"c"}, {"e"}, {"g"}};
const char* const numbers = "(1), (2), (3), (4), (5), (6), (7), (8), (9), (10), (11), (12)";

const std::vector<Change> changes = {
    {"a key added", "(k INT PRIMARY KEY)", "(k INT PRIMARY KEY)", {"k"}, numbers,
     "(1), (2), (3), (4), (5), (6), (7), (8), (9), (10), (11), (12), (-3)", {{"4"}, {"7"}, {"10"}}, "x==="},
    {"a key removed", "(k INT PRIMARY KEY)", "(k INT PRIMARY KEY)", {"k"}, numbers,
     "(1), (2), (3), (4), (5), (6), (7), (9), (10), (11), (12)", {{"4"}, {"7"}, {"10"}}, "==x="},
    {"a key changed", "(k INT PRIMARY KEY)", "(k INT PRIMARY KEY)", {"k"}, numbers,
     "(1), (2), (3), (4), (5), (6), (7), (8), (9), (10), (11), (13)", {{"4"}, {"7"}, {"10"}}, "===x"},
    {"a case variant", textKey, textKey, {"k"}, names,
     "('ana'), ('bia'), ('caio'), ('Davi'), ('eva'), ('fabio'), ('gil'), ('hugo')", nameBounds, "=x=="},
    {"a trailing space", textKey, textKey, {"k"}, names,
     "('ana'), ('bia'), ('caio'), ('davi'), ('eva '), ('fabio'), ('gil'), ('hugo')", nameBounds, "==x="},
    {"a NULL in the lowest range", nullableText, nullableText, {"k"}, names,
     "(NULL), ('bia'), ('caio'), ('davi'), ('eva'), ('fabio'), ('gil'), ('hugo')", nameBounds, "x==="},
    {"a NULL for a key of the highest range", nullableText, nullableText, {"k"}, names,
     "('ana'), ('bia'), ('caio'), ('davi'), ('eva'), ('fabio'), (NULL), ('hugo')", nameBounds, "x==x"},
    {"a NULL second column", "(g INT NULL, c VARCHAR(5) NULL, UNIQUE KEY (g, c))",
     "(g INT NULL, c VARCHAR(5) NULL, UNIQUE KEY (g, c))", {"g", "c"},
     "(1, 'a'), (3, 'a'), (5, 'a'), (5, 'b'), (7, 'a'), (9, 'a')",
     "(1, 'a'), (3, 'a'), (5, 'a'), (5, NULL), (7, 'a'), (9, 'a')", {{"3"}, {"5", "c"}, {"7"}}, "=x=="},
    {"a DECIMAL value", "(k DECIMAL(10,2) PRIMARY KEY)", "(k DECIMAL(10,2) PRIMARY KEY)", {"k"},
     "(1.5), (2.5), (3.5), (4.5)", "(1.5), (2.05), (3.5), (4.5)", {{"2"}, {"3"}, {"4"}}, "=x=="},
    {"another DECIMAL scale: every text", "(k DECIMAL(10,2) PRIMARY KEY)", "(k DECIMAL(10,3) PRIMARY KEY)", {"k"},
     "(1.5), (2.5), (3.5), (4.5)", "(1.5), (2.5), (3.5), (4.5)", {{"2"}, {"3"}, {"4"}}, "xxxx"},
};

TEST_F(RangeFiguresTest, OneChangedKeyChangesExactlyTheFiguresOfItsRange) {
    // Every table before the first read: a read transaction sees no table made after it.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::string table = "t" + std::to_string(i);
        a.exec("CREATE TABLE " + table + " " + changes[i].tableA);
        b.exec("CREATE TABLE " + table + " " + changes[i].tableB);
        a.exec("INSERT INTO " + table + " VALUES " + changes[i].rowsA);
        b.exec("INSERT INTO " + table + " VALUES " + changes[i].rowsB);
    }
    std::vector<std::string> expected, found;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        const FiguresTable figuresTable{"t" + std::to_string(i), change.keys};
        const auto ranges = compare::rangesBetween(change.bounds);
        expected.push_back(std::string(change.what) + ": " + change.expected);
        found.push_back(std::string(change.what) + ": " +
                        marks(compare::rangeFigures(connectionA, figuresTable, ranges),
                              compare::rangeFigures(connectionB, figuresTable, ranges)));
    }
    EXPECT_EQ(found, expected);
}

// What a split gives: the range's rows, how many ranges it was cut into (exactly, or
// whether about pieces), and whether they hold every row once with none but the first
// left empty.
std::string splitOutcome(db::Connection& connection, const FiguresTable& table, const KeyRange& range,
                         std::uint64_t pieces, bool exact) {
    const Figures whole = compare::rangeFigures(connection, table, {range}).front();
    const auto bounds = compare::splitBounds(connection, table, range, whole.rows, pieces);
    const auto cut = compare::rangeFigures(connection, table, compare::rangesWithin(range, bounds));
    // The first may be empty: when the range's least key is among the sampled ones.
    const bool noneEmpty = std::none_of(cut.begin() + 1, cut.end(), [](const Figures& f) { return f.rows == 0; });
    const bool about = cut.size() >= pieces / 3 && cut.size() <= pieces * 3;
    return std::string(table.name) + ": " + std::to_string(whole.rows) + " rows in " +
           (exact ? std::to_string(cut.size()) : about ? "about " + std::to_string(pieces)
                                                       : std::to_string(cut.size())) +
           " ranges" + (total(cut) == whole ? ", every row once" : ", NOT every row once") +
           (noneEmpty ? "" : ", some empty");
}

TEST_F(RangeFiguresTest, SplitRangesHoldEveryRowOnce) {
    a.exec("CREATE TABLE inteiros (id INT PRIMARY KEY)");
    a.exec("INSERT INTO inteiros SELECT seq FROM seq_1_to_1000");
    a.exec("CREATE TABLE codigos (codigo VARCHAR(20) PRIMARY KEY)");
    a.exec("INSERT INTO codigos SELECT CONCAT(ELT(1 + seq % 3, 'PRD-', 'acs/', 'Mx.'), seq) FROM seq_1_to_2000");
    a.exec("CREATE TABLE pares (g INT NULL, c VARCHAR(5) NULL, UNIQUE KEY (g, c))");
    a.exec("INSERT INTO pares SELECT IF(seq % 50 = 0, NULL, seq DIV 10), IF(seq % 7 = 0, NULL, seq % 10)"
           " FROM seq_1_to_1500");
    a.exec("CREATE TABLE um_grupo (g INT NOT NULL, n INT NOT NULL, PRIMARY KEY (g, n))");
    a.exec("INSERT INTO um_grupo SELECT 4, seq FROM seq_1_to_500");

    const FiguresTable inteiros{"inteiros", {"id"}};
    // Even steps of the first key column between MIN and MAX.
    std::vector<Bound> expectedBounds;
    for (const char* at : {"63", "126", "188", "251", "313", "376", "438", "501", "563", "626", "688", "751", "813",
                           "876", "938"}) {
        expectedBounds.push_back(Bound{at});
    }
    EXPECT_EQ(compare::splitBounds(connectionA, inteiros, KeyRange{}, 1000, 16), expectedBounds);

    const FiguresTable codigos{"codigos", {"codigo"}};
    const FiguresTable pares{"pares", {"g", "c"}};
    const FiguresTable grupo{"um_grupo", {"g", "n"}};
    const std::vector<std::string> found = {
        splitOutcome(connectionA, inteiros, KeyRange{}, 16, true),
        splitOutcome(connectionA, inteiros, KeyRange{Bound{"100"}, Bound{"200"}}, 16, true),
        splitOutcome(connectionA, codigos, KeyRange{}, 40, false),
        splitOutcome(connectionA, codigos, KeyRange{Bound{"acs/"}, Bound{"Mx.5"}}, 20, false),
        splitOutcome(connectionA, pares, KeyRange{}, 20, false),
        splitOutcome(connectionA, pares, KeyRange{Bound{"20"}, Bound{"40", "5"}}, 8, false),
        splitOutcome(connectionA, grupo, KeyRange{}, 10, false),
    };
    // The rows of the bounded ranges, counted by conditions of their own (a NULL second
    // column below any value, as in ORDER BY).
    const auto count = [&](const std::string& sql) { return a.rows(sql).at(0).at(0).value_or("?"); };
    const std::string codigosRange =
        count("SELECT COUNT(*) FROM codigos WHERE codigo >= 'acs/' AND codigo < 'Mx.5'");
    const std::string paresRange = count("SELECT COUNT(*) FROM pares WHERE g >= 20 AND (g < 40 OR (g = 40 AND"
                                         " (c < '5' OR c IS NULL)))");
    const std::vector<std::string> expected = {
        "inteiros: 1000 rows in 16 ranges, every row once",
        "inteiros: 100 rows in 16 ranges, every row once",
        "codigos: 2000 rows in about 40 ranges, every row once",
        "codigos: " + codigosRange + " rows in about 20 ranges, every row once",
        "pares: 1500 rows in about 20 ranges, every row once",
        "pares: " + paresRange + " rows in about 8 ranges, every row once",
        "um_grupo: 500 rows in about 10 ranges, every row once",
    };
    EXPECT_EQ(found, expected);
}

// A cut's grouped figures are, piece by piece, those of the pieces asked as ranges: the
// INTERVAL(), or for even steps the arithmetic, that groups the rows places every key where
// the range conditions do, at the bounds, below the first and from the last on, with
// negative and unsigned extremes, for a key of one column and of two.
TEST_F(RangeFiguresTest, CutFiguresAreThoseOfTheirPieces) {
    struct Case {
        const char* table;
        const char* definition;
        const char* fill; // over seq
        std::vector<std::string> keys;
        KeyRange range;
        std::vector<Bound> bounds;
        std::uint64_t step = 0;
        // Pieces found by comparing keys with any bounds (sampled ones), and whole rows hashed.
        bool searched = false;
        std::vector<std::string> values = {};
    };
    const std::vector<Case> cases = {
        {"um", "(id int PRIMARY KEY, v int)", "SELECT CAST(seq AS SIGNED) * 3 - 600, seq FROM seq_1_to_400", {"id"}, KeyRange{},
         {{"-597"}, {"-300"}, {"0"}, {"1"}, {"2"}, {"599"}}},
        {"um", "", "", {"id"}, KeyRange{Bound{"-100"}, Bound{"100"}}, {{"-99"}, {"0"}, {"50"}}},
        {"extremos", "(id bigint PRIMARY KEY)",
         "SELECT IF(seq % 2 = 0, -9223372036854775807 + CAST(seq AS SIGNED), 9223372036854775807 - CAST(seq AS SIGNED))"
         " FROM seq_1_to_300",
         {"id"}, KeyRange{},
         {{"-9223372036854775700"}, {"-1"}, {"9223372036854775700"}, {"9223372036854775805"}}},
        {"sem_sinal", "(id bigint unsigned PRIMARY KEY)", "SELECT 18446744073709551615 - seq * 3 FROM seq_0_to_300",
         {"id"}, KeyRange{Bound{"18446744073709550000"}, std::nullopt},
         {{"18446744073709551000"}, {"18446744073709551612"}, {"18446744073709551615"}}},
        {"itens", "(pedido int, item int, PRIMARY KEY (pedido, item))",
         "SELECT seq DIV 7, seq MOD 7 FROM seq_1_to_700", {"pedido", "item"}, KeyRange{Bound{"10", "3"}, Bound{"90", "2"}},
         {{"11"}, {"50"}, {"89"}}},
        {"um", "", "", {"id"}, KeyRange{}, {{"-590"}, {"-290"}, {"10"}, {"310"}}, 300},
        {"um", "", "", {"id"}, KeyRange{Bound{"-100"}, Bound{"100"}}, {{"-99"}, {"-49"}, {"1"}, {"51"}}, 50},
        {"sem_sinal", "", "", {"id"}, KeyRange{Bound{"18446744073709550000"}, std::nullopt},
         {{"18446744073709551000"}, {"18446744073709551100"}, {"18446744073709551200"}}, 100},
        {"itens", "", "", {"pedido", "item"}, KeyRange{Bound{"10", "3"}, Bound{"90", "2"}},
         {{"11"}, {"31"}, {"51"}, {"71"}}, 20},
        {"itens", "", "", {"pedido", "item"}, KeyRange{Bound{"10", "3"}, Bound{"90", "2"}},
         {{"11", "0"}, {"11", "5"}, {"40"}, {"40", "6"}, {"77", "1"}}, 0, true},
        {"textos",
         "(codigo varchar(20) COLLATE utf8mb4_general_ci PRIMARY KEY, v int, nota text, f float, d date)",
         "SELECT CONCAT(ELT(1 + seq % 3, 'a', 'B', 'ç'), LPAD(seq, 4, '0')), seq, IF(seq % 5 = 0, NULL, REPEAT('n', seq % 7)),"
         " seq / 3, DATE'2020-01-01' + INTERVAL seq DAY FROM seq_1_to_500",
         {"codigo"}, KeyRange{}, {{"a0100"}, {"a0300"}, {"B0002"}, {"B0250"}, {"ç0001"}}, 0, true},
        {"textos", "", "", {"codigo"}, KeyRange{Bound{"a0050"}, Bound{"ç0400"}}, {{"A0200"}, {"b0300"}, {"Ç0100"}}, 0, true,
         {"v", "nota", "f", "d"}},
    };
    // Every case's table, its cut, and what one statement per range found there.
    std::vector<FiguresTable> tables;
    tables.reserve(cases.size());
    std::vector<compare::TableCuts> allCuts;
    std::vector<compare::TableRanges> allRanges;
    std::vector<std::pair<std::vector<Figures>, std::vector<Figures>>> found;
    for (const auto& c : cases) {
        if (*c.definition) {
            for (const auto* side : {&a, &b}) {
                side->exec(std::string("CREATE TABLE ") + c.table + " " + c.definition);
                side->exec(std::string("INSERT INTO ") + c.table + " " + c.fill);
            }
            // One key only in B, in the middle of the first piece after the first bound.
            b.exec(std::string("DELETE FROM ") + c.table + " ORDER BY " + c.keys.front() + " LIMIT 1");
        }
        // A snapshot begun before the table was made cannot read it.
        connectionA.disconnect();
        connectionB.disconnect();
        const FiguresTable& table = tables.emplace_back(FiguresTable{c.table, c.keys, c.values});
        const compare::Cut asked{c.range, c.bounds, c.step, c.searched};
        const auto cut = compare::cutFiguresOnBoth(connectionA, connectionB, table, {asked});
        const auto asRanges = compare::figuresOnBoth(connectionA, connectionB, table, compare::rangesWithin(c.range, c.bounds));
        ASSERT_EQ(cut.first.size(), 1U);
        EXPECT_EQ(cut.first.front(), asCut(asRanges.first, table)) << c.table << " " << counts(asRanges.first);
        EXPECT_EQ(cut.second.front(), asCut(asRanges.second, table)) << c.table << " " << counts(asRanges.second);
        allCuts.push_back({&table, {asked}});
        allRanges.push_back({&table, compare::rangesWithin(c.range, c.bounds)});
        found.push_back(asRanges);
    }

    // The same asked of every table at once: each table's own figures, in its place.
    const auto together = compare::cutFiguresOnBoth(connectionA, connectionB, allCuts);
    const auto rangesTogether = compare::figuresOnBoth(connectionA, connectionB, allRanges);
    ASSERT_EQ(together.first.size(), cases.size());
    ASSERT_EQ(rangesTogether.first.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(together.first[i].at(0), asCut(found[i].first, tables[i])) << cases[i].table;
        EXPECT_EQ(together.second[i].at(0), asCut(found[i].second, tables[i])) << cases[i].table;
        EXPECT_EQ(rangesTogether.first[i], found[i].first) << cases[i].table;
        EXPECT_EQ(rangesTogether.second[i], found[i].second) << cases[i].table;
    }

    // A level's several cuts of one table, in key order, of every kind, go in one SELECT
    // (those of "muitos" in two, too long for one): each cut's pieces get their own figures.
    for (const auto* side : {&a, &b}) {
        side->exec("CREATE TABLE muitos (id int PRIMARY KEY, v varchar(20))");
        side->exec("INSERT INTO muitos SELECT seq, CONCAT('v', seq) FROM seq_1_to_9000");
    }
    b.exec("UPDATE muitos SET v = 'outro' WHERE id % 1000 = 7");
    b.exec("DELETE FROM muitos WHERE id % 997 = 5");
    connectionA.disconnect();
    connectionB.disconnect();
    const FiguresTable um{"um", {"id"}};
    const FiguresTable itens{"itens", {"pedido", "item"}, {"pedido", "item"}, {false, false}, {true, false}};
    const FiguresTable muitos{"muitos", {"id"}, {"id", "v"}, {false, true}, {true, false}};
    std::vector<compare::TableCuts> levels = {
        {&um,
         {{KeyRange{std::nullopt, Bound{"-300"}}, {{"-500"}, {"-400"}}, 100},
          {KeyRange{Bound{"-300"}, Bound{"-3"}}, {{"-200"}, {"-100"}}},
          {KeyRange{Bound{"30"}, Bound{"300"}}, {{"100"}, {"200"}}, 0, true},
          {KeyRange{Bound{"300"}, std::nullopt}, {{"400"}}, 100}}},
        {&itens,
         {{KeyRange{Bound{"10", "3"}, Bound{"50"}}, {{"20"}, {"30"}}, 10},
          {KeyRange{Bound{"50", "4"}, Bound{"90", "2"}}, {{"60", "0"}, {"70"}}, 0, true}}},
        {&muitos, {}},
    };
    for (int id = 1; id + 3 <= 9000; id += 4) {
        levels.back().cuts.push_back(
            {KeyRange{Bound{std::to_string(id)}, Bound{std::to_string(id + 3)}}, {{std::to_string(id + 1)}}, 1});
    }
    const auto level = compare::cutFiguresOnBoth(connectionA, connectionB, levels);
    ASSERT_EQ(level.first.size(), levels.size());
    for (std::size_t t = 0; t < levels.size(); ++t) {
        std::vector<KeyRange> pieces;
        std::vector<Figures> cutA, cutB;
        for (std::size_t c = 0; c < levels[t].cuts.size(); ++c) {
            const auto& cut = levels[t].cuts[c];
            for (const auto& range : compare::rangesWithin(cut.range, cut.bounds)) pieces.push_back(range);
            cutA.insert(cutA.end(), level.first[t].at(c).begin(), level.first[t].at(c).end());
            cutB.insert(cutB.end(), level.second[t].at(c).begin(), level.second[t].at(c).end());
        }
        EXPECT_EQ(cutA, asCut(compare::rangeFigures(connectionA, *levels[t].table, pieces), *levels[t].table))
            << levels[t].table->name;
        EXPECT_EQ(cutB, asCut(compare::rangeFigures(connectionB, *levels[t].table, pieces), *levels[t].table))
            << levels[t].table->name;
    }
    // B's changed and missing rows of muitos show in its cuts.
    EXPECT_NE(level.first.back(), level.second.back());

    std::vector<const FiguresTable*> spanned;
    for (const auto& table : tables) spanned.push_back(&table);
    const auto spans = compare::integerSpans(connectionA, connectionB, spanned);
    ASSERT_EQ(spans.size(), tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto alone = compare::integerSpan(connectionA, connectionB, tables[i]);
        ASSERT_EQ(spans[i].has_value(), alone.has_value()) << tables[i].name;
        if (alone) {
            EXPECT_EQ(spans[i]->low, alone->low) << tables[i].name;
            EXPECT_EQ(spans[i]->high, alone->high) << tables[i].name;
        }
    }
}

// An answer as text: the side's row count, then each missing key with its position.
std::string described(const compare::OrderedAnswer& answer) {
    std::string text = "rows " + std::to_string(answer.rows);
    for (std::size_t i = 0; i < answer.missing.size(); ++i) {
        // A position orders the row among the table's: it increases, and stays below the count.
        const bool placed = answer.missing.position(i) < answer.rows &&
                            (i == 0 || answer.missing.position(i - 1) < answer.missing.position(i));
        text += placed ? "\n" : "\nout of place";
        for (const auto& key : answer.missing.texts(i)) text += " " + key;
    }
    return text;
}

// What reading every key finds, told by the server on its own: the source's row count,
// then each of its keys, in key order, that the target holds under no key equal to it by
// the target's comparison.
std::string everyKeyRead(const testsupport::TestDatabase& source, const testsupport::TestDatabase& target,
                         const std::string& table, const std::vector<std::string>& keys) {
    std::string columns, held;
    for (const auto& key : keys) {
        columns += (columns.empty() ? "" : ", ") + ("s." + key);
        held += (held.empty() ? "" : " AND ") + ("t." + key + " = s." + key);
    }
    const std::string sourceTable = source.name() + "." + table;
    std::string text = "rows " + source.rows("SELECT COUNT(*) FROM " + sourceTable)[0][0].value();
    const auto missing =
        source.rows("SELECT * FROM (SELECT ROW_NUMBER() OVER (ORDER BY " + columns + ") - 1, " + columns +
                    ", EXISTS (SELECT 1 FROM " + target.name() + "." + table + " t WHERE " + held + ") AS held FROM " +
                    sourceTable + " s) q WHERE NOT held ORDER BY 1");
    for (const auto& row : missing) {
        text += "\n";
        for (std::size_t k = 0; k < keys.size(); ++k) text += " " + row[1 + k].value();
    }
    return text;
}

// A pair as a day's work leaves it: new keys at the end of the range on one side, a few
// missing here and there on both, keys equal under the collation but not byte for byte.
// The figures find in both passes what reading every key finds, from one reading for both
// passes; where most ranges of an integer key differ, its keys are merged in step instead
// (that costs less than cutting further), and those of another key are read as they are. Asked by whole rows at the first
// level (rows changed besides), they find the same, and an integer key's first level is kept
// with the figures of its ranges' whole rows, for the changed rows to go on from. Keys not
// matched byte for byte are asked about with the row-by-row conditions, except integers
// whose digits alone tell they are not there.
TEST_F(RangeFiguresTest, KeyRangesFindWhatReadingEveryKeyFinds) {
    struct Case {
        const char* table;
        const char* definition;
        std::vector<std::string> keys;
        std::string fill;  // over seq, both sides
        std::string onlyA; // statements on A after the fill
        std::string onlyB;
        // Missing rows in the first pass (A's that B lacks) and the second.
        int first;
        int second;
        // Whether the second pass asks A about B's keys that A's did not match byte for byte:
        // not where they are integers within 10^15, whose digits tell.
        bool secondAsks = true;
        // Whether the differences are everywhere: the keys are merged in step.
        bool inStep = false;
    };
    const std::string code = "CONCAT(ELT(1 + seq % 4, 'PRD-', 'ACS/', 'MX.', 'Ação-'), LPAD(seq, 6, '0'))";
    const std::vector<Case> cases = {
        {"pedidos", "(id int PRIMARY KEY, v int)", {"id"}, "SELECT seq, seq FROM seq_1_to_20000",
         "DELETE FROM pedidos WHERE id IN (7, 9999, 15000)",
         "INSERT INTO pedidos SELECT seq, seq FROM seq_20001_to_20060; DELETE FROM pedidos WHERE id IN (1, 12345);"
         " UPDATE pedidos SET v = NULL WHERE id IN (500, 8000, 8001)",
         2, 63, false},
        {"itens", "(pedido int, item int, PRIMARY KEY (pedido, item))", {"pedido", "item"},
         "SELECT seq DIV 3, seq MOD 3 FROM seq_3_to_30000",
         "DELETE FROM itens WHERE pedido = 4000 AND item = 1",
         "INSERT INTO itens SELECT 10001 + seq DIV 3, seq MOD 3 FROM seq_0_to_179; DELETE FROM itens WHERE pedido = 2", 3,
         181, false},
        {"extremos", "(id bigint PRIMARY KEY)", {"id"},
         "SELECT IF(seq % 2 = 0, -9223372036854775807 + CAST(seq AS SIGNED), 9223372036854775807 - CAST(seq AS SIGNED))"
         " FROM seq_1_to_8000",
         "DELETE FROM extremos WHERE id = 9223372036854775806", "INSERT INTO extremos VALUES (0), (9223372036854775807)", 0,
         3},
        {"codigos", "(codigo varchar(20) COLLATE utf8mb4_general_ci PRIMARY KEY)", {"codigo"},
         "SELECT " + code + " FROM seq_1_to_12000", "INSERT INTO codigos SELECT " + code + " FROM seq_12001_to_12030",
         "UPDATE codigos SET codigo = LOWER(codigo) WHERE codigo IN ('ACS/000101', 'PRD-004000', 'MX.010002');"
         " DELETE FROM codigos WHERE codigo = 'Ação-000007'",
         31, 0},
        {"dias", "(dia date, n int, PRIMARY KEY (dia, n))", {"dia", "n"},
         "SELECT '2020-01-01' + INTERVAL seq DIV 4 DAY, seq MOD 4 FROM seq_0_to_9999",
         "DELETE FROM dias WHERE dia = '2021-01-01' AND n = 2", "INSERT INTO dias VALUES ('2031-01-01', 0)", 0, 2},
        // A fifth of the rows missing on A, a seventh on B, all over the key: of the 20,000,
        // 2,286 have id % 7 = 2 and not id % 5 = 1, and 3,429 the other way round.
        {"espalhadas", "(id int PRIMARY KEY)", {"id"}, "SELECT seq FROM seq_1_to_20000",
         "DELETE FROM espalhadas WHERE id % 5 = 1", "DELETE FROM espalhadas WHERE id % 7 = 2", 2286, 3429, false, true},
        {"codigos_espalhados", "(codigo varchar(20) COLLATE utf8mb4_general_ci PRIMARY KEY, n int)", {"codigo"},
         "SELECT " + code + ", seq FROM seq_1_to_12000", "DELETE FROM codigos_espalhados WHERE n % 5 = 1",
         "DELETE FROM codigos_espalhados WHERE n % 7 = 2", 1372, 2057},
    };
    compare::Progress quiet;
    for (const auto& c : cases) {
        for (const auto* side : {&a, &b}) {
            side->exec(std::string("CREATE TABLE ") + c.table + " " + c.definition);
            side->exec("INSERT INTO " + std::string(c.table) + " " + c.fill);
        }
        a.exec(c.onlyA);
        b.exec(c.onlyB);
        for (const auto* side : {&a, &b}) side->exec(std::string("ANALYZE TABLE ") + c.table);
        const std::uint64_t estimate = std::stoull(a.rows(std::string("SELECT COUNT(*) FROM ") + c.table)[0][0].value());
        // A snapshot begun before the table was made cannot read it.
        connectionA.disconnect();
        connectionB.disconnect();
        compare::SecondPass kept;
        compare::TableTrace trace;
        const auto first = compare::keyRanges(quiet, connectionA, connectionB,
                                                 compare::FiguresJob{c.table, c.keys, estimate}, kept, nullptr, &trace);
        EXPECT_EQ(trace.inStep, c.inStep) << c.table;
        const std::uint64_t askedBefore = connectionA.statementTexts();
        const auto second = compare::answerFromKept(quiet, c.table, c.keys, connectionB, connectionA, kept);
        EXPECT_EQ(connectionA.statementTexts() > askedBefore, c.secondAsks) << c.table;
        EXPECT_EQ(described(first), everyKeyRead(a, b, c.table, c.keys)) << c.table;
        EXPECT_EQ(described(second), everyKeyRead(b, a, c.table, c.keys)) << c.table;
        EXPECT_EQ(first.missing.size(), static_cast<std::size_t>(c.first)) << c.table;
        EXPECT_EQ(second.missing.size(), static_cast<std::size_t>(c.second)) << c.table;

        FiguresTable rows{c.table, c.keys};
        for (const auto& column : a.rows("SELECT COLUMN_NAME, IFNULL(CHARACTER_SET_NAME = 'utf8mb4', 0) FROM"
                                         " information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
                                         std::string(c.table) + "' ORDER BY ORDINAL_POSITION")) {
            rows.values.push_back(column[0].value());
            rows.utf8mb4.push_back(column[1].value() == "1");
            rows.notNull.push_back(false);
        }
        compare::SecondPass keptByRows;
        compare::RowLevel level;
        const auto byRows = compare::keyRanges(quiet, connectionA, connectionB,
                                                  compare::FiguresJob{c.table, c.keys, estimate, &rows}, keptByRows, &level);
        EXPECT_EQ(described(byRows), described(first)) << c.table;
        EXPECT_EQ(described(compare::answerFromKept(quiet, c.table, c.keys, connectionB, connectionA, keptByRows)),
                  described(second))
            << c.table;
        // Keys the client cannot order are cut at sampled keys, piece by piece: no level kept.
        const bool integer = a.rows("SELECT DATA_TYPE LIKE '%int' FROM information_schema.COLUMNS WHERE TABLE_SCHEMA ="
                                    " DATABASE() AND TABLE_NAME = '" + std::string(c.table) + "' AND COLUMN_NAME = '" +
                                    c.keys[0] + "'")[0][0] == "1";
        EXPECT_EQ(level.holdsFor(connectionA, connectionB), integer) << c.table;
        std::vector<KeyRange> ranges;
        std::vector<Figures> keptA, keptB;
        for (const auto& piece : level.pieces) {
            ranges.push_back(piece.range);
            keptA.push_back(piece.a);
            keptB.push_back(piece.b);
        }
        if (ranges.empty()) continue;
        EXPECT_EQ(keptA, asCut(compare::rangeFigures(connectionA, rows, ranges), rows)) << c.table;
        EXPECT_EQ(keptB, asCut(compare::rangeFigures(connectionB, rows, ranges), rows)) << c.table;
        EXPECT_NE(marks(keptA, keptB).find('x'), std::string::npos) << c.table;
        EXPECT_EQ(total(keptA).rows, byRows.rows) << c.table;
    }
}

// The same table of long keys on a server that takes 1 MB statements and on the test
// server: the ranges' figures travel in several statements there, in one here.
TEST(RangeFiguresPacket, StatementsCutToASmallPacketGiveTheSameFigures) {
    testsupport::ExtraServer small({"--max-allowed-packet=1M"});
    const std::string fill = "CREATE TABLE longas (k VARCHAR(600) NOT NULL PRIMARY KEY) CHARACTER SET latin1;"
                             "INSERT INTO longas SELECT CONCAT(LPAD(seq, 6, '0'), REPEAT('x', 590)) FROM seq_1_to_1200";
    small.exec("CREATE DATABASE figuras");
    small.exec(fill, "figuras");
    testsupport::TestDatabase here{"rfp"};
    here.exec(fill);

    // A bound between every two keys: 1,200 ranges of about 2 KB of text each.
    std::vector<Bound> bounds;
    for (int i = 1; i < 1200; ++i) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%06d", i);
        bounds.push_back(Bound{std::string(prefix) + std::string(590, 'x') + "y"});
    }
    const auto ranges = compare::rangesBetween(bounds);
    const FiguresTable table{"longas", {"k"}};

    db::Connection onSmall, onHere;
    onSmall.hostName = "127.0.0.1";
    onSmall.port = small.port();
    onSmall.user = "root";
    onSmall.database = "figuras";
    testsupport::configure(onHere, here.name());
    const auto figuresSmall = compare::rangeFigures(onSmall, table, ranges);
    const auto figuresHere = compare::rangeFigures(onHere, table, ranges);
    EXPECT_EQ(marks(figuresSmall, figuresHere), std::string(1200, '='));
    std::string ones = "1";
    for (int i = 1; i < 1200; ++i) ones += " 1";
    EXPECT_EQ(counts(figuresHere), ones);
    // About 3 MB of statement text: one statement here, at least three under 1 MB.
    const auto sent = [&](db::Connection& connection) {
        const std::uint64_t before = connection.statementCount();
        compare::rangeFigures(connection, table, ranges);
        return connection.statementCount() - before;
    };
    EXPECT_EQ(sent(onHere), 1U);
    EXPECT_GE(sent(onSmall), 3U);
}

} // namespace
