#include "bench/Relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error("relay: " + what + ": " + std::strerror(errno));
}

void noDelay(int fd) {
    // Without it the kernel would hold small packets back, adding delays of its own.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

int connectUpstream(const ServerAddress& server) {
    if (server.port != 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw systemError("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const auto error = systemError("connect to 127.0.0.1:" + std::to_string(server.port));
            ::close(fd);
            throw error;
        }
        noDelay(fd);
        return fd;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw systemError("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (server.socket.size() >= sizeof address.sun_path) {
        ::close(fd);
        throw std::runtime_error("relay: socket path too long: " + server.socket);
    }
    std::memcpy(address.sun_path, server.socket.c_str(), server.socket.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const auto error = systemError("connect to " + server.socket);
        ::close(fd);
        throw error;
    }
    return fd;
}

} // namespace

// One relayed connection: a thread for each direction. The request thread waits on the
// client's socket and on the due time of the oldest held chunk at once, so a request that
// arrives in several chunks is delayed once, not once per chunk, and no second thread has
// to be woken to send it.
bool LatencyRelay::Shared::mayForward() const {
    while (toClient.load() >= stopAt.load()) {
        if (stopping) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping;
}

Clock::time_point LatencyRelay::Shared::crossed(std::size_t size, std::uint64_t bytesPerSecond) {
    const auto onLink = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(size) / static_cast<double>(bytesPerSecond)));
    std::lock_guard lock(linkMutex_);
    // A link that sat idle starts the chunk now; a busy one after what it is still sending.
    linkFree_ = std::max(Clock::now(), linkFree_) + onLink;
    return linkFree_;
}

struct LatencyRelay::Link {
    int client = -1;
    int server = -1;
    std::chrono::microseconds delay{};
    std::uint64_t bytesPerSecond = 0;
    std::shared_ptr<Shared> shared;
    std::atomic<int> running{2};
    // Set when the server's side sends anything, cleared when the client next speaks.
    std::atomic<bool> answered{false};
    std::thread requests, answers;

    // Ends both sockets for every thread and every copy of the descriptors (a forked
    // child may hold copies); closing alone would leave the peers waiting.
    void shutDown() {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }

    void forwardRequests() {
        std::deque<std::pair<Clock::time_point, std::vector<char>>> held;
        std::vector<char> buffer(64 * 1024);
        bool clientOpen = true;
        bool serverOpen = true;
        while (serverOpen && (clientOpen || !held.empty())) {
            if (clientOpen) {
                pollfd watch{client, POLLIN, 0};
                timespec wait{};
                const timespec* timeout = nullptr;
                if (!held.empty()) {
                    const auto left = std::max(Clock::duration::zero(), held.front().first - Clock::now());
                    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                    wait.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
                    wait.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
                    timeout = &wait;
                }
                const int ready = ::ppoll(&watch, 1, timeout, nullptr);
                if (ready < 0 && errno != EINTR) break;
                if (ready > 0) {
                    const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
                    if (got > 0) {
                        if (answered.exchange(false)) ++shared->roundTrips;
                        held.emplace_back(Clock::now() + delay,
                                          std::vector<char>(buffer.begin(), buffer.begin() + got));
                    } else if (got == 0 || errno != EINTR) {
                        clientOpen = false;
                    }
                }
            } else {
                std::this_thread::sleep_until(held.front().first);
            }
            while (serverOpen && !held.empty() && held.front().first <= Clock::now()) {
                if (!shared->mayForward()) {
                    serverOpen = false;
                    break;
                }
                serverOpen = sendAll(server, held.front().second.data(), held.front().second.size());
                shared->toServer += held.front().second.size();
                held.pop_front();
            }
        }
        // The client is gone (or the server is): end the server's side too.
        ::shutdown(server, SHUT_WR);
        if (!serverOpen) shutDown();
        --running;
    }

    void forwardAnswers() {
        // Under a rate cap, small chunks keep the flow even, as on a real link.
        std::vector<char> buffer(bytesPerSecond != 0 ? 16 * 1024 : 256 * 1024);
        for (;;) {
            const ssize_t got = ::recv(server, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            std::size_t offset = 0;
            bool open = true;
            while (open && offset < static_cast<std::size_t>(got)) {
                if (!shared->mayForward()) {
                    open = false;
                    break;
                }
                // Up to where forwarding is to stop, so that it stops at that very byte.
                std::size_t piece = static_cast<std::size_t>(got) - offset;
                const std::uint64_t stopAt = shared->stopAt.load();
                const std::uint64_t already = shared->toClient.fetch_add(0);
                if (stopAt != UINT64_MAX && stopAt > already) piece = std::min<std::uint64_t>(piece, stopAt - already);
                if (bytesPerSecond != 0) std::this_thread::sleep_until(shared->crossed(piece, bytesPerSecond));
                // Before the bytes go: a client that answers at once must find it set.
                answered = true;
                open = sendAll(client, buffer.data() + offset, piece);
                shared->toClient += piece;
                offset += piece;
            }
            if (!open) break;
        }
        shutDown();
        --running;
    }

    ~Link() {
        shutDown();
        if (requests.joinable()) requests.join();
        if (answers.joinable()) answers.join();
        ::close(client);
        ::close(server);
    }
};

LatencyRelay::LatencyRelay(ServerAddress server, std::chrono::microseconds delay, std::uint64_t bytesPerSecond)
    : server_(std::move(server)), delay_(delay), bytesPerSecond_(bytesPerSecond) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw systemError("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only, never a public port
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const auto error = systemError("listen on 127.0.0.1");
        ::close(listener_);
        throw error;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LatencyRelay::~LatencyRelay() {
    stopping_ = true;
    shared_->stopping = true;
    // Wakes accept() with an error; the loop then sees stopping_.
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(linksMutex_);
    links_.clear();
}

ServerAddress LatencyRelay::address() const {
    ServerAddress relayed;
    relayed.host = "127.0.0.1";
    relayed.port = port_;
    return relayed;
}

RelayCounts LatencyRelay::counts() const {
    return RelayCounts{shared_->toServer.load(), shared_->toClient.load(), shared_->roundTrips.load()};
}

bool LatencyRelay::waitUntilIdle(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
        reapFinished();
        {
            std::lock_guard lock(linksMutex_);
            if (links_.empty()) return true;
        }
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LatencyRelay::stopForwarding(std::uint64_t afterBytesToClient) {
    shared_->stopAt = afterBytesToClient == 0 ? 0 : afterBytesToClient;
}

void LatencyRelay::reapFinished() {
    std::lock_guard lock(linksMutex_);
    links_.remove_if([](const std::unique_ptr<Link>& link) { return link->running == 0; });
}

void LatencyRelay::acceptLoop() {
    while (!stopping_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        reapFinished();
        noDelay(client);
        int server = -1;
        try {
            server = connectUpstream(server_);
        } catch (const std::exception&) {
            // The client sees its connection closed, as with a server that is down.
            ::close(client);
            continue;
        }
        auto link = std::make_unique<Link>();
        link->client = client;
        link->server = server;
        link->delay = delay_;
        link->bytesPerSecond = bytesPerSecond_;
        link->shared = shared_;
        Link* raw = link.get();
        raw->requests = std::thread([raw] { raw->forwardRequests(); });
        raw->answers = std::thread([raw] { raw->forwardAnswers(); });
        std::lock_guard lock(linksMutex_);
        links_.push_back(std::move(link));
    }
}

} // namespace bench
