// The program's command line run as a child process against the throwaway test server:
// the scripts it writes, what it prints, its exit status, and where passwords come from.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Program.h"
#include "TestSupport.h"
#include "bench/Relay.h"
#include "cli/Arguments.h"
#include "compare/Comparison.h"
#include "db/Connection.h"
#include "db/Error.h"

namespace {

namespace fs = std::filesystem;

using testsupport::readFile;

using testsupport::TempDir;

// Every file in dir with its content.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // Keyed by the bare file name. Folders are not looked into here; tree() is for the tests
        // where one may stand in dir.
        files[entry.path().filename().string()] = readFile(entry.path());
    }
    return files;
}

// Everything under dir: each file with its content, each folder as "/".
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // The path relative to dir is the key, so a file inside a folder appears as
        // "ExecutarOrigem.sql/dentro.txt" and results from different temporary folders can be
        // compared.
        const std::string name = fs::relative(entry.path(), dir).string();
        entries[name] = entry.is_directory() ? "/" : readFile(entry.path());
    }
    return entries;
}

std::string onServer(const std::string& database, const std::string& user = "") {
    return (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(testsupport::server().port) + "/" + database;
}

// What standard error holds after a usage error: the reason, an empty line and the program's own
// usage text.
std::string usageError(const std::string& reason) { return "conferencia: " + reason + "\n\n" + cli::usageText(); }

// Texts no run would write, so a file that was replaced cannot be mistaken for one that was left
// alone.
const std::map<std::string, std::string> kOldPair = {{"ExecutarDestino.sql", "old destino"},
                                                      {"ExecutarOrigem.sql", "old origem"}};

// Binary mode stores the text byte for byte, and an existing file of the same name is overwritten.
// The folder must already exist.
void writeFiles(const fs::path& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) std::ofstream(dir / name, std::ios::binary) << text;
}

// The summary of the tables made by oneEachWay(): row 1 is missing in b and row 3 in a, while row
// 2 is on both sides.
const std::string kSummaryOfOne = "tabela\tt\tdestino=1\torigem=1\ntotal\tdestino=1\torigem=1\n";

// The home folder and the working folder are separate, so an option file placed in home is not
// counted among the files a run leaves behind. Both are new for each test, as are the two
// databases.
class CommandLine : public ::testing::Test {
protected:
    testsupport::TestDatabase a{"clia"};
    testsupport::TestDatabase b{"clib"};
    TempDir home;
    TempDir work;

    // Starts the program in work, where the scripts go when --saida is not given. Tests that need
    // a clean folder per case change the directory of the returned Launch.
    clitest::Launch launch(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
        return clitest::Launch{std::move(arguments), work.path(), home.path(), std::move(environment)};
    }

    // The database a is the origem and b the destino; a user given here is put in both addresses.
    std::vector<std::string> pair(const std::string& user = "") {
        return {"--origem", onServer(a.name(), user), "--destino", onServer(b.name(), user)};
    }

    void both(const std::string& sql) {
        a.exec(sql);
        b.exec(sql);
    }

    // One table with one row missing each way.
    void oneEachWay() {
        both("CREATE TABLE t (id int primary key, v varchar(10))");
        a.exec("INSERT INTO t VALUES (1,'a'),(2,'b')");
        b.exec("INSERT INTO t VALUES (2,'b'),(3,'c')");
    }
};

// Rows missing both ways, in tables of every kind the comparison treats apart.
TEST_F(CommandLine, WritesTheWindowsScriptsAndSummarizesThem) {
    testsupport::fillBothWaysPair(a, b);

    // The window's run on the same pair.
    TempDir reference;
    {
        // The inner block destroys both connections before the program is run. The reference comes
        // from calling the comparison directly in this process, so the test holds the command line
        // to the same bytes.
        db::Connection bancoA;
        db::Connection bancoB;
        testsupport::configure(bancoA, a.name());
        testsupport::configure(bancoB, b.name());
        compare::Progress progress;
        compare::GerarRegistros(bancoA, bancoB, progress, reference.path());
    }
    const auto expectedFiles = contents(reference.path());
    // Every later expectation is built from these files, so the test stops here if the reference
    // is not a pair.
    ASSERT_EQ(expectedFiles.size(), 2u);

    // Rows per compared table, listed in the order A's server lists them.
    const std::map<std::string, std::pair<int, int>> rows = {
        {"clientes", {1, 1}}, {"itens", {2, 1}},         {"log_sem_chave", {2, 0}},   {"notas_sem_chave", {0, 0}},
        {"produtos_estoque", {1, 1}}, {"vazia", {0, 2}}, {"iguais", {0, 0}},          {"chave_diferente", {1, 1}}};
    std::string summary;
    for (const auto& row : a.rows("SELECT `TABLE_NAME` FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = '" +
                                  a.name() + "'")) {
        // Tables a has that are not in the map are skipped, since the summary lists only the
        // tables compared. Looking each name up while walking the server's list gives the map's
        // counts in the server's order.
        if (const auto found = rows.find(*row[0]); found != rows.end()) {
            summary += "tabela\t" + found->first + "\tdestino=" + std::to_string(found->second.first) +
                       "\torigem=" + std::to_string(found->second.second) + "\n";
        }
    }
    // The sums of the pairs above: 1+2+2+0+1+0+0+1 = 7 and 1+1+0+0+1+2+0+1 = 6.
    summary += "total\tdestino=7\torigem=6\n";

    // Into the working directory by default, and into --saida over older scripts.
    TempDir saida;
    std::ofstream(saida.path() / "ExecutarDestino.sql") << "old destino";
    std::ofstream(saida.path() / "ExecutarOrigem.sql") << "old origem";
    // A file that is not the program's must survive beside the new scripts.
    std::ofstream(saida.path() / "outro.txt") << "kept";
    auto withSaida = pair();
    withSaida.insert(withSaida.end(), {"--saida", saida.path().string()});
    auto kept = expectedFiles;
    kept["outro.txt"] = "kept";
    // The same pair is run twice, into two folders. Equal results also show that the first run
    // changed neither database.
    const struct {
        std::vector<std::string> arguments;
        fs::path folder;
        std::map<std::string, std::string> files;
    } runs[] = {{pair(), work.path(), expectedFiles}, {withSaida, saida.path(), kept}};
    for (const auto& run : runs) {
        const clitest::Outcome outcome = clitest::run(launch(run.arguments));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.out, summary);
        EXPECT_EQ(contents(run.folder), run.files);
    }
}

// With --alterados, the rows both sides hold with other values go to two more files, as
// UPDATEs of only what differs, found the way the existence check finds a row (a key that
// differs in letter case under a case-insensitive collation is the same row); the summary
// counts them and, with standard error, names what was left alone. Without it, nothing of
// this shows.
TEST_F(CommandLine, ChangedRowsGoToTwoMoreFilesAndTheSummary) {
    // The key's collation ignores case, so 'P-2' in a and 'p-2' in b are one row.
    both("CREATE TABLE precos (codigo varchar(10) COLLATE utf8mb4_general_ci PRIMARY KEY, preco decimal(10,2), "
         "nome varchar(20))");
    // P-1 differs in preco, P-2 in the spelling of codigo and nome, and P-3 and P-4 are each on
    // one side only. That makes two changed rows and one missing each way.
    a.exec("INSERT INTO precos VALUES ('P-1', 12.90, 'Café'), ('P-2', 5.00, 'chá'), ('P-3', 1.00, 'só em A')");
    b.exec("INSERT INTO precos VALUES ('P-1', 12.50, 'Café'), ('p-2', 5.00, 'CHÁ'), ('P-4', 2.00, NULL)");
    // Without a key there is no telling which row corresponds to which, so log is expected in the
    // summary with zero changes and the reason "sem chave".
    both("CREATE TABLE log (msg varchar(10))");
    a.exec("INSERT INTO log VALUES ('a')");
    // Only id and v can be compared here. Row 1 differs in v (1 against NULL), while row 2 is
    // equal in v and gets no UPDATE although so_a and so_b hold different values.
    a.exec("CREATE TABLE colunas (id int PRIMARY KEY, v int, so_a int)");
    b.exec("CREATE TABLE colunas (id int PRIMARY KEY, v int, so_b int)");
    a.exec("INSERT INTO colunas VALUES (1, 1, 0), (2, 2, 0)");
    b.exec("INSERT INTO colunas VALUES (1, NULL, 7), (2, 2, 8)");
    // B keys it by (codigo, loja): 'X' finds two rows there.
    a.exec("CREATE TABLE lojas (codigo varchar(5) PRIMARY KEY, v int)");
    // Because 'X' stands for two rows of b, no UPDATE may be written for it in either direction.
    // 'Y' finds one row, and its v goes from 5 to 1 in one script and from 1 to 5 in the other.
    b.exec("CREATE TABLE lojas (codigo varchar(5), loja int, v int, PRIMARY KEY (codigo, loja))");
    a.exec("INSERT INTO lojas VALUES ('X', 1), ('Y', 1)");
    b.exec("INSERT INTO lojas VALUES ('X', 1, 2), ('X', 2, 3), ('Y', 1, 5)");

    b.exec("INSERT INTO log VALUES ('b')");

    // Per table, in each side's order: its summary counts and its UPDATEs each way.
    const std::map<std::string, std::pair<std::string, std::string>> counts = {
        {"precos", {"destino=1\torigem=1", "alterados=2"}},
        {"log", {"destino=0\torigem=0", "alterados=0"}},
        {"colunas", {"destino=0\torigem=0", "alterados=1"}},
        {"lojas", {"destino=0\torigem=0", "alterados=1"}}};
    // The first text of each pair carries a's values to b, the second b's values to a. Each WHERE
    // uses the key as spelled on the side the values come from; 'P-2' still finds b's 'p-2'
    // because of the collation, and the SET then corrects the spelling.
    const std::map<std::string, std::pair<std::string, std::string>> updates = {
        {"precos",
         {"UPDATE `precos` SET `preco` = 12.90000 WHERE `codigo` = 'P-1';\r\n"
          "UPDATE `precos` SET `codigo` = 'P-2', `nome` = 'chá' WHERE `codigo` = 'P-2';\r\n",
          "UPDATE `precos` SET `preco` = 12.50000 WHERE `codigo` = 'P-1';\r\n"
          "UPDATE `precos` SET `codigo` = 'p-2', `nome` = 'CHÁ' WHERE `codigo` = 'p-2';\r\n"}},
        {"colunas", {"UPDATE `colunas` SET `v` = 1 WHERE `id` = '1';\r\n", "UPDATE `colunas` SET `v` = NULL WHERE `id` = '1';\r\n"}},
        {"lojas", {"UPDATE `lojas` SET `v` = 1 WHERE `codigo` = 'Y';\r\n", "UPDATE `lojas` SET `v` = 5 WHERE `codigo` = 'Y';\r\n"}}};
    // A table may be here and in updates as well: colunas and lojas are compared in what both
    // sides share, and only the remainder is reported as left out.
    const std::map<std::string, std::vector<std::string>> leftOut = {
        {"log", {"sem chave"}},
        {"colunas", {"coluna so_a só na origem", "coluna so_b só no destino"}},
        {"lojas", {"coluna loja só no destino", "chave repetida no destino"}}};
    const std::string header = "SET @exec_trigger = 1;\r\nSET unique_checks = 0;\r\nSET foreign_key_checks = 0;\r\n";
    std::string summary, plainSummary, fora, err, destino = header, origem = header;
    // Takes the side as a parameter because the two change scripts follow different lists:
    // AlteradosDestino.sql goes by a's tables and AlteradosOrigem.sql by b's.
    const auto order = [](const testsupport::TestDatabase& side) {
        std::vector<std::string> names;
        for (const auto& row : side.rows("SELECT `TABLE_NAME` FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = '" +
                                         side.name() + "'")) {
            names.push_back(*row[0]);
        }
        return names;
    };
    for (const auto& table : order(a)) {
        // at() throws for a table without an entry, so a table added to the setup above cannot be
        // overlooked here.
        const auto& [missing, changed] = counts.at(table);
        summary += "tabela\t" + table + "\t" + missing + "\t" + changed + "\n";
        plainSummary += "tabela\t" + table + "\t" + missing + "\n";
        if (updates.count(table)) destino += updates.at(table).first;
        if (!leftOut.count(table)) continue;
        for (const auto& why : leftOut.at(table)) {
            fora += "fora\t" + table + "\t" + why + "\n";
            err += "Alterados: tabela " + table + " deixada de fora: " + why + "\n";
        }
    }
    // A second walk, since b's server may list the same tables in another order than a's.
    for (const auto& table : order(b)) {
        if (updates.count(table)) origem += updates.at(table).second;
    }

    TempDir saida;
    auto arguments = pair();
    arguments.insert(arguments.end(), {"--saida", saida.path().string(), "--alterados"});
    const clitest::Outcome outcome = clitest::run(launch(arguments));
    EXPECT_EQ(outcome.status, 0);
    // The four changes are two of precos, one of colunas and one of lojas.
    EXPECT_EQ(outcome.out, summary + fora + "total\tdestino=1\torigem=1\talterados=4\n");
    EXPECT_EQ(outcome.err, err);
    auto files = contents(saida.path());
    // Indexing a map adds an empty entry for an absent name, so a file that was not written fails
    // here as an empty text. The size check afterwards then counts these two and the pair of every
    // run.
    EXPECT_EQ(files["AlteradosDestino.sql"], destino);
    EXPECT_EQ(files["AlteradosOrigem.sql"], origem);
    EXPECT_EQ(files.size(), 4u);

    // The same run without it: the two scripts and the summary as ever.
    TempDir plain;
    auto withoutArguments = pair();
    withoutArguments.insert(withoutArguments.end(), {"--saida", plain.path().string()});
    const clitest::Outcome without = clitest::run(launch(withoutArguments));
    EXPECT_EQ(without.status, 0);
    EXPECT_EQ(without.err, "");
    EXPECT_EQ(without.out, plainSummary + "total\tdestino=1\torigem=1\n");
    // What is left after the erasures is the pair written with --alterados, which must equal the
    // pair written without it.
    files.erase("AlteradosDestino.sql");
    files.erase("AlteradosOrigem.sql");
    EXPECT_EQ(contents(plain.path()), files);
}

// A run that fails prints the error chain, one message per line, and leaves the output
// folder exactly as it was, even when the first script was already complete.
TEST_F(CommandLine, AFailedRunWritesNothingAndPrintsTheChain) {
    // The enum('Y','N') column stands for a value that cannot be written into a script. Row 1 is
    // on both sides, so the first pass has nothing to copy; row 2 is only in b, so the refusal
    // comes in the second pass, after the first script is done.
    both("CREATE TABLE flags (id int primary key, ativo enum('Y','N'))");
    a.exec("INSERT INTO flags VALUES (1,'Y')");
    b.exec("INSERT INTO flags VALUES (1,'N'),(2,'Y')");
    // This t lacks the column codigo, the key a uses, so looking up a's row 'x' there fails with a
    // server error that quotes the statement.
    testsupport::TestDatabase c{"clic"};
    c.exec("CREATE TABLE t (outro varchar(5))");
    a.exec("CREATE TABLE t (codigo varchar(5) PRIMARY KEY)");
    a.exec("INSERT INTO t VALUES ('x')");
    // No row missing either way, one whose enum('Y','N') differs.
    testsupport::TestDatabase d{"clid"};
    d.exec("CREATE TABLE flags (id int primary key, ativo enum('Y','N'))");
    d.exec("INSERT INTO flags VALUES (1,'N')");
    d.exec("CREATE TABLE t (codigo varchar(5) PRIMARY KEY)");
    d.exec("INSERT INTO t VALUES ('x')");

    // The text for a refused connection depends on the client library and the system, so it is
    // taken from a real attempt on port 1 instead of being written out here.
    std::string unreachable;
    try {
        db::Connection probe;
        probe.hostName = "127.0.0.1";
        probe.port = 1;
        probe.connect();
    } catch (const db::Error& error) {
        unreachable = error.what();
    }
    // If the attempt had connected, the text would be empty and the case below would expect the
    // wrong thing; this stops the test first.
    ASSERT_TRUE(unreachable.starts_with("SQL Error: Can't connect to server on '127.0.0.1'")) << unreachable;

    TempDir saida;
    // An older script without its partner: a failing run may neither touch it nor add the other
    // file.
    std::ofstream(saida.path() / "ExecutarDestino.sql") << "old destino";
    // Not created anywhere in the test. The program has to refuse it rather than make it, or the
    // folder check at the end of the loop would find it.
    const fs::path missing = saida.path() / "nao-existe";
    const std::string port = std::to_string(testsupport::server().port);
    // The process number makes it unlikely that a database of this name exists.
    const std::string nowhere = "nada_" + std::to_string(::getpid());
    // The messages run from the outermost step to the cause, and a message may itself span lines,
    // as the one with the SQL statement does. The last case uses the pair that fails with
    // ftBoolean in the first, yet expects only the folder's error: an unusable folder ends the run
    // before that value is reached.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {"second pass fails",
         {"--origem", onServer(a.name()), "--destino", onServer(b.name()), "--saida", saida.path().string()},
         "Erro em GerarRegistros.\nErro em RegistroFaltando.\nErro em SaveRecord.\nTipo não existente.ftBoolean\n"},
        {"a changed value no literal carries",
         {"--origem", onServer(a.name()), "--destino", onServer(d.name()), "--saida", saida.path().string(),
          "--alterados"},
         "Erro em GerarRegistros.\nErro em RegistroFaltando.\nErro em SaveRecord.\nTipo não existente.ftBoolean\n"},
        {"statement in the chain",
         {"--origem", onServer(a.name()), "--destino", onServer(c.name()), "--saida", saida.path().string()},
         "Erro em GerarRegistros.\nErro em RegistroFaltando.\nErro em CheckExistRecord.\nSQL Error: Unknown column "
         "'codigo' in 'WHERE'\nt\nSELECT * FROM `" + c.name() + "`.`t`\nWHERE (1=1)\n  AND `codigo` = 'x'\n"},
        {"unreachable server",
         {"--saida", saida.path().string(), "--origem", "127.0.0.1:1/" + a.name(), "--destino", onServer(b.name())},
         unreachable + "\n"},
        {"unknown database",
         {"--origem", onServer(a.name()), "--destino", onServer(nowhere), "--saida", saida.path().string()},
         "SQL Error: Unknown database '" + nowhere + "'\n"},
        {"missing output folder",
         {"--origem", onServer(a.name()), "--destino", onServer(b.name()), "--saida", missing.string()},
         "Não foi possível usar a pasta \"" + missing.string() + "\": No such file or directory\n"},
    };
    // Within the loop c is the case and hides the database of the same name, which the table above
    // has already used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const clitest::Outcome outcome = clitest::run(launch(c.arguments));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
        // The same folder serves all cases, so each one also relies on the earlier ones having
        // left it as it was.
        EXPECT_EQ(contents(saida.path()), (std::map<std::string, std::string>{{"ExecutarDestino.sql", "old destino"}}));
    }
}

// A run of the program and all it should give back.
struct ExpectedRun {
    std::vector<std::string> arguments;
    // 0 for a finished run, 1 for one that failed or was refused, 2 for a usage error.
    int status;
    std::string out;
    std::string err;
};

// Only the same host, port and database is refused, before anything is reached; the same
// database name behind another port (a tunnel to a hosted server) is compared.
TEST_F(CommandLine, RefusesOnlyTheSameHostPortAndDatabase) {
    oneEachWay();
    const std::string port = std::to_string(testsupport::server().port);
    bench::ServerAddress server;
    server.port = testsupport::server().port;
    // Another local port to the same server.
    const bench::LatencyRelay tunnel(server, std::chrono::microseconds(0));
    const std::string tunnelPort = std::to_string(tunnel.address().port);
    const std::string refused = "Não pode fazer conferência de bancos iguais.\n";
    // Reached through the relay, the database is compared with itself, so every row is found and
    // both counts are zero.
    const std::string nothing = "tabela\tt\tdestino=0\torigem=0\ntotal\tdestino=0\torigem=0\n";
    const ExpectedRun cases[] = {
        {{"--origem", onServer(a.name()), "--destino", onServer(a.name())}, 1, "", refused},
        // The user does not count; nothing is reached on port 1.
        {{"--origem", "root@127.0.0.1:1/" + a.name(), "--destino", "outro@127.0.0.1:1/" + a.name()}, 1, "", refused},
        // 3306 is the port left out.
        {{"--origem", "[::1]:3306/x", "--destino", "[::1]/x"}, 1, "", refused},
        {{"--origem", "root@127.0.0.1:" + port + "/" + a.name(), "--destino",
          "root@127.0.0.1:" + tunnelPort + "/" + a.name()},
         0, nothing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        TempDir folder;
        clitest::Launch l = launch(c.arguments);
        // No --saida is given, so the scripts would go to the working directory; a folder per case
        // keeps the results apart.
        l.directory = folder.path();
        const clitest::Outcome outcome = clitest::run(l);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        // An accepted run writes its two files even when there is no row to copy; a refused one
        // leaves the folder empty.
        EXPECT_EQ(fs::is_empty(folder.path()), c.status != 0);
    }
}

TEST_F(CommandLine, UsageHelpAndVersion) {
    // Usage errors are found from the arguments alone: the hosts named h are not reached, and the
    // expected error speaks only of the arguments. CONFERENCIA_VERSION has to be a string literal,
    // since it is joined to its neighbours at compile time.
    const ExpectedRun cases[] = {
        {{"--help"}, 0, cli::usageText(), ""},
        {{"--version"}, 0, "conferencia " CONFERENCIA_VERSION "\n", ""},
        {{"--origem", onServer(a.name())}, 2, "", usageError("falta --destino")},
        {{"--origem", onServer(a.name()), "--destino", onServer(b.name()), "--senha", "x"}, 2, "",
         usageError("opção desconhecida: --senha")},
        {{"--origem", "127.0.0.1:70000/a", "--destino", "h/b"}, 2, "",
         usageError("--origem \"127.0.0.1:70000/a\": porta inválida \"70000\" (de 1 a 65535)")},
        {{"--saida", "x", "--origem", "h/a", "--destino", "h/b", "--saida", "y"}, 2, "",
         usageError("opção repetida: --saida")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const clitest::Outcome outcome = clitest::run(launch(c.arguments));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        // One working folder for all cases is enough, because none of them may write anything.
        EXPECT_TRUE(fs::is_empty(work.path()));
    }
}

// A summary that cannot be written is a failed run: the scripts stay as written, complete.
TEST_F(CommandLine, AnUnwritableStandardOutputFailsTheRun) {
    oneEachWay();
    TempDir reference;
    auto toReference = pair();
    toReference.insert(toReference.end(), {"--saida", reference.path().string()});
    // A normal run first, both to get the scripts the failing runs must still leave and to show
    // that the pair itself compares without error.
    ASSERT_EQ(clitest::run(launch(toReference)).status, 0);
    const auto scripts = contents(reference.path());

    // The endings are the system's own texts, for a full device and for a pipe nobody reads.
    // Expecting the second one as a message means the program survives the write to the closed
    // pipe and reports it, rather than being ended by SIGPIPE.
    const std::string full = "Não foi possível escrever na saída padrão: No space left on device\n";
    const std::string closed = "Não foi possível escrever na saída padrão: Broken pipe\n";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        bool closedPipe;
        std::string err;
        // What the folder holds afterwards. The comparisons leave complete scripts, which shows
        // they are published before the summary is printed; --version and --help leave nothing.
        std::map<std::string, std::string> files;
    } cases[] = {
        {"summary to a full disk", pair(), false, full, scripts},
        {"summary to a closed pipe", pair(), true, closed, scripts},
        {"version to a full disk", {"--version"}, false, full, {}},
        {"help to a closed pipe", {"--help"}, true, closed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        clitest::Launch l = launch(c.arguments);
        l.directory = folder.path();
        if (c.closedPipe) l.standardOutputClosed = true;
        else l.standardOutput = "/dev/full";
        // Writing to /dev/full fails with "No space left on device", so a full disk is had without
        // filling one.
        const clitest::Outcome outcome = clitest::run(l);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(tree(folder.path()), c.files);
    }
}

// The second rename fails (a folder stands where ExecutarOrigem.sql goes): the folder is
// left with the pair it held, the error on standard error.
TEST_F(CommandLine, APublishingThatFailsHalfwayPutsThePreviousPairBack) {
    oneEachWay();
    // The case with alterados set has four files to publish and is blocked at AlteradosOrigem.sql.
    // By then other files may be in place: the two older ones must get their old text back, and
    // ExecutarOrigem.sql, which had no older version, must be gone.
    const struct {
        const char* what;
        std::map<std::string, std::string> before;
        const char* blocked;
        bool alterados;
    } cases[] = {
        {"an older script to put back", {{"ExecutarDestino.sql", "old destino"}, {"outro.txt", "kept"}},
         "ExecutarOrigem.sql", false},
        {"no older script", {}, "ExecutarOrigem.sql", false},
        {"the last of four", {{"ExecutarDestino.sql", "old destino"}, {"AlteradosDestino.sql", "old alterados"}},
         "AlteradosOrigem.sql", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir saida;
        writeFiles(saida.path(), c.before);
        // A file cannot be renamed over a folder, so publishing fails at this name, with "Is a
        // directory". The file inside shows that the folder was not cleared to make room.
        fs::create_directory(saida.path() / c.blocked);
        std::ofstream(saida.path() / c.blocked / "dentro.txt") << "inside";
        // The folder as it stood before the run, written as tree() reports it: the older files,
        // the blocking folder as "/" and its file under the joined path.
        auto expected = c.before;
        expected[c.blocked] = "/";
        expected[std::string(c.blocked) + "/dentro.txt"] = "inside";

        auto arguments = pair();
        arguments.insert(arguments.end(), {"--saida", saida.path().string()});
        if (c.alterados) arguments.push_back("--alterados");
        const clitest::Outcome outcome = clitest::run(launch(arguments));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "Não foi possível gravar o arquivo \"" + (saida.path() / c.blocked).string() +
                                   "\": Is a directory\n");
        // Comparing the whole tree also catches a temporary or backup file that was not removed.
        EXPECT_EQ(tree(saida.path()), expected);
    }
}

// A stop signal while the comparison waits for A's rows (A's link has gone silent halfway
// through them): the program ends by that signal, with nothing published and no temporary
// file left behind.
TEST_F(CommandLine, AStopSignalDuringTheComparisonPublishesNothing) {
    // The text ends in the middle of a table name so that the row count can be appended:
    // "seq_1_to_" and "20000" name the MariaDB sequence of 1 to 20000. The 200 characters per row
    // come to some 4 million bytes for a, well past the point where the relay goes silent, so the
    // program is sure to be waiting for more.
    const std::string fill = "CREATE TABLE t (codigo VARCHAR(12) PRIMARY KEY, texto VARCHAR(250)); INSERT INTO t "
                             "SELECT CONCAT('c', LPAD(seq, 6, '0')), REPEAT('x', 200) FROM seq_1_to_";
    a.exec(fill + "20000");
    b.exec(fill + "200");
    bench::ServerAddress server;
    server.port = testsupport::server().port;
    // One MiB: enough that the comparison has begun to receive rows, and about a quarter of what a
    // has to send.
    constexpr std::uint64_t kSilentAfter = 1024 * 1024;
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(stop);
        // A new relay for each signal, since this one stops forwarding for good in the course of
        // its run.
        bench::LatencyRelay toA(server, std::chrono::microseconds(0));
        // Set before the program starts, so the limit counts from its first byte.
        toA.stopForwarding(kSilentAfter);
        TempDir saida;
        writeFiles(saida.path(), kOldPair);
        clitest::Running program(launch({"--origem", "127.0.0.1:" + std::to_string(toA.address().port) + "/" + a.name(),
                                         "--destino", onServer(b.name()), "--saida", saida.path().string()}));
        // Checks every 10 ms, at most 6000 times, so it gives up after about a minute instead of
        // hanging.
        for (int waited = 0; toA.counts().toClient < kSilentAfter && waited < 6000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Stopping the program before the rows flow would test something else, so the test ends
        // here if the limit was not reached.
        ASSERT_GE(toA.counts().toClient, kSilentAfter) << "the comparison never got under way";
        program.signal(stop);
        const clitest::Outcome outcome = program.finish();
        // The program must die by the signal itself, not exit with a status, so that whoever
        // started it can tell it was stopped.
        EXPECT_EQ(outcome.signal, stop);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
        // The older pair is untouched, and any temporary file in the folder would appear as an
        // extra entry.
        EXPECT_EQ(tree(saida.path()), kOldPair);
    }
}

// "ExecutarDestino.sql: tabela 1 de 1, linha N de M", or the same of ExecutarOrigem.sql:
// a progress line of a one-table run.
bool isProgressLine(std::string_view text) {
    // Takes the digits off the front of text, which it changes through the reference, and tells
    // whether there were any. Each call therefore continues where the last one stopped.
    const auto number = [&text] {
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        text.remove_prefix(digits);
        return digits > 0;
    };
    for (const std::string_view start :
         {"ExecutarDestino.sql: tabela 1 de 1, linha ", "ExecutarOrigem.sql: tabela 1 de 1, linha "}) {
        if (!text.starts_with(start)) continue;
        text.remove_prefix(start.size());
        // For "linha 2 de 3" the start is already gone: number() takes the 2, the 4 characters of
        // " de " are removed, and the second number() takes the 3. Nothing may be left after that.
        if (!number() || !text.starts_with(" de ")) return false;
        text.remove_prefix(4);
        // The order matters: text can only be empty once number() has removed the last digits.
        return number() && text.empty();
    }
    return false;
}

// Standard error on a terminal shows progress lines, each drawn over the last and cleared
// at the end; the summary on standard output is the same as without a terminal.
TEST_F(CommandLine, ProgressOnATerminalLeavesTheSummaryAlone) {
    oneEachWay();
    clitest::Launch l = launch(pair());
    // Only standard error goes to the terminal, so the summary can be read separately, free of
    // progress lines.
    l.standardErrorOnTerminal = true;
    clitest::TerminalRun terminal(l);
    const clitest::Outcome outcome = terminal.finish();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, kSummaryOfOne);

    const std::string& shown = terminal.transcript();
    // A carriage return, then the terminal sequence that erases to the end of the line.
    const std::string redraw = "\r\x1b[K";
    EXPECT_TRUE(shown.starts_with(redraw + "ExecutarDestino.sql: tabela 1 de 1, linha 0 de 0")) << shown;
    EXPECT_NE(shown.find(redraw + "ExecutarOrigem.sql: tabela 1 de 1, linha "), std::string::npos) << shown;
    // The last thing written is a redraw with no text after it, which leaves the terminal line
    // empty.
    EXPECT_TRUE(shown.ends_with(redraw)) << shown;
    // Goes from one redraw to the next. When there is no further one, find gives npos and min
    // turns it into the end of the text. Each piece between them must be a whole progress line or,
    // as after the final redraw, empty.
    for (std::size_t at = 0; at < shown.size();) {
        const std::size_t next = std::min(shown.find(redraw, at + redraw.size()), shown.size());
        const std::string drawn = shown.substr(at + redraw.size(), next - at - redraw.size());
        EXPECT_TRUE(drawn.empty() || isProgressLine(drawn)) << drawn;
        at = next;
    }
    EXPECT_EQ(contents(work.path()).size(), 2u);
}

// A user with a password of its own, for the tests of where the password comes from.
class Passwords : public CommandLine {
protected:
    // The process number keeps test runs on the same server from sharing, or dropping, each
    // other's account.
    const std::string user = "cli_" + std::to_string(::getpid());
    const std::string password = "pw-secreta";
    // Left open at the end: the tests add "YES)" when a password was sent and refused, or "NO)"
    // when none was.
    const std::string denied = "SQL Error: Access denied for user '" + user + "'@'127.0.0.1' (using password: ";

    void SetUp() override {
        oneEachWay();
        testsupport::adminExec("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'; CREATE USER '" + user +
                               "'@'127.0.0.1' IDENTIFIED BY '" + password + "'; GRANT SELECT ON `" + a.name() +
                               "`.* TO '" + user + "'@'127.0.0.1'; GRANT SELECT ON `" + b.name() + "`.* TO '" +
                               user + "'@'127.0.0.1'");
    }
    // The account belongs to the server and not to a test database, so it would stay behind if it
    // were not dropped here.
    void TearDown() override { testsupport::adminExec("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'"); }

    // An empty text means no option file at all; any other text replaces the previous case's file.
    void optionFile(const std::string& text) {
        if (text.empty()) fs::remove(home.path() / ".my.cnf");
        else std::ofstream(home.path() / ".my.cnf") << text;
    }
};

TEST_F(Passwords, FromTheEnvironmentElseTheOptionFiles) {
    // In the fifth case only the destino's variable is set, and it is empty: the origem gets in
    // with the file's password, and the destino is refused with "using password: NO", so an empty
    // variable counts as given. In the fourth, [conferencia] overrides the wrong password of
    // [client].
    const struct {
        const char* what;
        std::map<std::string, std::string> environment;
        std::string optionFile;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"environment", {{"CONFERENCIA_SENHA_ORIGEM", password}, {"CONFERENCIA_SENHA_DESTINO", password}}, "", 0,
         kSummaryOfOne, ""},
        {"wrong in the environment", {{"CONFERENCIA_SENHA_ORIGEM", "errada"}, {"CONFERENCIA_SENHA_DESTINO", password}},
         "", 1, "", denied + "YES)\n"},
        {"[client] group", {}, "[client]\npassword=" + password + "\n", 0, kSummaryOfOne, ""},
        {"[conferencia] group", {}, "[client]\npassword=errada\n[conferencia]\npassword=" + password + "\n", 0,
         kSummaryOfOne, ""},
        {"environment wins over the files, even empty", {{"CONFERENCIA_SENHA_DESTINO", ""}},
         "[client]\npassword=" + password + "\n", 1, "", denied + "NO)\n"},
        {"none anywhere, no terminal to ask on", {}, "", 1, "", denied + "NO)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        optionFile(c.optionFile);
        TempDir saida;
        // Both addresses name the test's own user, so both connections need the password.
        auto arguments = pair(user);
        arguments.insert(arguments.end(), {"--saida", saida.path().string()});
        const clitest::Outcome outcome = clitest::run(launch(arguments, c.environment));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(fs::is_empty(saida.path()), c.status != 0);
    }
}

// Standard input on a terminal: a refused option-file password is asked for there, once
// per side, without echo; a password from the environment is never asked again.
TEST_F(Passwords, AskedOnTheTerminalWhenTheServerRefuses) {
    // The prompt names the user and the host but not the side, so both sides show the same text.
    const std::string prompt = "Senha de " + user + "@127.0.0.1: ";
    // The transcript holds all the terminal showed, and the typed passwords are not in it, because
    // echo is off; only the line break after each prompt appears. A wrong password ends the run
    // after a single prompt: it is not asked for again, and the destino is not reached.
    const struct {
        const char* what;
        std::map<std::string, std::string> environment;
        std::vector<std::string> typed;
        std::string transcript;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"both asked", {}, {password, password}, prompt + "\r\n" + prompt + "\r\n", 0, kSummaryOfOne, ""},
        {"typed wrong", {}, {"errada"}, prompt + "\r\n", 1, "", denied + "YES)\n"},
        {"environment is not asked again", {{"CONFERENCIA_SENHA_ORIGEM", "errada"}}, {}, "", 1, "", denied + "YES)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir saida;
        auto arguments = pair(user);
        arguments.insert(arguments.end(), {"--saida", saida.path().string()});
        clitest::TerminalRun terminal(launch(arguments, c.environment));
        for (const std::string& typed : c.typed) {
            // Typing starts only after the prompt is there, and by then echo must already be off,
            // or the password would be shown.
            ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.transcript();
            EXPECT_FALSE(terminal.echoing());
            terminal.type(typed + "\n");
        }
        const clitest::Outcome outcome = terminal.finish();
        EXPECT_EQ(terminal.transcript(), c.transcript);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(fs::is_empty(saida.path()), c.status != 0);
    }
}

// Echo is a setting of the terminal and outlives the program, so a stop at the prompt has to
// restore it before the program ends; otherwise the user's shell would go on without showing what
// is typed.
TEST_F(Passwords, AStopAtThePromptGivesTheEchoBackAndLeavesNothing) {
    const std::string prompt = "Senha de " + user + "@127.0.0.1: ";
    for (const int stop : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stop);
        TempDir saida;
        auto arguments = pair(user);
        arguments.insert(arguments.end(), {"--saida", saida.path().string()});
        clitest::TerminalRun terminal(launch(arguments));
        ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.transcript();
        EXPECT_FALSE(terminal.echoing());
        terminal.signal(stop);
        const clitest::Outcome outcome = terminal.finish();
        // Restoring the terminal must not turn the stop into an ordinary exit: the program still
        // has to end by the signal it was sent.
        EXPECT_EQ(outcome.signal, stop);
        // The line is ended even though no password was typed, so whatever the terminal shows next
        // starts on a line of its own.
        EXPECT_EQ(terminal.transcript(), prompt + "\r\n");
        EXPECT_TRUE(terminal.echoing());
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
        EXPECT_TRUE(fs::is_empty(saida.path()));
    }
}

} // namespace

namespace {

// Every number of text (counts, seconds) as "#": what is left is the same in every run.
std::string withoutNumbers(const std::string& text) {
    std::string masked;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast is needed because isdigit is undefined for negative values, and the bytes of
        // accented letters in this text may be negative as char.
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Swallows the rest of the number, points included, so "12.5 s" and "3 s" both become
            // "# s". Digits in names are masked as well, so the tables compared through this
            // function have none in theirs.
            while (i + 1 < text.size() && (std::isdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '.')) {
                ++i;
            }
            masked += '#';
        } else {
            masked += text[i];
        }
    }
    return masked;
}

} // namespace

// --explicar tells on standard error how each table was read in each file's pass, and what
// the run cost each server; the summary and the scripts stay those of the run without it.
TEST_F(CommandLine, ExplicarTellsEachTablesWayAndLeavesTheRestAlone) {
    // One table with a key and one without, so both kinds of reading appear. Row 1 of t is only in
    // a, row 3 only in b, and row 2 differs in letter case, which gives the --alterados run
    // something to find.
    both("CREATE TABLE t (id int primary key, v varchar(10))");
    both("CREATE TABLE log (quando int, texto varchar(10))");
    a.exec("INSERT INTO t VALUES (1,'a'),(2,'b'); INSERT INTO log VALUES (1,'x')");
    b.exec("INSERT INTO t VALUES (2,'B'),(3,'c')");
    // Already in the masked form that withoutNumbers() produces, since counts and times change
    // from run to run.
    const std::string costs =
        "  origem: # idas e voltas, # comandos SQL, # bytes de comandos enviados, # bytes recebidos\n"
        "  destino: # idas e voltas, # comandos SQL, # bytes de comandos enviados, # bytes recebidos\n"
        "  # s\n";
    // Each pass's blocks in the order the source's server lists its tables.
    const auto blocks = [&](const testsupport::TestDatabase& source, const std::string& file,
                            const std::map<std::string, std::string>& ways) {
        std::string text;
        for (const auto& row : source.rows("SELECT `TABLE_NAME` FROM `information_schema`.`TABLES` WHERE "
                                           "`TABLE_SCHEMA` = '" + source.name() + "'")) {
            // Every table gets its heading, its way and the costs. at() throws if a table has no
            // way listed for that pass.
            text += file + ": tabela " + *row[0] + "\n" + ways.at(*row[0]) + costs;
        }
        return text;
    };
    // The first pass reads the keys of t from both sides, and the second reuses what the first
    // kept, so its block names KeptKeys.
    const std::string missing =
        blocks(a, "ExecutarDestino.sql",
               {{"log", "  WholeTable: tabela pequena, lida com outras\n"},
                // Small, and its key both sides' primary key: the engine's, merged in step on
                // the loopback, its keys then put in each side's scan order (no plan is asked of
                // the servers for a small table).
                {"t", "  KeyRanges: chaves inteiras, servidores próximos\n"
                      "  todas as chaves lidas dos dois lados, na ordem da chave, e intercaladas em passo\n"
                      "  chaves para os scripts postas na ordem da leitura de cada lado\n"}}) +
        blocks(b, "ExecutarOrigem.sql",
               {{"log", "  WholeTable: tabela pequena, lida com outras\n"},
                {"t", "  KeptKeys: chaves guardadas pela primeira passagem\n"}});
    // The same division as for the missing rows: the first pass reads the rows of t and the second
    // uses those it kept. log has no key and is read by neither.
    const std::string changed =
        blocks(a, "AlteradosDestino.sql",
               {{"log", "  Nenhuma: sem chave\n"},
                // Its whole figures, asked before the first table, differ; its rows are
                // read at once.
                {"t", "  RowFigures: figuras das linhas, na ordem da chave\n"}}) +
        blocks(b, "AlteradosOrigem.sql",
               {{"log", "  Nenhuma: sem chave\n"}, {"t", "  KeptRows: linhas guardadas pela primeira passagem\n"}});
    const std::string total = "Total da conferência\n" + costs;
    // Asked on the command line or in the option files' group.
    const struct {
        const char* what;
        bool flag;
        std::string file;
        bool explains;
    } ways[] = {{"--explicar", true, "", true},
                {"the group", false, "[conferencia]\nexplicar\n", true},
                {"the group says no", false, "[conferencia]\nexplicar = 0\n", false}};
    for (const bool alterados : {false, true}) {
        auto arguments = pair();
        if (alterados) arguments.push_back("--alterados");
        // One run without the setting serves as the measure for all three ways. It relies on home
        // having no option file, which is why each way removes its own at the end.
        TempDir plain;
        auto plainArguments = arguments;
        plainArguments.insert(plainArguments.end(), {"--saida", plain.path().string()});
        const clitest::Outcome without = clitest::run(launch(plainArguments));
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.what) + (alterados ? ", --alterados" : ""));
            std::ofstream(home.path() / ".my.cnf") << way.file;
            TempDir explained;
            auto explainedArguments = arguments;
            explainedArguments.insert(explainedArguments.end(), {"--saida", explained.path().string()});
            if (way.flag) explainedArguments.push_back("--explicar");
            const clitest::Outcome with = clitest::run(launch(explainedArguments));
            fs::remove(home.path() / ".my.cnf");
            EXPECT_EQ(with.status, 0);
            EXPECT_EQ(with.out, without.out);
            EXPECT_EQ(contents(explained.path()), contents(plain.path()));
            // The notice about log appears with or without the explanation, so it has to be
            // expected in both.
            const std::string leftOut = alterados ? "Alterados: tabela log deixada de fora: sem chave\n" : "";
            EXPECT_EQ(without.err, leftOut);
            if (!way.explains) {
                EXPECT_EQ(with.err, leftOut);
                continue;
            }
            // The explanation comes first, pass by pass and then the total; the notices follow.
            // leftOut has no digits, so masking leaves it as it is.
            EXPECT_EQ(withoutNumbers(with.err), alterados ? missing + changed + total + leftOut : missing + total);
        }
    }
}

namespace {

// The bytes the run's total says the client read from each server ("origem", "destino"), as
// --explicar tells them.
std::pair<std::uint64_t, std::uint64_t> totalBytesRead(const std::string& err) {
    // Every table's block has lines of the same form, so the search starts at the heading of the
    // total.
    const std::size_t total = err.find("Total da conferência\n");
    if (total == std::string::npos) return {0, 0};
    std::uint64_t read[2] = {0, 0};
    std::size_t at = total;
    for (std::uint64_t& bytes : read) {
        const std::size_t end = err.find(" bytes recebidos", at);
        if (end == std::string::npos) return {0, 0};
        // Goes back from " bytes recebidos" to the nearest comma and skips it and the space: from
        // "345 bytes de comandos enviados, 6789 bytes recebidos" it takes 6789.
        const std::size_t begin = err.rfind(", ", end) + 2;
        bytes = std::stoull(err.substr(begin, end - begin));
        // Moves past this match, so the second round finds the destino's line below the origem's.
        at = end + 1;
    }
    return {read[0], read[1]};
}

} // namespace

// --comprimir (or comprimir in the option files' group) turns the protocol's compression on
// for both connections: the same summary and scripts, from fewer bytes read from each
// server. The rows only A holds are read whole from A, and B's keys; texts of one pattern
// compress several times over.
TEST_F(CommandLine, ComprimirCompressesBothLinksAndWritesTheSame) {
    both("CREATE TABLE t (id int primary key, v varchar(200))");
    // The 16 characters repeated 12 times make 192, which fits the column. Of a's 3000 rows b has
    // every third, so 2000 rows, about 384,000 bytes of text, have to be read whole from a.
    a.exec("INSERT INTO t SELECT seq, REPEAT('produto da loja ', 12) FROM seq_1_to_3000");
    b.exec("INSERT INTO t SELECT seq, REPEAT('produto da loja ', 12) FROM seq_1_to_3000 WHERE seq % 3 = 0");
    // Always adds --explicar, because the byte counts are read from what it prints. The option
    // file is written and removed within the call, so one run's settings cannot reach the next;
    // the caller keeps the folder to compare its scripts.
    const auto run = [&](const std::vector<std::string>& extra, const std::string& optionFile, TempDir& saida) {
        std::ofstream(home.path() / ".my.cnf") << optionFile;
        auto arguments = pair();
        arguments.insert(arguments.end(), {"--saida", saida.path().string(), "--explicar"});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const clitest::Outcome outcome = clitest::run(launch(arguments));
        fs::remove(home.path() / ".my.cnf");
        return outcome;
    };
    TempDir plainDir;
    const clitest::Outcome plain = run({}, "", plainDir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto [plainA, plainB] = totalBytesRead(plain.err);
    // Makes sure there is enough to compress. It also stops the test if the totals were not found,
    // since they are then returned as 0.
    ASSERT_GT(plainA, 200000u) << plain.err;
    const struct {
        const char* what;
        std::vector<std::string> extra;
        std::string optionFile;
    } ways[] = {{"--comprimir", {"--comprimir"}, ""},
                {"the group", {}, "[conferencia]\ncomprimir\n"},
                {"the command line over the group's no", {"--comprimir"}, "[conferencia]\ncomprimir = 0\n"}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        TempDir saida;
        const clitest::Outcome compressed = run(way.extra, way.optionFile, saida);
        EXPECT_EQ(compressed.status, 0);
        EXPECT_EQ(compressed.out, plain.out);
        EXPECT_EQ(contents(saida.path()), contents(plainDir.path()));
        // With the numbers masked, the explanation must be identical: compression changes how many
        // bytes travel, not how the tables are read.
        EXPECT_EQ(withoutNumbers(compressed.err), withoutNumbers(plain.err));
        const auto [compressedA, compressedB] = totalBytesRead(compressed.err);
        // Whole rows of repetitive text must shrink to less than a third.
        EXPECT_LT(compressedA * 3, plainA) << compressed.err;
        // From b come mainly keys, which repeat less, so the bound is weaker: under two thirds.
        // With 1200 bytes uncompressed, 700 would pass (1050) and 800 would not (1200).
        EXPECT_LT(compressedB * 3 / 2, plainB) << compressed.err;
    }
    // The group's no leaves the links as they are.
    TempDir saida;
    const clitest::Outcome no = run({}, "[conferencia]\ncomprimir = 0\n", saida);
    // An exact comparison is possible here because two uncompressed runs over the same data read
    // the same number of bytes.
    EXPECT_EQ(totalBytesRead(no.err), totalBytesRead(plain.err));
}
