#include "db/Stream.h"

#include <mysql.h>

#include "db/Call.h"

namespace db {

Stream::Stream(Connection& connection, const std::string& statement) {
    MYSQL* h = connection.handle();
    call_ = std::make_unique<Call>(connection, h);
    connection.countStatement();
    call_->check(mysql_real_query(h, statement.data(), statement.size()) != 0);
    result_.reset(mysql_use_result(h));
    call_->check(!result_);
    width_ = static_cast<int>(mysql_num_fields(result_.get()));
}

Stream::~Stream() {
    // The result goes first: an abandoned handle is closed when the call ends.
    result_.reset();
    call_.reset();
}

bool Stream::next() {
    row_ = mysql_fetch_row(result_.get());
    if (row_) {
        lengths_ = mysql_fetch_lengths(result_.get());
        return true;
    }
    call_->check(mysql_errno(call_->handle()) != 0);
    return false;
}

} // namespace db
