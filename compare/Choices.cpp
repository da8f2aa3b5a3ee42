/*
 * Decides by name which tables a run compares and which columns the changed rows leave alone. Both
 * decisions go through one wildcard matcher, and a column item is first split into a table part
 * and a column part. Nothing is kept between calls.
 */
#include "compare/Choices.h"

#include <algorithm>

#include "db/Query.h"

namespace compare {

bool matchesPattern(std::string_view pattern, std::string_view name) {
    // Greedy with one step back to the last '*': linear enough for names.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // The last star takes one more byte and the rest is tried again: a*c on abcc uses up
            // the pattern at the third byte, comes back here, and matches with the fourth.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool splitColumnPattern(std::string_view item, std::string& table, std::string& column) {
    const auto dot = item.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == item.size()) return false;
    table = item.substr(0, dot);
    column = item.substr(dot + 1);
    return true;
}

bool Choices::comparesTable(const std::string& table) const {
    if (table == "sql_sync") return false;
    const auto matches = [&](const std::string& pattern) { return matchesPattern(pattern, table); };
    if (!tabelas.empty() && std::none_of(tabelas.begin(), tabelas.end(), matches)) return false;
    // Leaving out wins over choosing: a table matched by both lists is not compared.
    return std::none_of(ignorarTabelas.begin(), ignorarTabelas.end(), matches);
}

bool Choices::ignoresColumn(const std::string& table, const std::string& column) const {
    // The server takes column names without regard to letter case, so they match that way.
    const std::string lowered = db::lowered(column);
    std::string tablePattern;
    std::string columnPattern;
    for (const auto& item : ignorarColunas) {
        // An item that does not split is skipped before its patterns are read. The table part
        // keeps its letter case.
        if (splitColumnPattern(item, tablePattern, columnPattern) && matchesPattern(tablePattern, table) &&
            matchesPattern(db::lowered(columnPattern), lowered)) {
            return true;
        }
    }
    return false;
}

} // namespace compare
