// The command line's choices of tables and columns, run as a scheduled check runs them:
// the scripts and the summary of the tables chosen, the usage error of a choice that names
// nothing, and the option files' [conferencia] group under the command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Program.h"
#include "TestSupport.h"
#include "cli/Arguments.h"
#include "cli/OptionFiles.h"

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

// The settings an expected script begins with, CRLF line ends included. A pass that finds nothing
// to write still leaves its file, so "no difference" is expected as exactly this text, not as an
// empty or absent file.
const std::string kHeader = "SET @exec_trigger = 1;\r\nSET unique_checks = 0;\r\nSET foreign_key_checks = 0;\r\n";

// Reads the entries of dir itself, not of folders below it, into a map by file name. The
// iterator's order is unspecified and the map sorts it away, so one comparison checks the names,
// the texts and that no further file is there.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = testsupport::readFile(entry.path());
    }
    return files;
}

// The usage text comes from the same function the program is built with, so rewording it needs no
// change here; only the reason is pinned.
std::string usageError(const std::string& reason) { return "conferencia: " + reason + "\n\n" + cli::usageText(); }

// GoogleTest builds this fixture anew for each test, so tables and the option file do not carry
// over from one test to the next. Within a test every case runs against the same two databases.
class Choices : public ::testing::Test {
protected:
    testsupport::TestDatabase a{"opta"};
    testsupport::TestDatabase b{"optb"};
    TempDir home;

    void both(const std::string& sql) {
        a.exec(sql);
        b.exec(sql);
    }

    // A's tables in the order its server lists them.
    std::vector<std::string> orderOfA() const {
        // The query has no ORDER BY: the summary and the scripts are expected in the order the
        // server itself gives, and sorting the names here could make the expected text disagree
        // with it.
        std::vector<std::string> names;
        for (const auto& row : a.rows("SELECT `TABLE_NAME` FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = '" +
                                      a.name() + "'")) {
            names.push_back(*row[0]);
        }
        return names;
    }

    // The origem is a and the destino b in every run, so ExecutarDestino.sql holds what b lacks
    // and ExecutarOrigem.sql what a lacks. The folder saida is the program's working directory
    // too, so a file dropped there instead of through --saida would also show in contents().
    clitest::Outcome run(std::vector<std::string> options, const fs::path& saida) {
        std::vector<std::string> arguments = {"--origem", endpoint(a), "--destino", endpoint(b), "--saida",
                                              saida.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return clitest::run(clitest::Launch{arguments, saida, home.path(), {}});
    }

    // An empty text removes the file, which is no error when there is none. Any other text
    // replaces what an earlier case wrote, and the temporary stream closes at the end of the
    // statement, so the file is complete before the program starts.
    void optionFile(const std::string& text) {
        if (text.empty()) fs::remove(home.path() / ".my.cnf");
        else std::ofstream(home.path() / ".my.cnf") << text;
    }

    // The numeric address makes the client library connect over TCP to the test server's port; it
    // would take the name localhost for a local socket.
    static std::string endpoint(const testsupport::TestDatabase& side) {
        return "127.0.0.1:" + std::to_string(testsupport::server().port) + "/" + side.name();
    }
};

// A shop's tables, each with one row A has and B lacks; the run compares exactly the
// tables the choices take, both passes alike, and names nothing else.
TEST_F(Choices, TablesByNameAndPattern) {
    // sql_sync gets a row to copy like the others, so it would show in the summary if a choice let
    // it through.
    const std::vector<std::string> all = {"produtos", "pedidos", "sessoes", "carrinho_2024", "log_acesso", "sql_sync"};
    for (const auto& table : all) {
        both("CREATE TABLE `" + table + "` (id int PRIMARY KEY)");
        a.exec("INSERT INTO `" + table + "` VALUES (1)");
    }
    // Gives the second pass a row to write, in produtos alone, so the choice is seen to hold in
    // that direction as well.
    b.exec("INSERT INTO produtos VALUES (2)");

    // The order inside compared does not matter, since the expected text is built by walking
    // orderOfA(). For the fourth case, "*o*" takes produtos, pedidos, sessoes, carrinho_2024 and
    // log_acesso, and --ignorar-tabelas then drops log_acesso, which leaves four. In the third,
    // sql_sync stays out although no pattern there covers it.
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> compared;
    } cases[] = {
        {"names", {"--tabelas", "produtos, pedidos"}, {"produtos", "pedidos"}},
        {"a pattern", {"--tabelas=p*"}, {"produtos", "pedidos"}},
        {"left out by patterns", {"--ignorar-tabelas", "sess?es,carrinho_*,log_*"}, {"produtos", "pedidos"}},
        {"both, the leaving out last", {"--tabelas", "*o*", "--ignorar-tabelas", "log_acesso"},
         {"produtos", "pedidos", "sessoes", "carrinho_2024"}},
        {"sql_sync even when named", {"--tabelas", "sql_sync,produtos"}, {"produtos"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string summary, destino = kHeader, origem = kHeader;
        int missing = 0;
        for (const auto& table : orderOfA()) {
            // A table outside the choice must not appear at all, not even with zero counts.
            if (std::find(c.compared.begin(), c.compared.end(), table) == c.compared.end()) continue;
            const bool produtos = table == "produtos";
            // Each table has id 1 only in a, hence destino=1; only produtos has a row, id 2, that
            // b alone holds.
            summary += "tabela\t" + table + "\tdestino=1\torigem=" + (produtos ? "1" : "0") + "\n";
            destino += "/*!40000 ALTER TABLE `" + table + "` DISABLE KEYS */;\r\nINSERT IGNORE INTO `" + table +
                       "`(`id`) VALUES (1);\r\n/*!40000 ALTER TABLE `" + table + "` ENABLE KEYS */;\r\n";
            // One row is missing per compared table, so the count of tables is also the total: the
            // fourth case ends with destino=4 and origem=1.
            ++missing;
        }
        // Only produtos can add to this script, so no table order has to be followed here.
        if (std::find(c.compared.begin(), c.compared.end(), "produtos") != c.compared.end()) {
            origem += "/*!40000 ALTER TABLE `produtos` DISABLE KEYS */;\r\nINSERT IGNORE INTO `produtos`(`id`) "
                      "VALUES (2);\r\n/*!40000 ALTER TABLE `produtos` ENABLE KEYS */;\r\n";
        }
        const bool withProdutos = origem != kHeader;
        TempDir saida;
        const clitest::Outcome outcome = run(c.options, saida.path());
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.out, summary + "total\tdestino=" + std::to_string(missing) + "\torigem=" +
                                   (withProdutos ? "1" : "0") + "\n");
        const std::map<std::string, std::string> expected = {{"ExecutarDestino.sql", destino},
                                                             {"ExecutarOrigem.sql", origem}};
        // Comparing the whole folder also shows that the two files of --alterados are not written
        // when it is not asked for.
        EXPECT_EQ(contents(saida.path()), expected);
    }
}

// A name or pattern that matches no table (or column) on either side is a typo until shown
// otherwise: a usage error that names it, and nothing written. One side's table is enough.
TEST_F(Choices, AChoiceThatNamesNothingIsAUsageError) {
    both("CREATE TABLE produtos (id int PRIMARY KEY, preco int)");
    a.exec("CREATE TABLE so_em_a (id int PRIMARY KEY)");
    // The column visto exists on this side only, so "*.visto" below is a valid choice through a
    // single table of b.
    b.exec("CREATE TABLE so_em_b (id int PRIMARY KEY, visto int)");
    // The first three lists pair an item that matches with one that does not, and the error must
    // name only the latter. An item of the wrong shape is named by itself too, while an empty item
    // has nothing to name, so that error quotes the whole list.
    const struct {
        std::vector<std::string> options;
        std::string error;
    } cases[] = {
        {{"--tabelas", "produtos,prdutos"},
         "--tabelas \"prdutos\": nenhuma tabela da origem nem do destino tem esse nome"},
        {{"--ignorar-tabelas", "so_em_*,cache_*"},
         "--ignorar-tabelas \"cache_*\": nenhuma tabela da origem nem do destino tem esse nome"},
        {{"--alterados", "--ignorar-colunas", "*.visto,produtos.prco"},
         "--ignorar-colunas \"produtos.prco\": nenhuma coluna da origem nem do destino tem esse nome"},
        {{"--ignorar-colunas", "produtos"}, "--ignorar-colunas \"produtos\": use tabela.coluna ou *.coluna"},
        {{"--tabelas", "produtos,,so_em_a"}, "--tabelas \"produtos,,so_em_a\": item vazio na lista"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TempDir saida;
        const clitest::Outcome outcome = run(c.options, saida.path());
        // Status 2 marks a usage error; a run that starts and then fails ends with 1.
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, usageError(c.error));
        EXPECT_TRUE(fs::is_empty(saida.path()));
    }
    // Names of tables only one side has are choices like any other.
    TempDir saida;
    // Both one-sided names are accepted, yet the summary lists only produtos, the one table that
    // can be compared because both sides have it.
    const clitest::Outcome outcome = run({"--tabelas", "so_em_a,so_em_b,produtos"}, saida.path());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "tabela\tprodutos\tdestino=0\torigem=0\ntotal\tdestino=0\torigem=0\n");
}

// A stamp each side writes on its own differs on every row by design: left out, it is
// neither compared nor set, the summary names it, and a table where it was the only
// difference gets no UPDATE; a missing row is still copied whole, the stamp with it.
TEST_F(Choices, IgnoredColumnsOfTheChangedRows) {
    // The column is created as Data_Alteracao and ignored below as data_alteracao: the match
    // disregards letter case, and the summary gives the name as the table spells it.
    both("CREATE TABLE produtos (id int PRIMARY KEY, preco decimal(10,2), Data_Alteracao datetime)");
    both("CREATE TABLE itens (id int PRIMARY KEY, visto int, nome varchar(10))");
    a.exec("INSERT INTO produtos VALUES (1, 10.00, '2026-01-01 10:00:00'), (2, 20.00, '2026-01-01 10:00:00'),"
           " (3, 30.00, '2026-01-01 10:00:00')");
    b.exec("INSERT INTO produtos VALUES (1, 10.00, '2026-02-02 11:00:00'), (2, 20.00, '2026-02-02 11:00:00')");
    // Row 1 differs in visto alone. Row 2 differs in visto and in the letter case of nome, which
    // counts as a change, so ignoring visto leaves one UPDATE and ignoring both columns leaves
    // none.
    a.exec("INSERT INTO itens VALUES (1, 5, 'a'), (2, 6, 'b')");
    b.exec("INSERT INTO itens VALUES (1, 9, 'a'), (2, 7, 'B')");
    // Row 3 exists only in a, so it is copied with its stamp. The decimal(10,2) value 30.00 is
    // expected with five decimals.
    const std::string insert = "/*!40000 ALTER TABLE `produtos` DISABLE KEYS */;\r\nINSERT IGNORE INTO `produtos`(`id`, "
                               "`preco`, `Data_Alteracao`) VALUES (3, 30.00000, '2026-01-01 10:00:00');\r\n"
                               "/*!40000 ALTER TABLE `produtos` ENABLE KEYS */;\r\n";
    const struct {
        const char* what;
        std::string ignored;
        std::string destino, origem, fora;
        // Expected changed rows of itens, and so of the whole run, since produtos differs only in
        // the ignored stamp.
        int alterados;
    } cases[] = {
        {"the stamp the only difference", "*.data_alteracao,itens.visto,itens.nome", kHeader, kHeader,
         "fora\titens\tcoluna nome ignorada\nfora\titens\tcoluna visto ignorada\n"
         "fora\tprodutos\tcoluna Data_Alteracao ignorada\n",
         0},
        {"another column differs too", "*.data_alteracao,itens.visto",
         kHeader + "UPDATE `itens` SET `nome` = 'b' WHERE `id` = '2';\r\n",
         kHeader + "UPDATE `itens` SET `nome` = 'B' WHERE `id` = '2';\r\n",
         "fora\titens\tcoluna visto ignorada\nfora\tprodutos\tcoluna Data_Alteracao ignorada\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string summary, fora, err;
        for (const auto& table : orderOfA()) {
            const bool produtos = table == "produtos";
            summary += "tabela\t" + table + "\tdestino=" + (produtos ? "1" : "0") + "\torigem=0\talterados=" +
                       (produtos ? "0" : std::to_string(c.alterados)) + "\n";
            std::string::size_type at = 0;
            // Splits c.fora at its line feeds, moving at past each one. The loop ends when no line
            // feed is left, so every line of a case's fora must end with one to be seen.
            for (std::string::size_type line; (line = c.fora.find('\n', at)) != std::string::npos; at = line + 1) {
                const std::string one = c.fora.substr(at, line - at);
                // The tab after the name keeps a table from claiming the lines of another whose
                // name merely starts the same.
                if (one.rfind("fora\t" + table + "\t", 0) != 0) continue;
                fora += one + "\n";
                // Skips "fora", a tab, the name and a second tab, 6 characters plus the name. For
                // itens that is 11, which leaves "coluna nome ignorada".
                err += "Alterados: tabela " + table + " deixada de fora: " + one.substr(6 + table.size()) + "\n";
            }
        }
        TempDir saida;
        const clitest::Outcome outcome = run({"--alterados", "--ignorar-colunas", c.ignored}, saida.path());
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, err);
        EXPECT_EQ(outcome.out, summary + fora + "total\tdestino=1\torigem=0\talterados=" + std::to_string(c.alterados) + "\n");
        // The two Alterados files are written even when no row changed, holding just the header.
        const std::map<std::string, std::string> expected = {{"ExecutarDestino.sql", kHeader + insert},
                                                             {"ExecutarOrigem.sql", kHeader},
                                                             {"AlteradosDestino.sql", c.destino},
                                                             {"AlteradosOrigem.sql", c.origem}};
        EXPECT_EQ(contents(saida.path()), expected);
    }
}

// The choices of a scheduled check kept in ~/.my.cnf's [conferencia] group, beside what the
// connections read there; whatever the command line gives wins over it.
TEST_F(Choices, TheOptionFilesGroupUnderTheCommandLine) {
    // A blob column is refused unless binarios is on, which lets the cases below see whether that
    // setting took effect.
    both("CREATE TABLE produtos (id int PRIMARY KEY, foto blob)");
    both("CREATE TABLE pedidos (id int PRIMARY KEY)");
    both("CREATE TABLE log_acesso (id int PRIMARY KEY)");
    a.exec("INSERT INTO produtos VALUES (1, 0x00FF)");
    a.exec("INSERT INTO pedidos VALUES (1)");
    a.exec("INSERT INTO log_acesso VALUES (1)");
    // The tabelas line under [mysqldump] is a decoy: no table is called nada, so reading that
    // group would end in a usage error. The text stops inside [conferencia], so whatever a case
    // appends falls in that group.
    const std::string group = "[client]\nconnect-timeout = 5\n[mysqldump]\ntabelas = nada\n\n[conferencia]\n"
                              "# a loja, toda noite\n";
    const std::string produtos = "/*!40000 ALTER TABLE `produtos` DISABLE KEYS */;\r\nINSERT IGNORE INTO `produtos`"
                                 "(`id`, `foto`) VALUES (1, 0x00FF);\r\n/*!40000 ALTER TABLE `produtos` ENABLE KEYS */;\r\n";
    const std::string pedidos = "/*!40000 ALTER TABLE `pedidos` DISABLE KEYS */;\r\nINSERT IGNORE INTO `pedidos`(`id`) "
                                "VALUES (1);\r\n/*!40000 ALTER TABLE `pedidos` ENABLE KEYS */;\r\n";
    const auto line = [](const std::string& table) { return "tabela\t" + table + "\tdestino=1\torigem=0\n"; };
    // A later setting replaces an earlier one: "tabelas = nada" is not even checked once "tabelas
    // = pedidos" follows. A list on the command line likewise replaces the file's instead of
    // adding to it. Errors name the source as [conferencia] and spell the option without dashes,
    // so the reader knows to look in the file. In the last case no table has a column visto, yet
    // the empty item after the comma is what gets reported.
    const struct {
        const char* what;
        std::string file;
        std::vector<std::string> options;
        int status;
        std::vector<std::string> compared;
        std::string err;
    } cases[] = {
        {"the group alone", group + "tabelas = \"produtos, pedidos\"\nignorar_tabelas='log_*'\nbinarios\n", {}, 0,
         {"produtos", "pedidos"}, ""},
        {"a later setting wins", group + "tabelas = nada\ntabelas = pedidos\n", {}, 0, {"pedidos"}, ""},
        {"the command line's list wins", group + "tabelas = pedidos\nbinarios = 1\n", {"--tabelas", "produtos"}, 0,
         {"produtos"}, ""},
        {"the command line's flag wins", group + "binarios = OFF\n", {"--binarios", "--ignorar-tabelas", "log_*"}, 0,
         {"produtos", "pedidos"}, ""},
        {"binarios=0 leaves the refusal", group + "binarios=0\ntabelas=produtos\n", {}, 1, {},
         "Erro em GerarRegistros.\nErro em RegistroFaltando.\nErro em SaveRecord.\nTipo não existente.ftBlob\n"},
        {"a name of the group that matches nothing", group + "tabelas = produtos,prdutos\n", {}, 2, {},
         usageError("[conferencia] tabelas \"prdutos\": nenhuma tabela da origem nem do destino tem esse nome")},
        {"a value it cannot read", group + "binarios = talvez\n", {}, 2, {},
         usageError("[conferencia] binarios \"talvez\": use binarios, binarios=1 ou binarios=0")},
        {"comprimir's value it cannot read", group + "comprimir = sim\n", {}, 2, {},
         usageError("[conferencia] comprimir \"sim\": use comprimir, comprimir=1 ou comprimir=0")},
        {"an empty item", group + "ignorar-colunas = *.visto,\n", {"--alterados"}, 2, {},
         usageError("[conferencia] ignorar-colunas \"*.visto,\": item vazio na lista")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        optionFile(c.file);
        std::string summary, destino = kHeader;
        for (const auto& table : orderOfA()) {
            if (std::find(c.compared.begin(), c.compared.end(), table) == c.compared.end()) continue;
            summary += line(table);
            // Two texts are enough, because no case lists log_acesso among the tables compared.
            destino += table == "produtos" ? produtos : pedidos;
        }
        TempDir saida;
        const clitest::Outcome outcome = run(c.options, saida.path());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.err);
        // A failed case has nothing on standard output and no scripts, so the checks of a finished
        // run below do not apply to it.
        if (c.status != 0) {
            EXPECT_EQ(outcome.out, "");
            EXPECT_TRUE(fs::is_empty(saida.path()));
            continue;
        }
        // Each table has one row that only a holds, so the total equals the number of tables
        // compared.
        EXPECT_EQ(outcome.out, summary + "total\tdestino=" + std::to_string(c.compared.size()) + "\torigem=0\n");
        const std::map<std::string, std::string> expected = {{"ExecutarDestino.sql", destino},
                                                             {"ExecutarOrigem.sql", kHeader}};
        EXPECT_EQ(contents(saida.path()), expected);
    }
}

// The files are read as the client library reads them: only the group asked for, a bare
// name, quotes and escapes, '_' as '-', what !include and !includedir (its .cnf files in
// name order) bring in, where they stand.
TEST(OptionFiles, ReadAsTheClientLibraryReadsThem) {
    TempDir dir;
    fs::create_directory(dir.path() / "conf.d");
    // b.cnf is created before a.cnf, so getting de_a first cannot come from the order of creation.
    // c.txt lies beside them to show that other extensions are passed over.
    std::ofstream(dir.path() / "conf.d" / "b.cnf") << "[conferencia]\ntabelas = de_b\n";
    std::ofstream(dir.path() / "conf.d" / "a.cnf") << "[conferencia]\ntabelas = de_a\n";
    std::ofstream(dir.path() / "conf.d" / "c.txt") << "[conferencia]\ntabelas = nunca\n";
    std::ofstream(dir.path() / "extra.cnf") << "[client]\nuser = x\n[conferencia]\nignorar_colunas = \"*.visto\"\n";
    // The doubled backslash puts \s in the file, which is read as a space, and the quotes keep the
    // outer spaces: ' a\sb , c ' becomes " a b , c ". The group is opened again after the includes
    // for the last setting.
    std::ofstream(dir.path() / "my.cnf") << "[client]\npassword = segredo\n[conferencia]\n  # comentário\n; outro\n"
                                            "binarios\ntabelas = ' a\\sb , c '\n!includedir " +
                                                (dir.path() / "conf.d").string() + "\n!include " +
                                                (dir.path() / "extra.cnf").string() + "\n[conferencia]\nbinarios=0\n";
    // Repeated names are all kept, in reading order, so choosing the last one is left to the
    // caller. A bare name has no value (nullopt), which stays distinct from "0" or an empty text.
    const std::vector<cli::OptionSetting> expected = {
        {"binarios", std::nullopt}, {"tabelas", " a b , c "},        {"tabelas", "de_a"},
        {"tabelas", "de_b"},        {"ignorar-colunas", "*.visto"}, {"binarios", "0"}};
    EXPECT_EQ(cli::readOptionFile(dir.path() / "my.cnf", "conferencia"), expected);
    // A file that does not exist gives an empty list, not an error.
    EXPECT_EQ(cli::readOptionFile(dir.path() / "nenhum.cnf", "conferencia"), std::vector<cli::OptionSetting>());
}

} // namespace
