/*
 * Opens loopback ports and runs throwaway servers for fault tests. Both a listener and an extra
 * server get their port number from the kernel through a bound socket; the listener keeps that
 * socket, while the server needs it released first so that it can bind the number itself. Servers
 * are started and stopped by shell commands whose failures become exceptions carrying the output.
 * Statements then go over a fresh client connection on each call, so no session state carries over
 * between calls.
 */
#include "Faults.h"

#include <arpa/inet.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "TestSupport.h"

namespace testsupport {

namespace {

// A socket bound to a free 127.0.0.1 port; the port is written to port.
int boundSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // Zero-initialising leaves the port at 0, which asks the kernel to choose one; getsockname
    // then overwrites address with the chosen number.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Taken before close, which may change errno.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("bind to 127.0.0.1: " + reason);
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Makes text one shell word. A single quote cannot appear inside single quotes, so each one closes
// the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

} // namespace

SilentListener::SilentListener() {
    fd_ = boundSocket(port_);
    if (::listen(fd_, 16) != 0) {
        ::close(fd_);
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    }
}

SilentListener::~SilentListener() { ::close(fd_); }

int freePort() {
    int port = 0;
    ::close(boundSocket(port));
    return port;
}

void runShell(const std::string& command) {
    // The subshell makes the redirection cover every command in the text, not just the last one.
    const std::string withOutput = "( " + command + " ) 2>&1";
    FILE* pipe = ::popen(withOutput.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    // Reached once fread sees end of file, which needs every process holding the pipe to close it;
    // a command that leaves something running must redirect that process's output. The value is a
    // wait status, not an exit code: on Linux, exit 1 shows as 256.
    const int status = ::pclose(pipe);
    if (status != 0) throw std::runtime_error("failed (" + std::to_string(status) + "): " + command + "\n" + output);
}

ExtraServer::ExtraServer(const std::vector<std::string>& options) {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char pattern[] = "/tmp/conferencia-extra.XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    directory_ = pattern;
    port_ = freePort();
    std::string extra;
    for (const auto& option : options) extra += " " + quoted(option);
    try {
        // Quoted twice because two shells parse it: popen's sh strips the outer layer, bash the
        // inner one. $PATH therefore reaches bash unexpanded, and an option with spaces stays one
        // argument.
        runShell("bash -c " + quoted("source " + quoted(std::string(CONFERENCIA_SOURCE_DIR) + "/scripts/lib/mariadb.sh") +
                                     " && PATH=$PATH:/usr/sbin:/sbin mariadb_start " + quoted(directory_.string()) +
                                     " " + std::to_string(port_) + extra));
    } catch (...) {
        // A constructor that throws gets no destructor call, so the directory has to be removed
        // here.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw;
    }
}

std::vector<Row> ExtraServer::rows(const std::string& sql, const std::string& database) const {
    std::unique_ptr<MYSQL, decltype(&mysql_close)> handle(mysql_init(nullptr), &mysql_close);
    if (!handle) throw std::runtime_error("mysql_init failed");
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(handle.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(handle.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const auto failure = [&](const std::string& what) {
        return std::runtime_error("MariaDB error " + std::to_string(mysql_errno(handle.get())) + " on port " +
                                  std::to_string(port_) + ": " + mysql_error(handle.get()) + "\nStatement: " + what);
    };
    if (!mysql_real_connect(handle.get(), "127.0.0.1", "root", "", database.empty() ? nullptr : database.c_str(),
                            static_cast<unsigned int>(port_), nullptr, CLIENT_MULTI_STATEMENTS)) {
        throw failure("(connect)");
    }
    if (mysql_real_query(handle.get(), sql.data(), sql.size()) != 0) throw failure(sql);
    std::vector<Row> out;
    bool first = true;
    for (;;) {
        std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(handle.get()),
                                                                        &mysql_free_result);
        // A null result is normal for a statement without a result set, such as INSERT; a non-zero
        // field count means rows were due and could not be read.
        if (!result && mysql_field_count(handle.get()) != 0) throw failure(sql);
        if (result && first) {
            const unsigned int width = mysql_num_fields(result.get());
            while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
                // Lengths are needed because a value may contain NUL bytes.
                const unsigned long* lengths = mysql_fetch_lengths(result.get());
                Row values;
                for (unsigned int i = 0; i < width; ++i) {
                    if (row[i]) values.emplace_back(std::string(row[i], lengths[i]));
                    else values.emplace_back(std::nullopt);
                }
                out.push_back(std::move(values));
            }
            first = false;
        }
        // Zero means another result follows, -1 that there are none left, and a positive value
        // that a later statement failed.
        const int more = mysql_next_result(handle.get());
        if (more > 0) throw failure(sql);
        if (more < 0) break;
    }
    return out;
}

ExtraServer::~ExtraServer() {
    // The server is stopped before its directory goes. An exception leaving a destructor would end
    // the test program, so a failed stop is swallowed.
    try {
        runShell("bash -c " + quoted("source " + quoted(std::string(CONFERENCIA_SOURCE_DIR) + "/scripts/lib/mariadb.sh") +
                                     " && mariadb_stop " + quoted(directory_.string())));
    } catch (...) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

} // namespace testsupport
