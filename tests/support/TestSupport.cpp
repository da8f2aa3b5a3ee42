#include "TestSupport.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "db/Connection.h"

namespace testsupport {

namespace {

[[noreturn]] void abortWithoutServer(const std::string& problem) {
    std::fprintf(stderr,
                 "%s: database tests need the throwaway MariaDB server that scripts/test starts "
                 "and names in CONFERENCIA_TEST_PORT and CONFERENCIA_TEST_SOCKET. "
                 "Run the tests through scripts/test (extra arguments go to ctest, e.g. "
                 "scripts/test -R support).\n",
                 problem.c_str());
    std::fflush(stderr);
    std::abort();
}

ServerInfo readServer() {
    const char* portText = std::getenv("CONFERENCIA_TEST_PORT");
    if (portText == nullptr || *portText == '\0') abortWithoutServer("CONFERENCIA_TEST_PORT is not set");
    const std::string_view text(portText);
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        abortWithoutServer("CONFERENCIA_TEST_PORT=\"" + std::string(text) + "\" is not a port number");
    }
    ServerInfo info;
    info.port = port;
    if (const char* socket = std::getenv("CONFERENCIA_TEST_SOCKET")) info.socket = socket;
    return info;
}

std::string backticked(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out += '`';
        out += c;
    }
    return out + '`';
}

std::runtime_error serverError(MYSQL* handle, std::string_view sql) {
    std::string message = "MariaDB error " + std::to_string(mysql_errno(handle)) + ": " +
                          mysql_error(handle) + "\nStatement: " + std::string(sql);
    if (mysql_errno(handle) == ER_LOCK_WAIT_TIMEOUT) {
        message += "\nAnother connection still has this table in an open transaction: "
                   "db::Connection switches auto-commit off, so disconnect it first.";
    }
    return std::runtime_error(message);
}

// Two root sessions over TCP: one that never has a default database (adminExec) and one
// that switches to the database of whichever TestDatabase is running statements. Both
// allow several statements per call, and every call reads all their results, because a
// result left unread makes the next call fail with "Commands out of sync".
class Sessions {
public:
    MYSQL* admin() { return open(admin_); }
    MYSQL* in(const std::string& database) {
        MYSQL* handle = open(scoped_);
        if (mysql_select_db(handle, database.c_str()) != 0) throw serverError(handle, "USE " + backticked(database));
        return handle;
    }
    std::mutex mutex;

private:
    static MYSQL* open(MYSQL*& handle) {
        if (handle != nullptr) return handle;
        const ServerInfo& info = server();
        std::unique_ptr<MYSQL, decltype(&mysql_close)> fresh(mysql_init(nullptr), &mysql_close);
        if (!fresh) throw std::runtime_error("mysql_init failed");
        const unsigned int protocol = MYSQL_PROTOCOL_TCP;
        const unsigned int timeout = 10;
        mysql_options(fresh.get(), MYSQL_OPT_PROTOCOL, &protocol);
        mysql_options(fresh.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        // Tests write their literals in UTF-8 and expect the same bytes back.
        mysql_options(fresh.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!mysql_real_connect(fresh.get(), info.host.c_str(), "root", "", nullptr,
                                static_cast<unsigned int>(info.port), nullptr, CLIENT_MULTI_STATEMENTS)) {
            throw std::runtime_error("Cannot connect to the test server " + info.host + ":" +
                                     std::to_string(info.port) + " as root: " + mysql_error(fresh.get()));
        }
        // A db::Connection under test keeps its transaction, and with it a lock on every
        // table it has read, until it disconnects. A DROP from here then waits for a thread
        // that is itself waiting for the DROP; fail after a while instead of hanging the run.
        const std::string limits = "SET SESSION lock_wait_timeout = 15, SESSION innodb_lock_wait_timeout = 15";
        if (mysql_real_query(fresh.get(), limits.data(), limits.size()) != 0) throw serverError(fresh.get(), limits);
        handle = fresh.release();
        return handle;
    }

    MYSQL* admin_ = nullptr;
    MYSQL* scoped_ = nullptr;
};

Sessions& sessions() {
    // Never destroyed: the database layer shuts the client library down from its own
    // static destructor, and closing a handle after that is undefined. The sessions end
    // with the process; the pointer keeps them reachable for the leak checker.
    static Sessions* instance = [] {
        mysql_library_init(0, nullptr, nullptr);
        return new Sessions;
    }();
    return *instance;
}

// Runs sql and reads every result it produces; returns the rows of the first result set.
std::vector<Row> run(MYSQL* handle, std::string_view sql) {
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0) throw serverError(handle, sql);
    std::vector<Row> rows;
    bool first = true;
    for (;;) {
        std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(handle),
                                                                        &mysql_free_result);
        if (!result && mysql_field_count(handle) != 0) throw serverError(handle, sql);
        if (result && first) {
            const unsigned int columns = mysql_num_fields(result.get());
            while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
                const unsigned long* lengths = mysql_fetch_lengths(result.get());
                Row values;
                values.reserve(columns);
                for (unsigned int i = 0; i < columns; ++i) {
                    if (row[i] == nullptr) values.emplace_back(std::nullopt);
                    else values.emplace_back(std::string(row[i], lengths[i]));
                }
                rows.push_back(std::move(values));
            }
            first = false;
        }
        const int next = mysql_next_result(handle);
        if (next > 0) throw serverError(handle, sql);
        if (next < 0) break;
    }
    return rows;
}

std::string uniqueName(std::string_view prefix) {
    static std::atomic<unsigned> counter{0};
    return std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

} // namespace

TempDir::TempDir(std::string_view prefix) {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A crashed run with the same pid may have left one behind.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

const ServerInfo& server() {
    static const ServerInfo info = readServer();
    return info;
}

TestDatabase::TestDatabase(std::string_view prefix) : name_(uniqueName(prefix)) {
    // A test that crashed leaves its database behind; a later process with the same pid
    // must not trip over it. utf8mb4 because the throwaway server's own default is latin1.
    adminExec("DROP DATABASE IF EXISTS " + backticked(name_) + "; CREATE DATABASE " + backticked(name_) +
              " CHARACTER SET utf8mb4");
}

TestDatabase::~TestDatabase() {
    try {
        adminExec("DROP DATABASE IF EXISTS " + backticked(name_));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "Could not drop test database " << name_ << ": " << e.what();
    }
}

void TestDatabase::exec(std::string_view sql) const {
    Sessions& s = sessions();
    std::lock_guard lock(s.mutex);
    run(s.in(name_), sql);
}

std::vector<Row> TestDatabase::rows(std::string_view sql) const {
    Sessions& s = sessions();
    std::lock_guard lock(s.mutex);
    return run(s.in(name_), sql);
}

void adminExec(std::string_view sql) {
    Sessions& s = sessions();
    std::lock_guard lock(s.mutex);
    run(s.admin(), sql);
}

void configure(db::Connection& connection, const std::string& database) {
    connection.hostName = "127.0.0.1";
    connection.port = server().port;
    connection.user = "root";
    connection.password = "";
    connection.database = database;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fillBothWaysPair(const TestDatabase& a, const TestDatabase& b) {
    const auto both = [](const TestDatabase& x, const TestDatabase& y, const std::string& sql) {
        x.exec(sql);
        y.exec(sql);
    };
    both(a, b, "CREATE TABLE clientes (id int primary key, nome varchar(60), cidade varchar(30), saldo decimal(10,2))");
    a.exec("INSERT INTO clientes VALUES (1,'Ana',NULL,10.5),(2,CONCAT('O''Brien \\\\ C:', CHAR(13), CHAR(10), 'ação'),'Rio',-0.25),(3,'Caio','SP',0)");
    b.exec("INSERT INTO clientes VALUES (1,'Ana alterada',NULL,99),(3,'Caio','SP',0),(4,'Dora','BH',19.9)");

    both(a, b, "CREATE TABLE itens (pedido int, produto int, qtd int, PRIMARY KEY (pedido, produto))");
    a.exec("INSERT INTO itens VALUES (1,1,5),(1,2,6),(2,1,7)");
    b.exec("INSERT INTO itens VALUES (1,1,5),(2,2,8)");

    both(a, b, "CREATE TABLE log_sem_chave (msg varchar(20))");
    a.exec("INSERT INTO log_sem_chave VALUES ('entrou'),('saiu')");

    both(a, b, "CREATE TABLE notas_sem_chave (msg varchar(20))");
    a.exec("INSERT INTO notas_sem_chave VALUES ('x'),('y')");
    b.exec("INSERT INTO notas_sem_chave VALUES ('z')");

    a.exec("CREATE TABLE so_origem (id int primary key)");
    a.exec("INSERT INTO so_origem VALUES (1)");
    b.exec("CREATE TABLE so_destino (id int primary key)");
    b.exec("INSERT INTO so_destino VALUES (1)");

    both(a, b, "CREATE TABLE sql_sync (id int primary key)");
    a.exec("INSERT INTO sql_sync VALUES (1)");
    b.exec("INSERT INTO sql_sync VALUES (2)");

    both(a, b, "CREATE TABLE produtos_estoque (idProduto int primary key, estoque float)");
    a.exec("INSERT INTO produtos_estoque VALUES (1,10),(2,2.5)");
    b.exec("INSERT INTO produtos_estoque VALUES (1,7),(3,-1)");

    a.exec("CREATE TABLE Categorias (id int primary key)");
    a.exec("INSERT INTO Categorias VALUES (1)");
    b.exec("CREATE TABLE categorias (id int primary key)");
    b.exec("INSERT INTO categorias VALUES (2)");

    both(a, b, "CREATE TABLE vazia (id int primary key, v date)");
    b.exec("INSERT INTO vazia VALUES (1,'2024-01-31'),(2,NULL)");

    both(a, b, "CREATE TABLE iguais (id int primary key, v varchar(5))");
    a.exec("INSERT INTO iguais VALUES (1,'a'),(2,'b')");
    b.exec("INSERT INTO iguais VALUES (1,'a'),(2,'b')");

    // A and B disagree on the key: A's key decides in both directions.
    a.exec("CREATE TABLE chave_diferente (id int, codigo varchar(5) primary key)");
    b.exec("CREATE TABLE chave_diferente (id int primary key, codigo varchar(5))");
    a.exec("INSERT INTO chave_diferente VALUES (1,'a'),(2,'b')");
    b.exec("INSERT INTO chave_diferente VALUES (1,'b'),(3,'c')");
}

} // namespace testsupport
