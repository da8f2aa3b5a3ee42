#pragma once

// TIMESTAMP columns hold instants, but travel as texts in the session's time zone: a text
// read on one server and written into a script for another means the same instant only
// where both read it in the same zone. Before each pass the two sessions are brought to
// agree, and the script is told which zone its texts are in.

namespace db { class Connection; }

namespace compare {

// Leaves source's and target's sessions reading TIMESTAMP texts in one zone; returns
// whether that zone is UTC because they did not already agree. Where source's session,
// target's session and the zone a new session on target starts in (the zone of a client
// applying the script) are one zone, nothing changes and the scripts hold texts in that
// zone, as they always did: false. Otherwise both sessions read in UTC, an offset every
// server takes and without summer time, so that each text is exactly one instant:
// existence is judged on those texts, and the script must read them in UTC too (true).
bool alignTimeZones(db::Connection& source, db::Connection& target);

// The script lines around a pass's statements when alignTimeZones returned true: the
// session's zone kept, set to UTC, and put back at the end.
extern const char* const kUtcScriptStart[2];
extern const char* const kUtcScriptEnd;

} // namespace compare
