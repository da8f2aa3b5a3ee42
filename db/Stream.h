#pragma once

// A statement's rows pulled one at a time as they arrive, never buffered whole: for
// reading two ordered streams side by side, one from each server. While a Stream is open
// its connection is busy (see db::Call); several Streams may be open on different
// connections, and they must end in the reverse order of their start.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/Connection.h"
#include "db/Query.h"

namespace db {

class Call;

class Stream {
public:
    // Sends statement and waits for its result; throws "SQL Error: ..." when it fails.
    Stream(Connection& connection, const std::string& statement);
    // Sends statement without waiting for its result, which the first next() waits for:
    // statements sent so to several servers before any is read run on all at the same time.
    enum class Sent { Only };
    Stream(Connection& connection, const std::string& statement, Sent);
    // Reads and drops what is left of the result.
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Moves to the next row; false after the last. Throws "SQL Error: ..." when the result
    // breaks off, and the closed-dataset error when the connection was closed meanwhile.
    bool next();
    int width() const { return width_; }
    // The name of a result column, as the server gives it.
    std::string_view name(int column) const;
    bool isNull(int column) const { return row_[column] == nullptr; }
    std::string_view value(int column) const {
        return row_[column] ? std::string_view(row_[column], lengths_[column]) : std::string_view();
    }
    // The current row as the client library gives it: values (null for NULL) and lengths.
    const char* const* values() const { return row_; }
    const unsigned long* lengths() const { return lengths_; }

private:
    // Takes the result askAhead() read for statement, if any.
    bool takeAhead(Connection& connection, const std::string& statement);
    void takeResult();

    Connection* connection_;
    std::chrono::steady_clock::time_point sent_;
    // What the connection had read when the answer began to come back.
    std::uint64_t bytesBefore_ = 0;
    std::unique_ptr<Call> call_;
    std::unique_ptr<st_mysql_res, ResultCloser> result_;
    char** row_ = nullptr;
    unsigned long* lengths_ = nullptr;
    int width_ = 0;
    bool waiting_ = false;
};

} // namespace db
