#pragma once

// A TCP relay on 127.0.0.1 that stands for a distant server: every chunk the client sends
// is held for a fixed delay before it goes on to the server, and the server's answers go
// back at once, at most at a given rate. One delay per request therefore gives one delay
// per round trip, however long the answer is. The rate is the relay's, shared by all its
// connections, as one link to one server would be, and an idle link saves up no credit:
// each chunk of an answer leaves once the chunks before it have had their time on the
// link. It counts the bytes each way and the round trips, and can be told to stop
// forwarding (a link gone silent) while keeping every connection open.
//
// Threading: the relay runs on its own threads (one accepting, two per connection) from
// construction until destruction; its methods may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/Options.h"

namespace bench {

struct RelayCounts {
    std::uint64_t toServer = 0;
    std::uint64_t toClient = 0;
    // Times a client spoke after the server had answered it (the handshake's reply
    // included): the round trips as the wire sees them, whatever the client called them.
    // Statements sent together before reading any answer are one.
    std::uint64_t roundTrips = 0;
};

class LatencyRelay {
public:
    // Listens on 127.0.0.1 at a free port and forwards each connection to server. A
    // bytesPerSecond of 0 leaves the answers' rate uncapped.
    LatencyRelay(ServerAddress server, std::chrono::microseconds delay, std::uint64_t bytesPerSecond = 0);
    // Closes every connection and joins every thread.
    ~LatencyRelay();
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    // The address to connect to instead of the server.
    ServerAddress address() const;

    // Bytes forwarded so far, over every connection.
    RelayCounts counts() const;
    // Waits until every connection the relay has taken has ended on both sides, so that
    // counts() holds all they sent; false when some are still open at the timeout.
    bool waitUntilIdle(std::chrono::milliseconds timeout);
    // From now on (or once toClient has reached afterBytesToClient), nothing more is
    // forwarded either way; connections stay open, as behind a link that went silent.
    void stopForwarding(std::uint64_t afterBytesToClient = 0);

private:
    struct Link;
    struct Shared {
        std::atomic<std::uint64_t> toServer{0};
        std::atomic<std::uint64_t> toClient{0};
        std::atomic<std::uint64_t> roundTrips{0};
        std::atomic<std::uint64_t> stopAt{UINT64_MAX};
        std::atomic<bool> stopping{false};
        // Blocks while forwarding has stopped; false when the relay is shutting down.
        bool mayForward() const;
        // Under a rate cap: when a chunk of size bytes, queued now, has crossed the link.
        std::chrono::steady_clock::time_point crossed(std::size_t size, std::uint64_t bytesPerSecond);

    private:
        std::mutex linkMutex_;
        std::chrono::steady_clock::time_point linkFree_{};
    };
    void acceptLoop();
    void reapFinished();

    ServerAddress server_;
    std::chrono::microseconds delay_;
    std::uint64_t bytesPerSecond_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex linksMutex_;
    std::list<std::unique_ptr<Link>> links_;
    std::thread acceptor_;
};

} // namespace bench
