#pragma once

// A TCP relay on 127.0.0.1 that stands for a distant server: every chunk the client sends
// is held for a fixed delay before it goes on to the server, and the server's answers go
// back at once. One delay per request therefore gives one delay per round trip, however
// long the answer is.
//
// Threading: the relay runs on its own threads (one accepting, two per connection) from
// construction until destruction; the object's methods are called from one thread.

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/Options.h"

namespace bench {

class LatencyRelay {
public:
    // Listens on 127.0.0.1 at a free port and forwards each connection to server.
    LatencyRelay(ServerAddress server, std::chrono::microseconds delay);
    // Closes every connection and joins every thread.
    ~LatencyRelay();
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    // The address to connect to instead of the server.
    ServerAddress address() const;

private:
    struct Link;
    void acceptLoop();
    void reapFinished();

    ServerAddress server_;
    std::chrono::microseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex linksMutex_;
    std::list<std::unique_ptr<Link>> links_;
    std::thread acceptor_;
};

} // namespace bench
