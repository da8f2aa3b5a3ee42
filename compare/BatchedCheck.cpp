#include "compare/BatchedCheck.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "compare/KeySet.h"
#include "compare/Literals.h"
#include "compare/Scan.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"

namespace compare {

namespace {

// Measured on loopback: about 500 lookups per statement is where the per-row cost levels
// off; the byte cap keeps a block well below the usual max_allowed_packet, and a block is
// cut shorter still on a server that takes less (Connection::maxStatementBytes).
constexpr std::size_t kRowsPerBlock = 500;
constexpr std::size_t kBytesPerBlock = 512 * 1024;

enum class KeyText { Exact, ExactIfUtf8mb4, ServerOnly };

// Whether two identical texts of a column of this type are equal under the server's rules.
// Floating point, bit and timestamp columns are left to the server: a float's text is not
// its stored value, and a timestamp's text is ambiguous across clock changes.
KeyText keyTextRule(std::string_view declaredType) {
    const std::string base = db::declaredBaseType(declaredType);
    static const std::unordered_set<std::string> exact = {
        "tinyint", "smallint", "mediumint", "int", "integer", "bigint", "decimal", "numeric",
        "date", "datetime", "time", "year", "binary", "varbinary"};
    // Text travels through the connection's character set: identical bytes mean identical
    // values only when that conversion loses nothing.
    static const std::unordered_set<std::string> textual = {
        "char", "varchar", "tinytext", "text", "mediumtext", "longtext", "enum", "set"};
    if (exact.count(base)) return KeyText::Exact;
    if (textual.count(base)) return KeyText::ExactIfUtf8mb4;
    return KeyText::ServerOnly;
}


} // namespace

std::string columnList(const std::vector<std::string>& columns) {
    std::string list;
    for (const auto& column : columns) list += (list.empty() ? "" : ", ") + db::quoteName(column);
    return list;
}

std::string keyColumnsRead(db::Connection& side, const std::string& table, const std::vector<std::string>& keys,
                           bool scanOrder) {
    return "SELECT " + columnList(keys) + " FROM " + db::quoteName(side.database) + "." + db::quoteName(table) +
           (scanOrder ? " USE INDEX ()" : "");
}

void appendKeyPart(std::string& out, std::string_view value) {
    const auto length = static_cast<std::uint32_t>(value.size());
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out.append(value);
}

std::vector<bool> askTarget(Progress& progress, db::Connection& target, const std::vector<Lookup>& lookups,
                            const db::Ahead* besides) {
    return askTarget(progress, target, lookups.size(), [&](std::size_t tag) { return lookups[tag]; }, besides);
}

std::vector<bool> askTarget(Progress& progress, db::Connection& target, std::size_t count,
                            const std::function<Lookup(std::size_t)>& lookupAt, const db::Ahead* besides) {
    std::vector<bool> found(count, false);
    std::string statement;
    std::size_t inStatement = 0;
    const auto send = [&] {
        if (statement.empty()) return;
        if (besides && !besides->statements.empty()) db::askAhead({{&target, {statement}}, *besides});
        besides = nullptr;
        target.forEachRow(statement, [&](const char* const* row, const unsigned long* lengths) {
            const std::size_t tag = std::stoull(std::string(row[0], lengths[0]));
            if (tag < found.size()) found[tag] = true;
        });
        statement.clear();
        inStatement = 0;
        const std::uint64_t generation = target.readGeneration();
        progress.processEvents();
        if (!target.connected() || target.readGeneration() != generation) throw db::Error(db::kClosedMessage);
    };
    // Blocks cut short of what the server takes in one statement.
    const std::size_t bytesPerBlock = count == 0 ? kBytesPerBlock : std::min(kBytesPerBlock, target.maxStatementBytes());
    std::string piece;
    for (std::size_t tag = 0; tag < count; ++tag) {
        const Lookup lookup = lookupAt(tag);
        // The row-by-row lookup's statement, with the tag in place of its SELECT list.
        piece = "(SELECT " + std::to_string(tag) + " FROM " + db::quoteName(target.database) + "." +
                db::quoteName(*lookup.table) + "\r\n";
        for (const auto& line : lookupConditions(target, *lookup.keys, lookup.values)) piece += line + "\r\n";
        piece += "LIMIT 1)";
        if (!statement.empty() && statement.size() + piece.size() + 13 > bytesPerBlock) send();
        if (!statement.empty()) statement += "\r\nUNION ALL\r\n";
        statement += piece;
        if (++inStatement >= kRowsPerBlock) send();
    }
    send();
    return found;
}

namespace {

// Whether identical key texts of these columns are equal values for the target's server.
bool keysMatchByBytes(db::Connection& target, const std::map<std::string, std::string>& types,
                      const std::vector<std::string>& keys) {
    bool needsUtf8mb4 = false;
    for (const auto& column : keys) {
        const std::string* type = db::declaredTypeOf(types, column);
        if (!type) return false;
        const KeyText rule = keyTextRule(*type);
        if (rule == KeyText::ServerOnly) return false;
        needsUtf8mb4 = needsUtf8mb4 || rule == KeyText::ExactIfUtf8mb4;
    }
    return !needsUtf8mb4 || target.speaksUtf8mb4();
}

} // namespace

bool keysMatchByBytes(db::Connection& target, const std::string& table, const std::vector<std::string>& keys) {
    return keysMatchByBytes(target, target.declaredTypes(target.database, table), keys);
}

namespace {

// The key of rows' current row, as appendKeyPart writes it, of the texts the lookups send:
// a zero-filled integer's padded text may be another side's text key that its plain digits
// do not find.
std::string keyOfRow(const db::Query& rows, const std::vector<int>& fields) {
    std::string key;
    for (int field : fields) appendKeyPart(key, rows.field(field).plainText());
    return key;
}

// Every row's key values of target's table, streamed: a row with a NULL key value can equal
// no lookup (a NULL never equals a quoted text), so it is left out.
KeySet targetKeys(db::Connection& target, const std::string& statement, std::size_t width) {
    KeySet keys;
    std::string key;
    target.forEachRow(statement, [&](const char* const* values, const unsigned long* lengths) {
        key.clear();
        for (std::size_t i = 0; i < width; ++i) {
            if (!values[i]) return;
            appendKeyPart(key, std::string_view(values[i], lengths[i]));
        }
        keys.add(key);
    });
    keys.freeze();
    return keys;
}

// The check's state for one member.
struct MemberCheck {
    GroupMember* member = nullptr;
    std::vector<int> keyFields;
    std::string keysRead; // the target's keys, read where they can be matched by bytes first
    std::vector<bool> exists;
    std::vector<std::size_t> pending; // rows left to the server
};

// A row's key texts as the row-by-row lookup writes them (a NULL as an empty text).
std::vector<std::string> keyTexts(const db::Query& rows, const std::vector<int>& fields) {
    std::vector<std::string> texts;
    for (int field : fields) texts.push_back(rows.field(field).plainText());
    return texts;
}

// keysAbove: how many rows a member needs for its target's keys to be read first. Alone, a
// table that fits in one block is asked about directly: reading the target's keys could
// cost far more than the one statement. In a group, every member's keys come in the one
// round trip.
void runCheck(Progress& progress, std::vector<MemberCheck>& checks, db::Connection& target, std::size_t keysAbove) {
    db::Ahead keysAhead{&target, {}};
    for (auto& check : checks) {
        GroupMember& member = *check.member;
        const std::size_t count = member.sourceRows->recordCount();
        check.exists.assign(count, false);
        for (const auto& key : member.keys) check.keyFields.push_back(member.sourceRows->fieldIndex(key));
        // The row-by-row lookup reads the target table with SELECT *, which fails on a
        // column type it cannot read; such a table is left to it, to fail the same way.
        const auto& types = target.declaredTypes(target.database, member.table);
        for (const auto& [name, type] : types) db::kindOfDeclaredType(type);
        if (count <= keysAbove || member.keys.empty() || !keysMatchByBytes(target, types, member.keys)) continue;
        check.keysRead = keyColumnsRead(target, member.table, member.keys, false);
        keysAhead.statements.push_back(check.keysRead);
    }
    // Several tables' keys in one round trip; a single table's streamed, not held twice.
    if (keysAhead.statements.size() > 1) db::askAhead({keysAhead});

    // Rows whose key texts the target holds byte for byte exist; the rest go to the server.
    for (auto& check : checks) {
        GroupMember& member = *check.member;
        db::Query& rows = *member.sourceRows;
        const std::size_t count = rows.recordCount();
        if (count == 0) continue;
        if (member.keys.empty()) {
            check.pending.push_back(0);
            continue;
        }
        if (check.keysRead.empty()) {
            check.pending.resize(count);
            for (std::size_t i = 0; i < count; ++i) check.pending[i] = i;
            continue;
        }
        const KeySet held = targetKeys(target, check.keysRead, member.keys.size());
        std::size_t index = 0;
        std::size_t cursor = 0;
        for (rows.first(); !rows.eof(); rows.next(), ++index) {
            if (held.containsFrom(keyOfRow(rows, check.keyFields), cursor)) check.exists[index] = true;
            else check.pending.push_back(index);
        }
    }

    // The rest, of every table together, with the row-by-row conditions. Every key text is
    // read first: once events have been processed between statements, the source cursors
    // may no longer be ours to move.
    std::vector<Lookup> lookups;
    std::vector<std::pair<MemberCheck*, std::size_t>> asked;
    for (auto& check : checks) {
        GroupMember& member = *check.member;
        db::Query& rows = *member.sourceRows;
        std::size_t next = 0;
        std::size_t index = 0;
        for (rows.first(); !rows.eof() && next < check.pending.size(); rows.next(), ++index) {
            if (check.pending[next] != index) continue;
            ++next;
            lookups.push_back(Lookup{&member.table, &member.keys, keyTexts(rows, check.keyFields)});
            asked.emplace_back(&check, index);
        }
    }
    const std::vector<bool> found = askTarget(progress, target, lookups);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (!found[i]) continue;
        auto& [check, row] = asked[i];
        // A keyless table asks once: any row of the target answers for all its rows.
        if (check->member->keys.empty()) std::fill(check->exists.begin(), check->exists.end(), true);
        else check->exists[row] = true;
    }
    // A handler run between statements may have closed the connections: let the row-by-row
    // check meet the closed queries as it would have.
    for (const auto& check : checks) {
        if (!check.member->sourceRows->active()) throw std::runtime_error("closed while checking");
    }
}

void check(Progress& progress, std::vector<GroupMember>& members, db::Connection& target, std::size_t keysAbove) {
    std::vector<MemberCheck> checks;
    for (auto& member : members) {
        member.exists.reset();
        bool usable = true;
        for (const auto& key : member.keys) usable = usable && member.sourceRows->hasField(key);
        if (usable) checks.push_back(MemberCheck{&member, {}, {}, {}, {}});
    }
    runCheck(progress, checks, target, keysAbove);
    for (auto& check : checks) check.member->exists = std::move(check.exists);
}

} // namespace

void checkGroup(Progress& progress, std::vector<GroupMember>& members, db::Connection& target) {
    check(progress, members, target, members.size() > 1 ? 0 : kRowsPerBlock);
}

std::optional<std::vector<bool>> checkTableBatched(Progress& progress, const std::string& table,
                                                   db::Query& keyColumns, db::Query& sourceRows,
                                                   db::Connection& target) {
    std::vector<GroupMember> alone(1);
    alone[0].table = table;
    alone[0].sourceRows = &sourceRows;
    for (keyColumns.first(); !keyColumns.eof(); keyColumns.next()) {
        alone[0].keys.push_back(keyColumns.fieldByName("COLUMN_NAME").text());
    }
    check(progress, alone, target, kRowsPerBlock);
    if (!keyColumns.active()) throw std::runtime_error("closed while checking");
    return std::move(alone[0].exists);
}

} // namespace compare
