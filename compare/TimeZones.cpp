#include "compare/TimeZones.h"

#include "db/Connection.h"

namespace compare {

namespace {

constexpr const char* kUtc = "+00:00";

// Whether two sessions read and write TIMESTAMP texts alike: the same zone by name, and,
// where that name is the host's ("SYSTEM") or tables of zone rules may differ, the same
// instants for the same local times.
bool sameZone(const db::Connection::TimeZones& one, const db::Connection::TimeZones& other) {
    if (one.session != other.session || one.probes != other.probes) return false;
    return one.session != "SYSTEM" || one.system == other.system;
}

} // namespace

const char* const kUtcScriptStart[2] = {"SET @conferencia_time_zone = @@session.time_zone;",
                                        "SET time_zone = '+00:00';"};
const char* const kUtcScriptEnd = "SET time_zone = @conferencia_time_zone;";

bool alignTimeZones(db::Connection& source, db::Connection& target) {
    const db::Connection::TimeZones sourceZones = source.timeZones();
    const db::Connection::TimeZones targetZones = target.timeZones();
    // A client applying the script starts where a new session on target starts.
    const bool targetAtDefault = targetZones.session == targetZones.global;
    if (targetAtDefault && sameZone(sourceZones, targetZones)) return false;
    if (sourceZones.session != kUtc) source.setSessionTimeZone(kUtc);
    if (targetZones.session != kUtc) target.setSessionTimeZone(kUtc);
    return true;
}

} // namespace compare
