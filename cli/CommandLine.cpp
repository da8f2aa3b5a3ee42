#include "cli/CommandLine.h"

#ifdef _WIN32
#include "cli/WindowsTerminal.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>

#include "cli/Arguments.h"
#include "cli/OptionFiles.h"
#include "cli/Summary.h"
#include "compare/Comparison.h"
#include "compare/Files.h"
#include "compare/Literals.h"
#include "compare/Progress.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDestinoFile = "ExecutarDestino.sql";
constexpr const char* kOrigemFile = "ExecutarOrigem.sql";
constexpr const char* kAlteradosDestinoFile = "AlteradosDestino.sql";
constexpr const char* kAlteradosOrigemFile = "AlteradosOrigem.sql";

// The signal that asked the run to stop, or 0. The handler only records it; the run
// notices at its next progress call or while it waits for a server, closes both
// connections so the comparison fails at once, and cleans up before the signal is raised
// again with its default action.
volatile std::sig_atomic_t stopSignal = 0;
// The handler also writes a byte here, so that a wait for the terminal wakes up even when
// the signal came just before the wait began.
int stopPipe[2] = {-1, -1};

extern "C" void recordStopSignal(int signal) {
    stopSignal = signal;
    const int saved = errno;
    if (stopPipe[1] >= 0) {
        [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], "", 1);
    }
    errno = saved;
}

struct Stopped {};

void throwIfStopped() {
    if (stopSignal != 0) throw Stopped{};
}

// Installs the handler for the run's lifetime.
class StopSignals {
public:
    StopSignals() {
        if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe[0] = stopPipe[1] = -1;
        struct sigaction action {};
        action.sa_handler = recordStopSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &previous_[i]);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
        for (int& end : stopPipe) {
            if (end >= 0) ::close(end);
            end = -1;
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, kSignals.size()> previous_{};
};

// One byte from standard input; false at its end, on an error, or once a stop signal came.
bool readTerminalByte(char& c) {
    for (;;) {
        if (stopSignal != 0) return false;
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(waits, stopPipe[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (stopSignal != 0) return false;
        if (waits[0].revents == 0) continue;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return got == 1;
    }
}

std::string loginName() {
    if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A line read from the terminal with echo off, or nothing when standard input is not a
// terminal or gives no line.
std::optional<std::string> askPassword(const std::string& prompt) {
    if (!isatty(STDIN_FILENO)) return std::nullopt;
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
    // The prompt goes to the terminal itself: standard error may be a log file.
    const int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
    const int out = tty >= 0 ? tty : STDERR_FILENO;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    writeAll(out, prompt);
    std::string line;
    bool complete = false;
    for (char c; readTerminalByte(c);) {
        if (c == '\n') {
            complete = true;
            break;
        }
        line += c;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter that was not echoed.
    writeAll(out, "\n");
    if (tty >= 0) ::close(tty);
    throwIfStopped();
    if (!complete) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool accessDenied(const db::Error& error) {
    return std::string_view(error.what()).starts_with("SQL Error: Access denied");
}

// Connects with the password from passwordVariable when it is set (even empty), else with
// the option files' one; a refused option-file password is asked for once on the terminal.
void connect(db::Connection& connection, const Endpoint& endpoint, const char* passwordVariable) {
    const char* fromEnvironment = std::getenv(passwordVariable);
    connection.passwordFromOptionFiles = fromEnvironment == nullptr;
    connection.password = fromEnvironment != nullptr ? fromEnvironment : "";
    try {
        connection.connect();
    } catch (const db::Error& error) {
        throwIfStopped();
        if (fromEnvironment != nullptr || !accessDenied(error)) throw;
        const std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
        const std::optional<std::string> typed = askPassword("Senha de " + endpoint.user + "@" + host + ": ");
        if (!typed) throw;
        connection.passwordFromOptionFiles = false;
        connection.password = *typed;
        connection.connect();
    }
    throwIfStopped();
}

// A private folder inside the output folder that the run writes into; both scripts move
// out of it only when the whole run has succeeded, so a failed run leaves the output
// folder as it was. Removed with whatever it holds when it goes out of scope.
class Staging {
public:
    explicit Staging(fs::path folder) : folder_(std::move(folder)) {
        path_ = compare::makeTemporaryFolder(folder_, ".conferencia-");
        if (path_.empty()) {
            throw db::Error("Não foi possível usar a pasta \"" + compare::utf8FromPath(folder_) + "\": " +
                            std::strerror(errno));
        }
    }
    ~Staging() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const fs::path& path() const { return path_; }

    // Puts the scripts in place, or leaves the folder holding the ones it held before. Each
    // rename replaces one file whole (one file system); when one fails, those already moved
    // are taken back: a previous script returns from a hard link kept in the staging folder,
    // a new one goes where there was none.
    void publish(const std::vector<std::string>& files) const {
        std::vector<std::pair<fs::path, bool>> moved;
        for (const std::string& file : files) {
            const fs::path target = folder_ / file;
            const fs::path previous = path_ / ("anterior-" + file);
            const bool kept = keepPrevious(target, previous);
            if (compare::replaceFile(path_ / file, target)) {
                moved.emplace_back(target, kept);
                continue;
            }
            const int failed = errno;
            std::string message = writeError(target, failed).what();
            for (auto done = moved.rbegin(); done != moved.rend(); ++done) {
                const auto& [path, hadPrevious] = *done;
                const fs::path copy = path_ / ("anterior-" + path.filename().string());
                const bool restored =
                    hadPrevious ? compare::replaceFile(copy, path) : compare::removeFile(path);
                if (!restored) {
                    message += "\r\nNão foi possível restaurar o arquivo \"" + compare::utf8FromPath(path) + "\": " + std::strerror(errno);
                }
            }
            throw db::Error(message);
        }
    }

private:
    static db::Error writeError(const fs::path& file, int error) {
        return db::Error("Não foi possível gravar o arquivo \"" + compare::utf8FromPath(file) + "\": " +
                         std::strerror(error));
    }

    // A second name for the script at target, so that it can be put back; false when there
    // is none to keep. Where the file system has no hard links, a copy stands in.
    static bool keepPrevious(const fs::path& target, const fs::path& copy) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        if (status.type() == fs::file_type::not_found) return false;
        // A folder in the script's place makes the rename fail before anything changed.
        if (status.type() == fs::file_type::directory) return false;
        if (compare::linkFile(target, copy)) return true;
        if (!fs::copy_file(target, copy, error)) throw writeError(target, error.value());
        return true;
    }

    fs::path folder_;
    fs::path path_;
};

compare::TableTrace::Side countersOf(const db::Connection& connection) {
    return {connection.statementCount(), connection.statementTexts(), connection.statementBytes(),
            connection.bytesRead()};
}

// What crossed to and from one server, for --explicar.
std::string crossedText(const char* side, const compare::TableTrace::Side& crossed) {
    return std::string("  ") + side + ": " + std::to_string(crossed.roundTrips) + " idas e voltas, " +
           std::to_string(crossed.statements) + " comandos SQL, " + std::to_string(crossed.bytesSent) +
           " bytes de comandos enviados, " + std::to_string(crossed.bytesRead) + " bytes recebidos\n";
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return std::string("  ") + text + " s\n";
}

// --explicar's block for one table in one pass: the file the pass writes, the table, each
// way it was read with its reason (a way that took over after the one before it prefixed
// "> "), and what crossed to and from each server meanwhile.
std::string explanationText(const compare::TableTrace& trace) {
    const bool missing = trace.check == compare::TableTrace::Check::Missing;
    const char* file = missing ? (trace.pass == 1 ? kDestinoFile : kOrigemFile)
                               : (trace.pass == 1 ? kAlteradosDestinoFile : kAlteradosOrigemFile);
    std::string text = std::string(file) + ": tabela " + escapedName(trace.table) + "\n";
    for (const auto& step : trace.steps) {
        text += std::string(&step == &trace.steps.front() ? "  " : "  > ") + step.way + ": " + step.why + "\n";
    }
    if (!trace.levels.empty()) {
        text += "  faixas cujas figuras foram pedidas, por nível:";
        for (const std::size_t ranges : trace.levels) text += " " + std::to_string(ranges);
        text += "\n";
    }
    if (trace.inStep) text += "  todas as chaves lidas dos dois lados, na ordem da chave, e intercaladas em passo\n";
    if (trace.scanOrder) {
        text += "  chaves para os scripts postas na ordem da leitura de cada lado\n";
    }
    if (trace.alongside > 1) {
        text += "  figuras pedidas lado a lado com as de outras " + std::to_string(trace.alongside - 1) +
                " tabelas, nas mesmas idas e voltas (contadas na primeira)\n";
    }
    if (trace.answeredAlongside > 1) {
        text += "  respostas pedidas lado a lado com as de outras " + std::to_string(trace.answeredAlongside - 1) +
                " tabelas, nas mesmas idas e voltas (contadas na primeira)\n";
    }
    text += crossedText("origem", trace.sides[0]) + crossedText("destino", trace.sides[1]);
    return text + secondsText(trace.seconds);
}

// Progress on standard error when it is a terminal, redrawn in place at most ten times a
// second; also where a stop signal closes the connections mid-run. With explain, how each
// table was read, on standard error too.
class TerminalProgress : public compare::Progress {
public:
    TerminalProgress(db::Connection& a, db::Connection& b, bool explain)
        : a_(a), b_(b), show_(isatty(STDERR_FILENO) == 1), explain_(explain) {}

    void tableRead(const compare::TableTrace& trace) override {
        if (!explain_) return;
        clear();
        std::fputs(explanationText(trace).c_str(), stderr);
    }

    void tablesStart(int count) override {
        ++pass_;
        tables_ = count;
        table_ = 0;
        rows_ = rowsDone_ = 0;
        // Each pass shows at least once, however quickly the one before it ended.
        drawn_ = false;
        draw();
    }
    void tableDone() override {
        ++table_;
        rows_ = rowsDone_ = 0;
        draw();
    }
    void rowsStart(int count) override {
        rows_ = count;
        rowsDone_ = 0;
        draw();
    }
    void rowDone() override {
        ++rowsDone_;
        draw();
    }
    void processEvents() override { stopIfAsked(); }

    void stopIfAsked() {
        if (stopSignal == 0) return;
        a_.disconnect();
        b_.disconnect();
    }

    // Leaves the terminal line empty for whatever is printed next.
    void clear() {
        if (drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

private:
    void draw() {
        if (!show_) return;
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        drawn_ = true;
        static constexpr const char* kFiles[] = {kDestinoFile, kOrigemFile, kAlteradosDestinoFile, kAlteradosOrigemFile};
        std::fprintf(stderr, "\r\033[K%s: tabela %d de %d, linha %d de %d", kFiles[std::clamp(pass_, 1, 4) - 1],
                     std::min(table_ + 1, tables_), tables_, rowsDone_, rows_);
        std::fflush(stderr);
    }

    db::Connection& a_;
    db::Connection& b_;
    bool show_;
    bool explain_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_;
    int pass_ = 0;
    int tables_ = 0;
    int table_ = 0;
    int rows_ = 0;
    int rowsDone_ = 0;
};

std::vector<std::string> tableNames(db::Connection& connection) {
    db::Query tables(&connection);
    tables.setSql({"SELECT `TABLE_NAME` FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = " +
                   compare::quoteText(connection.database, connection)});
    tables.open();
    std::vector<std::string> names;
    for (tables.first(); !tables.eof(); tables.next()) names.push_back(tables.fieldByName("TABLE_NAME").text());
    return names;
}

// Every table's columns as (table, column) pairs.
std::vector<std::pair<std::string, std::string>> columnNames(db::Connection& connection) {
    db::Query columns(&connection);
    columns.setSql({"SELECT `TABLE_NAME`, `COLUMN_NAME` FROM `information_schema`.`COLUMNS` WHERE `TABLE_SCHEMA` = " +
                    compare::quoteText(connection.database, connection)});
    columns.open();
    std::vector<std::pair<std::string, std::string>> names;
    for (columns.first(); !columns.eof(); columns.next()) {
        names.emplace_back(columns.fieldByName("TABLE_NAME").text(), columns.fieldByName("COLUMN_NAME").text());
    }
    return names;
}

// The tables the run compares, in the order it compares them from A: those both
// databases hold under exactly the same name that the choices take ("sql_sync", which
// the comparison always leaves out, never).
std::vector<std::string> comparedTables(db::Connection& bancoA, db::Connection& bancoB, const compare::Choices& choices) {
    const std::vector<std::string> inB = tableNames(bancoB);
    const std::set<std::string> common(inB.begin(), inB.end());
    std::vector<std::string> compared;
    for (std::string& name : tableNames(bancoA)) {
        if (common.count(name) != 0 && choices.comparesTable(name)) compared.push_back(std::move(name));
    }
    return compared;
}

// The usage error of a table or column choice that names nothing in either database (a
// typo would otherwise compare nothing without a word); empty where each names something.
std::string unmatchedChoiceOf(const compare::Choices& choices, const std::set<std::string>& fromOptionFiles,
                              db::Connection& bancoA, db::Connection& bancoB) {
    if (choices.tabelas.empty() && choices.ignorarTabelas.empty() && choices.ignorarColunas.empty()) return {};
    std::vector<std::string> tables = tableNames(bancoA);
    for (auto& name : tableNames(bancoB)) tables.push_back(std::move(name));
    std::vector<std::pair<std::string, std::string>> columns;
    if (!choices.ignorarColunas.empty()) {
        columns = columnNames(bancoA);
        for (auto& column : columnNames(bancoB)) columns.push_back(std::move(column));
    }
    return unmatchedChoice(choices, tables, columns, fromOptionFiles);
}

ScriptCounts countRows(const fs::path& script) {
    std::ifstream in(script, std::ios::binary);
    if (!in) throw db::Error("Não foi possível ler o arquivo \"" + compare::utf8FromPath(script) + "\": " + std::strerror(errno));
    return countScriptRows(in);
}

// The chain of an error, outermost first, one message per line. A CR LF inside a message
// (the lines of a statement) is one line break, as is each lone CR between messages.
std::string errorLines(std::string_view message) {
    std::string text;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r') {
            if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
            text += '\n';
        } else {
            text += message[i];
        }
    }
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}

// What a scheduled check is judged by goes to standard output: a write or flush that fails
// there (a full disk, a closed pipe) is a failed run, not a quiet success.
bool writeStandardOutput(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) return true;
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    std::fprintf(stderr, "Não foi possível escrever na saída padrão: %s\n", std::strerror(error));
    return false;
}

void configure(db::Connection& connection, const Endpoint& endpoint) {
    connection.hostName = endpoint.host;
    connection.port = endpoint.port;
    connection.user = endpoint.user;
    connection.database = endpoint.database;
}

// Everything after the arguments were accepted. Returns the exit status, or nothing when a
// stop signal ended the run.
std::optional<int> compareDatabases(const Arguments& arguments, const std::set<std::string>& fromOptionFiles) {
    db::Connection bancoA;
    db::Connection bancoB;
    configure(bancoA, arguments.origem);
    configure(bancoB, arguments.destino);
    bancoA.compress = bancoB.compress = arguments.comprimir;
    // Only the very same address and database is refused: a hosted server is usually
    // reached through a tunnel on another local port, where its database has the local
    // one's name. The user does not count.
    if (bancoA.hostName == bancoB.hostName && bancoA.port == bancoB.port && bancoA.database == bancoB.database) {
        std::fputs("Não pode fazer conferência de bancos iguais.\n", stderr);
        return 1;
    }

    StopSignals stopSignals;
    TerminalProgress progress(bancoA, bancoB, arguments.explicar);
    const auto started = std::chrono::steady_clock::now();
    db::setWaitHandler([&progress] { progress.stopIfAsked(); });
    struct WaitHandlerReset {
        ~WaitHandlerReset() { db::setWaitHandler({}); }
    } waitHandlerReset;
    try {
        // Before connecting: an unusable folder is reported before any password is asked.
        const Staging staging(compare::pathFromUtf8(arguments.saida));
        connect(bancoA, arguments.origem, "CONFERENCIA_SENHA_ORIGEM");
        connect(bancoB, arguments.destino, "CONFERENCIA_SENHA_DESTINO");
        if (const std::string unmatched = unmatchedChoiceOf(arguments.choices, fromOptionFiles, bancoA, bancoB);
            !unmatched.empty()) {
            progress.clear();
            std::fprintf(stderr, "conferencia: %s\n\n%s", unmatched.c_str(), usageText().c_str());
            return 2;
        }
        compare::Alterados alterados;
        compare::GerarRegistros(bancoA, bancoB, progress, staging.path(), compare::CheckMode::Batched,
                                arguments.alterados ? &alterados : nullptr, arguments.choices);
        throwIfStopped();
        if (arguments.explicar) {
            // The whole run's, connecting and what no table's turn asked included.
            progress.clear();
            std::fputs(("Total da conferência\n" + crossedText("origem", countersOf(bancoA)) +
                        crossedText("destino", countersOf(bancoB)) +
                        secondsText(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()))
                           .c_str(),
                       stderr);
        }
        std::vector<TableCount> tables =
            tableCounts(comparedTables(bancoA, bancoB, arguments.choices), countRows(staging.path() / kDestinoFile),
                        countRows(staging.path() / kOrigemFile));
        throwIfStopped();
        std::vector<std::string> files{kDestinoFile, kOrigemFile};
        if (arguments.alterados) {
            addAlterados(tables, alterados.destino);
            files.insert(files.end(), {kAlteradosDestinoFile, kAlteradosOrigemFile});
        }
        staging.publish(files);
        progress.clear();
        if (!arguments.alterados) {
            // The scripts are in place and complete; only the report of them may still be lost.
            return writeStandardOutput(summaryText(tables)) ? 0 : 1;
        }
        std::vector<std::pair<std::string, std::string>> leftOut;
        for (const auto& [table, why] : alterados.leftOut) {
            std::fprintf(stderr, "Alterados: tabela %s deixada de fora: %s\n", escapedName(table).c_str(),
                         escapedName(why).c_str());
            leftOut.emplace_back(table, why);
        }
        return writeStandardOutput(summaryText(tables, leftOut)) ? 0 : 1;
    } catch (const Stopped&) {
        progress.clear();
        return std::nullopt;
    } catch (const std::exception& error) {
        progress.clear();
        if (stopSignal != 0) return std::nullopt;
        std::fputs(errorLines(error.what()).c_str(), stderr);
        return 1;
    }
}

} // namespace

int runCommandLine(const std::vector<std::string>& arguments) {
    // A reader that went away shows as EPIPE on the write, reported like any failed write,
    // rather than as a death by SIGPIPE that a calling script may not tell from a stop.
    std::signal(SIGPIPE, SIG_IGN);
    Parsed parsed = parseArguments(arguments, loginName());
    std::set<std::string> fromOptionFiles;
    if (parsed.error.empty() && parsed.arguments.action == Action::Compare) {
        parsed.error = takeOptionFileChoices(parsed.arguments, readOptionGroup("conferencia"), fromOptionFiles);
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "conferencia: %s\n\n%s", parsed.error.c_str(), usageText().c_str());
        return 2;
    }
    switch (parsed.arguments.action) {
    case Action::Help:
        return writeStandardOutput(usageText()) ? 0 : 1;
    case Action::Version:
        return writeStandardOutput("conferencia " CONFERENCIA_VERSION "\n") ? 0 : 1;
    case Action::Compare:
        break;
    }
    const std::optional<int> status = compareDatabases(parsed.arguments, fromOptionFiles);
    if (status) return *status;
    // Stopped: end the way the signal would have ended the program untouched.
    const int signal = stopSignal;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return 128 + signal;
}

} // namespace cli
