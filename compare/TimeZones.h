#pragma once

// TIMESTAMP columns hold instants, but travel as texts in the session's time zone: a text
// read on one server and written into a script for another means the same instant only
// where both read it in the same zone. Before each pass the two sessions are brought to
// agree.

namespace db { class Connection; }

namespace compare {

// Leaves source's and target's sessions reading TIMESTAMP texts in one zone, and tells
// target (db::Connection::instantTimestamps) whether the scripts for it must carry
// instants. Where source's session, target's session and the zone a new session on target
// starts in are one zone, nothing changes: the scripts hold texts in that zone, as they
// always did. Otherwise both sessions read in UTC (an offset every server takes, with no
// summer time, so that each text is one instant), existence is judged on those texts, and
// the scripts write each TIMESTAMP as FROM_UNIXTIME(seconds).
void alignTimeZones(db::Connection& source, db::Connection& target);

} // namespace compare
