/*
 * Reads repair scripts back into row counts per table and formats them as the tab-separated
 * summary. countScriptRows turns one script into ordered name and count pairs, tableCounts merges
 * two such lists under the compared tables, and summaryText renders the entries and adds up the
 * totals. Changed rows show up only if addAlterados has run on the same entries before
 * summaryText. Names are matched by exact text, so a difference in case makes a separate entry.
 */
#include "cli/Summary.h"

#include <algorithm>

namespace cli {

namespace {

constexpr std::string_view kBlockPrefix = "/*!40000 ALTER TABLE ";
constexpr std::string_view kDisableSuffix = " DISABLE KEYS */;";
constexpr std::string_view kEnableSuffix = " ENABLE KEYS */;";

// The name inside a backticked identifier (inner backticks doubled); false when text is
// not one.
bool unquoteName(std::string_view text, std::string& name) {
    // A lone backtick is both front and back, so without the size test the length passed to substr
    // would wrap below zero.
    if (text.size() < 2 || text.front() != '`' || text.back() != '`') return false;
    name.clear();
    text = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '`') {
            // Inner backticks must come in pairs: `a``b` yields a`b, while `a`b` is refused,
            // leaving name partly filled.
            if (i + 1 >= text.size() || text[i + 1] != '`') return false;
            ++i;
        }
        name += text[i];
    }
    return true;
}

// The reference lasts only until the next call, since adding an entry may move the vector's
// storage.
TableCount& entryFor(std::vector<TableCount>& tables, const std::string& name) {
    const auto found = std::find_if(tables.begin(), tables.end(), [&](const TableCount& t) { return t.name == name; });
    if (found != tables.end()) return *found;
    tables.push_back(TableCount{name, 0, 0});
    return tables.back();
}

} // namespace

ScriptCounts countScriptRows(std::istream& script) {
    ScriptCounts counts;
    std::string line;
    std::string name;
    std::string enableLine; // empty outside a block
    // Lines end in CR LF; a row's line may hold a lone CR of its own (a second statement),
    // which is why lines are split at LF and only the CR before it is dropped.
    while (std::getline(script, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string_view text = line;
        // Inside a block only the exact enabling line ends it; any other line, even a blank one,
        // counts as a row. A script that stops inside a block keeps the rows counted so far.
        if (!enableLine.empty()) {
            if (text == enableLine) enableLine.clear();
            else ++counts.back().second;
            continue;
        }
        if (text.starts_with(kBlockPrefix) && text.ends_with(kDisableSuffix)) {
            const std::string_view quoted =
                text.substr(kBlockPrefix.size(), text.size() - kBlockPrefix.size() - kDisableSuffix.size());
            if (unquoteName(quoted, name)) {
                // A table with two blocks gets two pairs here, which the += in tableCounts and
                // addAlterados sums into one entry.
                counts.emplace_back(name, 0);
                // Built from the quoted form, since the unquoted name has lost its doubled
                // backticks and would not match the closing line.
                enableLine = std::string(kBlockPrefix) + std::string(quoted) + std::string(kEnableSuffix);
            }
        }
    }
    return counts;
}

std::vector<TableCount> tableCounts(const std::vector<std::string>& comparedTables, const ScriptCounts& destino,
                                    const ScriptCounts& origem) {
    std::vector<TableCount> tables;
    // Entering the compared names first fixes their order and keeps tables without any script rows
    // in the summary, with zeros.
    for (const std::string& name : comparedTables) entryFor(tables, name);
    for (const auto& [name, rows] : destino) entryFor(tables, name).destino += rows;
    for (const auto& [name, rows] : origem) entryFor(tables, name).origem += rows;
    return tables;
}

void addAlterados(std::vector<TableCount>& tables, const ScriptCounts& alterados) {
    for (const auto& [name, rows] : alterados) entryFor(tables, name).alterados += rows;
}

std::string escapedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
        // Escaping the backslash itself keeps a name holding a backslash and a t (written \\t)
        // distinct from one holding a tab (written \t).
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// A null leftOut drops the alterados column; an empty list still prints it, just without fora
// lines.
std::string summaryText(const std::vector<TableCount>& tables,
                        const std::vector<std::pair<std::string, std::string>>* leftOut) {
    std::string text;
    TableCount total;
    const auto counts = [&](const TableCount& count) {
        return "destino=" + std::to_string(count.destino) + "\torigem=" + std::to_string(count.origem) +
               (leftOut ? "\talterados=" + std::to_string(count.alterados) : std::string()) + "\n";
    };
    for (const TableCount& table : tables) {
        text += "tabela\t" + escapedName(table.name) + "\t" + counts(table);
        total.destino += table.destino;
        total.origem += table.origem;
        total.alterados += table.alterados;
    }
    if (leftOut) {
        for (const auto& [table, why] : *leftOut) text += "fora\t" + escapedName(table) + "\t" + escapedName(why) + "\n";
    }
    return text + "total\t" + counts(total);
}

} // namespace

std::string summaryText(const std::vector<TableCount>& tables) { return summaryText(tables, nullptr); }

std::string summaryText(const std::vector<TableCount>& tables,
                        const std::vector<std::pair<std::string, std::string>>& leftOut) {
    return summaryText(tables, &leftOut);
}

} // namespace cli
