/*
 * Checks how rows are counted in generated SQL scripts and how those counts become a tab-separated
 * summary. countScriptRows reads one script from a stream into a map of counts by table;
 * tableCounts joins the maps of the two sides into one ordered list; addAlterados adds the changed
 * rows to that list, and summaryText prints it. The expected texts are written out in full, so a
 * change of order, separator or escaping fails here.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/Summary.h"

namespace {

// A block runs from a DISABLE KEYS line to the ENABLE KEYS line of the same table, and each CRLF
// line between them counts as one row.
TEST(CountScriptRows, CountsTheLinesOfEachTableBlock) {
    const std::string script =
        "SET @exec_trigger = 1;\r\nSET unique_checks = 0;\r\nSET foreign_key_checks = 0;\r\n"
        "/*!40000 ALTER TABLE `clientes` DISABLE KEYS */;\r\n"
        "INSERT IGNORE INTO `clientes`(`id`) VALUES (1);\r\n"
        "INSERT IGNORE INTO `clientes`(`id`) VALUES (2);\r\n"
        "/*!40000 ALTER TABLE `clientes` ENABLE KEYS */;\r\n"
        // One row, two statements apart by a lone CR.
        "/*!40000 ALTER TABLE `produtos_estoque` DISABLE KEYS */;\r\n"
        "INSERT IGNORE INTO `produtos_estoque`(`idProduto`, `estoque`) VALUES (2, 2.50000);\r"
        "UPDATE `produtos_estoque` SET `estoque` = 2.50000 WHERE `idProduto` = 2;\r\n"
        "/*!40000 ALTER TABLE `produtos_estoque` ENABLE KEYS */;\r\n"
        // A value that reads like a block line, and a name with a backtick.
        "/*!40000 ALTER TABLE `a``b` DISABLE KEYS */;\r\n"
        "INSERT IGNORE INTO `a``b`(`v`) VALUES ('x');\r\n"
        "/*!40000 ALTER TABLE `clientes` ENABLE KEYS */;\r\n"
        "/*!40000 ALTER TABLE `a``b` ENABLE KEYS */;\r\n";
    std::istringstream in(script);
    // The a`b block expects 2: its INSERT, and the ENABLE KEYS line for clientes, which names
    // another table and so does not close the block.
    const cli::ScriptCounts expected = {{"clientes", 2}, {"produtos_estoque", 1}, {"a`b", 2}};
    EXPECT_EQ(cli::countScriptRows(in), expected);

    std::istringstream header("SET @exec_trigger = 1;\r\nSET unique_checks = 0;\r\nSET foreign_key_checks = 0;\r\n");
    EXPECT_EQ(cli::countScriptRows(header), cli::ScriptCounts{});
}

TEST(Summary, OneLinePerComparedTableThenTheTotals) {
    // Compared tables come first in the order given, even with no rows; then those found only in
    // the counts, nova and outra.
    const auto tables = cli::tableCounts({"vazia", "clientes", "itens"}, {{"clientes", 1}, {"itens", 2}, {"nova", 4}},
                                         {{"itens", 1}, {"vazia", 2}, {"outra", 1}});
    const std::vector<cli::TableCount> expected = {
        {"vazia", 0, 2}, {"clientes", 1, 0}, {"itens", 2, 1}, {"nova", 4, 0}, {"outra", 0, 1}};
    EXPECT_EQ(tables, expected);
    EXPECT_EQ(cli::summaryText(tables),
              "tabela\tvazia\tdestino=0\torigem=2\n"
              "tabela\tclientes\tdestino=1\torigem=0\n"
              "tabela\titens\tdestino=2\torigem=1\n"
              "tabela\tnova\tdestino=4\torigem=0\n"
              "tabela\toutra\tdestino=0\torigem=1\n"
              "total\tdestino=7\torigem=4\n");
    EXPECT_EQ(cli::summaryText({}), "total\tdestino=0\torigem=0\n");
}

// With the changed rows: alterados on every line, what was left alone before the total.
TEST(Summary, ChangedRowsAddTheirCountAndWhatWasLeftAlone) {
    auto tables = cli::tableCounts({"precos", "log"}, {{"precos", 1}}, {});
    cli::addAlterados(tables, {{"precos", 2}, {"log", 0}, {"nova", 1}});
    const std::vector<cli::TableCount> expected = {{"precos", 1, 0, 2}, {"log", 0, 0, 0}, {"nova", 0, 0, 1}};
    EXPECT_EQ(tables, expected);
    // Passing the second argument, even an empty one as below, is what brings the alterados
    // column.
    EXPECT_EQ(cli::summaryText(tables, {{"log", "sem chave"}, {"a\tb", "coluna c\nd só na origem"}}),
              "tabela\tprecos\tdestino=1\torigem=0\talterados=2\n"
              "tabela\tlog\tdestino=0\torigem=0\talterados=0\n"
              "tabela\tnova\tdestino=0\torigem=0\talterados=1\n"
              "fora\tlog\tsem chave\n"
              "fora\ta\\tb\tcoluna c\\nd só na origem\n"
              "total\tdestino=1\torigem=0\talterados=3\n");
    EXPECT_EQ(cli::summaryText({}, {}), "total\tdestino=0\torigem=0\talterados=0\n");
}

TEST(Summary, NamesKeepEveryLineInShape) {
    // Backslashes are doubled too, so a real tab and a backslash followed by t stay distinct.
    EXPECT_EQ(cli::summaryText({{"a\tb\\c\nd\re f", 1, 0}}),
              "tabela\ta\\tb\\\\c\\nd\\re f\tdestino=1\torigem=0\n"
              "total\tdestino=1\torigem=0\n");
}

} // namespace
