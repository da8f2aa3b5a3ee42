// The Windows build's command line, run under wine against the throwaway test server, next
// to the Linux build on the same pair: the same scripts byte for byte, the same summary,
// the same error chain and exit status. Both programs run through /usr/bin/env, so that
// one launcher starts either.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../cli/Program.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

// Everything under dir: each file with its content, each folder as "/".
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        entries[name] = entry.is_directory() ? "/" : testsupport::readFile(entry.path());
    }
    return entries;
}

std::string onServer(const std::string& database) {
    return "127.0.0.1:" + std::to_string(testsupport::server().port) + "/" + database;
}

// The prefix scripts/test-windows made, with its wineserver already running: a run that
// had to start one would wait for it, and one that had to create the prefix would take
// half a minute.
std::map<std::string, std::string> wineEnvironment() {
    const char* prefix = std::getenv("CONFERENCIA_WINEPREFIX");
    // wine reads the arguments in the locale's character set. The display goes along: the
    // prefix's desktop process, which the first program of the prefix starts and which
    // outlives it, opens the display it was given, and the window's test runs later.
    const char* display = std::getenv("DISPLAY");
    return {{"WINEPREFIX", prefix != nullptr ? prefix : ""},
            {"WINEDEBUG", "-all"},
            {"LC_ALL", "C.UTF-8"},
            {"DISPLAY", display != nullptr ? display : ""}};
}

struct Result {
    clitest::Outcome outcome;
    std::map<std::string, std::string> files;
};

class Wine : public ::testing::Test {
protected:
    testsupport::TestDatabase a{"winea"};
    testsupport::TestDatabase b{"wineb"};
    TempDir home;

    void SetUp() override {
        ASSERT_NE(std::getenv("CONFERENCIA_WINEPREFIX"), nullptr) << "scripts/test-windows sets CONFERENCIA_WINEPREFIX";
    }

    void both(const std::string& sql) {
        a.exec(sql);
        b.exec(sql);
    }

    // Runs program (the Linux one, or wine and the Windows one) with arguments in a working
    // folder of its own that holds folders; returns what it gave and left there.
    Result runIn(const std::vector<std::string>& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& folders) {
        TempDir work;
        // Each folder holds an older pair, which the run must replace.
        for (const auto& folder : folders) {
            fs::create_directories(work.path() / folder);
            std::ofstream(work.path() / folder / "ExecutarDestino.sql") << "old destino";
            std::ofstream(work.path() / folder / "ExecutarOrigem.sql") << "old origem";
        }
        std::vector<std::string> line = program;
        line.insert(line.end(), arguments.begin(), arguments.end());
        const clitest::Outcome outcome =
            clitest::run(clitest::Launch{line, work.path(), home.path(), wineEnvironment()});
        return {outcome, tree(work.path())};
    }

    Result onLinux(const std::vector<std::string>& arguments, const std::vector<std::string>& folders = {}) {
        return runIn({CONFERENCIA_LINUX_PROGRAM}, arguments, folders);
    }
    Result onWindows(const std::vector<std::string>& arguments, const std::vector<std::string>& folders = {}) {
        return runIn({"wine", CONFERENCIA_WINDOWS_PROGRAM}, arguments, folders);
    }
};

void expectSame(const Result& windows, const Result& linux) {
    EXPECT_EQ(windows.outcome.status, linux.outcome.status);
    EXPECT_EQ(windows.outcome.out, linux.outcome.out);
    EXPECT_EQ(windows.outcome.err, linux.outcome.err);
    EXPECT_EQ(windows.files, linux.files);
}

// The pair of every kind of table, both ways, into the working folder and into an output
// folder whose name is not ASCII; with --alterados, rows changed on either side too, also
// over compressed links.
TEST_F(Wine, TheCommandLineWritesWhatTheLinuxBuildWrites) {
    testsupport::fillBothWaysPair(a, b);
    both("CREATE TABLE precos (codigo varchar(10) COLLATE utf8mb4_general_ci PRIMARY KEY, preco decimal(10,2), "
         "nome varchar(20))");
    a.exec("INSERT INTO precos VALUES ('P-1', 12.90, 'Café'), ('P-2', 5.00, 'chá'), ('P-3', 1.00, 'só em A')");
    b.exec("INSERT INTO precos VALUES ('P-1', 12.50, 'Café'), ('p-2', 5.00, 'CHÁ'), ('P-4', 2.00, NULL)");
    const std::vector<std::string> pair = {"--origem", onServer(a.name()), "--destino", onServer(b.name())};
    const std::string accented = "saída-conferência";
    const struct {
        const char* what;
        std::vector<std::string> extra;
        std::size_t files;
    } cases[] = {
        {"working folder", {}, 2},
        {"accented output folder", {"--saida", accented}, 2},
        {"changed rows", {"--saida", accented, "--alterados"}, 4},
        // The Windows build's client library compresses with its own zlib.
        {"compressed links", {"--saida", accented, "--alterados", "--comprimir"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = pair;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const Result linux = onLinux(arguments, {accented});
        const Result windows = onWindows(arguments, {accented});
        ASSERT_EQ(linux.outcome.status, 0) << linux.outcome.err;
        // The folder and the scripts (the old pair replaced); the same on Linux is checked by
        // the Linux tests.
        EXPECT_EQ(linux.files.size(), c.files + 1 + (c.extra.empty() ? 2 : 0));
        if (!c.extra.empty()) {
            EXPECT_NE(linux.files.at(accented + "/ExecutarDestino.sql"), "old destino");
        }
        expectSame(windows, linux);
    }
}

// A run that fails exits 1 with the same chain of messages and writes nothing, also when
// its first script was already complete.
TEST_F(Wine, AFailedRunGivesTheSameChain) {
    both("CREATE TABLE flags (id int primary key, ativo enum('Y','N'))");
    a.exec("INSERT INTO flags VALUES (1,'Y')");
    b.exec("INSERT INTO flags VALUES (1,'N'),(2,'Y')");
    testsupport::TestDatabase c{"winec"};
    c.exec("CREATE TABLE flags (outro varchar(5))");
    const struct {
        const char* what;
        std::vector<std::string> arguments;
    } cases[] = {
        {"second pass fails", {"--origem", onServer(a.name()), "--destino", onServer(b.name())}},
        {"statement in the chain", {"--origem", onServer(a.name()), "--destino", onServer(c.name())}},
        {"unknown database", {"--origem", onServer(a.name()), "--destino", onServer("nada_wine")}},
        {"missing output folder", {"--origem", onServer(a.name()), "--destino", onServer(b.name()), "--saida", "não-há"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result linux = onLinux(c.arguments);
        const Result windows = onWindows(c.arguments);
        EXPECT_EQ(linux.outcome.status, 1);
        EXPECT_TRUE(linux.files.empty());
        expectSame(windows, linux);
    }
}

// A port nobody listens on is a failed connect, reported as the client library words it
// there (Windows' own number for a refused connection), never a run that goes on.
TEST_F(Wine, ARefusedPortIsAConnectError) {
    const Result windows = onWindows({"--origem", "127.0.0.1:1/" + a.name(), "--destino", onServer(b.name())});
    EXPECT_EQ(windows.outcome.status, 1);
    EXPECT_EQ(windows.outcome.out, "");
    EXPECT_EQ(windows.outcome.err, "SQL Error: Can't connect to server on '127.0.0.1' (107)\n");
    EXPECT_TRUE(windows.files.empty());
}

} // namespace
