#pragma once

// One stretch of client-library calls on a connection, such as a statement and the reading
// of its result. While it lasts, the connection counts as busy: its waits for the server
// go through the wait handler (see setWaitHandler), and a Disconnect() made meanwhile only
// abandons the handle, which is closed here when the stretch ends.

#include <memory>
#include <vector>

#include "db/Connection.h"

struct st_mysql;

namespace db {

class Call {
public:
    // Throws "SQL Error: Commands out of sync; ..." when another call of the connection is
    // still waiting further up the stack (a handler run from its wait tried to use it).
    Call(Connection& connection, st_mysql* handle);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    st_mysql* handle() const { return handle_; }
    bool abandoned() const { return connection_.busy_ == handle_ && connection_.abandoned_; }
    // Throws the closed-dataset error when the connection was closed during the call,
    // otherwise "SQL Error: ..." (the library's text) when failed is set.
    void check(bool failed) const;

private:
    Connection& connection_;
    st_mysql* handle_;
    st_mysql* previousBusy_;
    bool previousAbandoned_;
};

// Calls under way side by side, one per connection, for statements sent to several servers
// before any answer is read. They end in the reverse order of their start, also when what
// follows throws.
struct CallsUnderWay {
    std::vector<std::unique_ptr<Call>> open;
    CallsUnderWay() = default;
    CallsUnderWay(const CallsUnderWay&) = delete;
    CallsUnderWay& operator=(const CallsUnderWay&) = delete;
    ~CallsUnderWay() {
        while (!open.empty()) open.pop_back();
    }
};

} // namespace db
