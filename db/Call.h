#pragma once

// One stretch of client-library calls on a connection, such as a statement and the reading
// of its result. While it lasts, the connection counts as busy: its waits for the server
// go through the wait handler (see setWaitHandler), and a Disconnect() made meanwhile only
// abandons the handle, which is closed here when the stretch ends.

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

} // namespace db
