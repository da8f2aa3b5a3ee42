// Option files reach the connections: against a server of its own that accepts only TLS
// connections, with certificates made here (none is kept in the repository), a connection
// fails without an option file and connects, and a whole run completes, with one that
// names the CA. What the connection holds wins over the files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Faults.h"
#include "TestSupport.h"
#include "compare/Comparison.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"

namespace {

namespace fs = std::filesystem;

// A CA and a server certificate for 127.0.0.1 signed by it, in directory.
void makeCertificates(const fs::path& directory) {
    const std::string d = directory.string();
    testsupport::runShell(
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Conferencia Test CA' "
        "-keyout ca-key.pem -out ca.pem && "
        "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server-key.pem -out server-req.pem && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > san.cnf && "
        "openssl x509 -req -in server-req.pem -days 2 -CA ca.pem -CAkey ca-key.pem -set_serial 1 "
        "-extfile san.cnf -out server-cert.pem");
}

class TlsOnlyServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certificates_ = new testsupport::TempDir("conferencia-tls");
        makeCertificates(certificates_->path());
        const std::string d = certificates_->path().string();
        server_ = new testsupport::ExtraServer({"--ssl-ca=" + d + "/ca.pem", "--ssl-cert=" + d + "/server-cert.pem",
                                                "--ssl-key=" + d + "/server-key.pem",
                                                "--require-secure-transport=ON"});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete certificates_;
        certificates_ = nullptr;
    }

    // An option file with the given text, beside the certificates.
    fs::path optionFile(const std::string& name, const std::string& text) const {
        const fs::path path = certificates_->path() / name;
        std::ofstream(path) << text;
        return path;
    }
    std::string ca() const { return (certificates_->path() / "ca.pem").string(); }

    void point(db::Connection& connection, const std::string& database, const fs::path& options) const {
        connection.hostName = "127.0.0.1";
        connection.port = server_->port();
        connection.user = "root";
        connection.password = "";
        connection.database = database;
        connection.optionFile = options.string();
    }

    static testsupport::ExtraServer* server_;
    static testsupport::TempDir* certificates_;
};

testsupport::ExtraServer* TlsOnlyServer::server_ = nullptr;
testsupport::TempDir* TlsOnlyServer::certificates_ = nullptr;

std::string thrownBy(db::Connection& connection) {
    try {
        connection.connect();
    } catch (const db::Error& error) {
        return error.what();
    }
    return "<connected>";
}

std::string cipherOf(db::Connection& connection) {
    db::Query query(&connection);
    query.setSql({"SHOW SESSION STATUS LIKE 'Ssl_cipher'"});
    query.open();
    return query.field(1).text();
}

TEST_F(TlsOnlyServer, WithoutAnOptionFileTheServerRefusesTheConnection) {
    db::Connection connection;
    point(connection, "", optionFile("empty.cnf", ""));
    // MariaDB answers a login over plain TCP with its usual refusal; the same login over
    // TLS succeeds below.
    EXPECT_EQ(thrownBy(connection), "SQL Error: Access denied for user 'root'@'127.0.0.1' (using password: NO)");
    EXPECT_FALSE(connection.connected());
}

TEST_F(TlsOnlyServer, TheCaNamedInEitherGroupGivesAVerifiedTlsConnection) {
    for (const std::string group : {"client", "conferencia"}) {
        db::Connection connection;
        point(connection, "", optionFile(group + ".cnf", "[" + group + "]\nssl-ca=" + ca() +
                                                             "\nssl-verify-server-cert\n"));
        EXPECT_EQ(thrownBy(connection), "<connected>") << group;
        if (connection.connected()) {
            EXPECT_NE(cipherOf(connection), "") << group;
        }
    }
}

// An option file that names another server, user and database loses to the connection's
// own settings.
TEST_F(TlsOnlyServer, TheConnectionsSettingsWinOverTheFile) {
    db::Connection connection;
    point(connection, "mysql", optionFile("other.cnf", "[client]\nssl-ca=" + ca() +
                                                           "\nhost=localhost\nport=1\nuser=ninguem\n"
                                                           "password=errada\ndatabase=nenhum\n"));
    ASSERT_EQ(thrownBy(connection), "<connected>");
    db::Query query(&connection);
    query.setSql({"SELECT CURRENT_USER(), DATABASE()"});
    query.open();
    EXPECT_EQ(query.field(0).text() + " " + query.field(1).text(), "root@127.0.0.1 mysql");
}

// A server that is wrong for the CA is refused when the file asks for verification.
TEST_F(TlsOnlyServer, AnotherCaFailsVerification) {
    const testsupport::TempDir otherCa("conferencia-otherca");
    const fs::path& other = otherCa.path();
    testsupport::runShell("cd '" + other.string() + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
                          "-subj '/CN=Outra CA' -keyout key.pem -out ca.pem");
    db::Connection connection;
    point(connection, "", optionFile("wrongca.cnf", "[client]\nssl-ca=" + (other / "ca.pem").string() +
                                                        "\nssl-verify-server-cert\n"));
    const std::string message = thrownBy(connection);
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(message.rfind("SQL Error: ", 0), 0u) << message;
    EXPECT_NE(message, "<connected>");
}

// A whole comparison over TLS: both scripts, as over any other connection.
TEST_F(TlsOnlyServer, ARunCompletesOverTls) {
    const fs::path options = optionFile("run.cnf", "[conferencia]\nssl-ca=" + ca() + "\nssl-verify-server-cert\n");
    db::Connection admin;
    point(admin, "", options);
    admin.execute("CREATE DATABASE IF NOT EXISTS tls_a CHARACTER SET utf8mb4");
    admin.execute("CREATE DATABASE IF NOT EXISTS tls_b CHARACTER SET utf8mb4");
    admin.execute("CREATE TABLE IF NOT EXISTS tls_a.pessoa (id INT PRIMARY KEY, nome VARCHAR(20))");
    admin.execute("CREATE TABLE IF NOT EXISTS tls_b.pessoa (id INT PRIMARY KEY, nome VARCHAR(20))");
    admin.execute("REPLACE INTO tls_a.pessoa VALUES (1, 'Ana'), (2, 'Bia')");
    admin.execute("REPLACE INTO tls_b.pessoa VALUES (2, 'Bia'), (3, 'Caio')");
    admin.execute("COMMIT");

    db::Connection bancoA, bancoB;
    point(bancoA, "tls_a", options);
    point(bancoB, "tls_b", options);
    const testsupport::TempDir run("conferencia-tlsrun");
    const fs::path& directory = run.path();
    compare::Progress quiet;
    compare::GerarRegistros(bancoA, bancoB, quiet, directory);
    const std::string header = "SET @exec_trigger = 1;\r\nSET unique_checks = 0;\r\nSET foreign_key_checks = 0;\r\n";
    EXPECT_EQ(testsupport::readFile(directory / "ExecutarDestino.sql"),
              header + "/*!40000 ALTER TABLE `pessoa` DISABLE KEYS */;\r\n"
                       "INSERT IGNORE INTO `pessoa`(`id`, `nome`) VALUES (1, 'Ana');\r\n"
                       "/*!40000 ALTER TABLE `pessoa` ENABLE KEYS */;\r\n");
    EXPECT_EQ(testsupport::readFile(directory / "ExecutarOrigem.sql"),
              header + "/*!40000 ALTER TABLE `pessoa` DISABLE KEYS */;\r\n"
                       "INSERT IGNORE INTO `pessoa`(`id`, `nome`) VALUES (3, 'Caio');\r\n"
                       "/*!40000 ALTER TABLE `pessoa` ENABLE KEYS */;\r\n");
    EXPECT_NE(cipherOf(bancoA), "");
}

} // namespace
