#include "Faults.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "TestSupport.h"

namespace testsupport {

namespace {

// A socket bound to a free 127.0.0.1 port; the port is written to port.
int boundSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("bind to 127.0.0.1: " + reason);
    }
    port = ntohs(address.sin_port);
    return fd;
}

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
    const std::string withOutput = "( " + command + " ) 2>&1";
    FILE* pipe = ::popen(withOutput.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    const int status = ::pclose(pipe);
    if (status != 0) throw std::runtime_error("failed (" + std::to_string(status) + "): " + command + "\n" + output);
}

ExtraServer::ExtraServer(const std::vector<std::string>& options) {
    char pattern[] = "/tmp/conferencia-extra.XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    directory_ = pattern;
    port_ = freePort();
    std::string extra;
    for (const auto& option : options) extra += " " + quoted(option);
    try {
        runShell("bash -c " + quoted("source " + quoted(std::string(CONFERENCIA_SOURCE_DIR) + "/scripts/lib/mariadb.sh") +
                                     " && PATH=$PATH:/usr/sbin:/sbin mariadb_start " + quoted(directory_.string()) +
                                     " " + std::to_string(port_) + extra));
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw;
    }
}

ExtraServer::~ExtraServer() {
    try {
        runShell("bash -c " + quoted("source " + quoted(std::string(CONFERENCIA_SOURCE_DIR) + "/scripts/lib/mariadb.sh") +
                                     " && mariadb_stop " + quoted(directory_.string())));
    } catch (...) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

} // namespace testsupport
