#pragma once

// What a scheduled check may leave out of a run or let through: tables by name or pattern,
// columns of the changed rows, and values of the kinds a script line cannot carry unless
// asked to (binary strings, BLOBs, BIT, geometry, enum('Y','N')). The window's run uses the
// defaults, which change nothing.

#include <string>
#include <string_view>
#include <vector>

namespace compare {

struct Choices {
    // Table names or patterns (* any run of characters, ? one character); empty: every table.
    std::vector<std::string> tabelas;
    std::vector<std::string> ignorarTabelas;
    // "tabela.coluna", either part a pattern ("*.data_alteracao"): columns the changed rows
    // neither compare nor set.
    std::vector<std::string> ignorarColunas;
    // Binary values as hexadecimal literals, enum('Y','N') as its text, instead of refusing them.
    bool binarios = false;

    bool operator==(const Choices&) const = default;

    // Whether a run compares table: one chosen (or every one when none is) and not left
    // out; "sql_sync" never.
    bool comparesTable(const std::string& table) const;
    // Whether the changed rows leave column of table alone.
    bool ignoresColumn(const std::string& table, const std::string& column) const;
};

// Whether name matches pattern, byte for byte (table names are as the server on Linux
// compares them: letter case counts), * matching any run of bytes and ? one byte.
bool matchesPattern(std::string_view pattern, std::string_view name);

// An item of ignorarColunas split at its last '.' into the table's and the column's
// pattern; false where it holds no '.' or either part is empty.
bool splitColumnPattern(std::string_view item, std::string& table, std::string& column);

} // namespace compare
