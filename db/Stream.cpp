/*
 * Runs one statement and hands out its rows unbuffered through next(), with a Call held for as
 * long as the connection is in use. Both constructors first try a result the connection has
 * already read for the same text; only without one do they open a Call and send. The result is
 * taken either in the constructor or, for the Sent form, at the first next().
 */
#include "db/Stream.h"

#include <mysql.h>

#include "db/Call.h"

namespace db {

Stream::Stream(Connection& connection, const std::string& statement) : connection_(&connection) {
    if (takeAhead(connection, statement)) return;
    MYSQL* h = connection.statementHandle();
    call_ = std::make_unique<Call>(connection, h);
    connection.countStatement(1, statement.size());
    sent_ = std::chrono::steady_clock::now();
    call_->check(mysql_real_query(h, statement.data(), statement.size()) != 0);
    takeResult();
}

// A refusal by the server surfaces at the first next(), not here. Until then there is no result,
// so width() is 0 and name() must not be called, unless the result was read ahead.
Stream::Stream(Connection& connection, const std::string& statement, Sent) : connection_(&connection) {
    if (takeAhead(connection, statement)) return;
    MYSQL* h = connection.statementHandle();
    call_ = std::make_unique<Call>(connection, h);
    connection.countStatement(1, statement.size());
    sent_ = std::chrono::steady_clock::now();
    call_->check(mysql_send_query(h, statement.data(), statement.size()) != 0);
    waiting_ = true;
}

bool Stream::takeAhead(Connection& connection, const std::string& statement) {
    result_ = connection.takeAhead(statement);
    if (!result_) return false;
    width_ = static_cast<int>(mysql_num_fields(result_.get()));
    return true;
}

void Stream::takeResult() {
    // The answer has begun to come back: the statement's time, round trip included.
    connection_->noteAnswerSeconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent_).count());
    bytesBefore_ = connection_->bytesRead();
    result_.reset(mysql_use_result(call_->handle()));
    // Null also comes back for a statement that yields no result set, so only statements that
    // return rows belong here.
    call_->check(!result_);
    width_ = static_cast<int>(mysql_num_fields(result_.get()));
}

Stream::~Stream() {
    // A result never waited for is still owed by the server: read and dropped, or the
    // connection stays out of sync.
    if (waiting_ && !call_->abandoned() && mysql_read_query_result(call_->handle()) == 0) {
        result_.reset(mysql_use_result(call_->handle()));
    }
    // The result goes first: an abandoned handle is closed when the call ends.
    result_.reset();
    call_.reset();
}

// The view points into the result's own field data and ends with the Stream; column must lie in 0
// to width() - 1.
std::string_view Stream::name(int column) const {
    const MYSQL_FIELD* field = mysql_fetch_field_direct(result_.get(), static_cast<unsigned>(column));
    return std::string_view(field->name, field->name_length);
}

bool Stream::next() {
    if (!call_) {
        // Read ahead, whole.
        row_ = mysql_fetch_row(result_.get());
        if (row_) lengths_ = mysql_fetch_lengths(result_.get());
        return row_ != nullptr;
    }
    if (waiting_) {
        // Cleared before the check, which may throw: the destructor would otherwise wait for the
        // same answer a second time.
        waiting_ = false;
        call_->check(mysql_read_query_result(call_->handle()) != 0);
        takeResult();
    }
    row_ = mysql_fetch_row(result_.get());
    if (row_) {
        // The lengths belong to this row alone and are fetched again after each one.
        lengths_ = mysql_fetch_lengths(result_.get());
        return true;
    }
    // A null row means either the end or a broken link; only the error number tells them apart.
    call_->check(mysql_errno(call_->handle()) != 0);
    connection_->noteTransfer(connection_->bytesRead() - bytesBefore_,
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - sent_).count());
    return false;
}

} // namespace db
