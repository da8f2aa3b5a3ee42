/*
 * Reads one group of settings out of MySQL-style option files and merges it into the command
 * line's arguments. readOptionGroup builds the list of files and readOptionFile takes a single
 * one; both hand over to readInto, which appends to one shared vector and calls itself for
 * included files. The vector's order is therefore the reading order, and takeOptionFileChoices
 * relies on it to let later settings override earlier ones. It must run after the command line has
 * been parsed, because whatever arguments already holds counts as given there.
 */
#include "cli/OptionFiles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "db/Query.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// Includes nest at most this deep, as in the client library: a file that includes itself
// ends there.
constexpr int kMaxIncludeDepth = 64;

// A fixed set, so the result does not depend on the locale; '\r' is in it because files are read
// in binary and may end their lines in CR LF.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The result points into the caller's characters, so it is valid only as long as they are.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A value as the client library reads it: one pair of quotes taken away, and the escapes
// \n \t \r \b \s \" \' \\ (any other backslash kept).
std::string valueOf(std::string_view text) {
    // Trimming comes before the escapes are decoded, so a blank written as \s at either end of the
    // value survives.
    text = trimmed(text);
    if (!text.empty() && (text.front() == '\'' || text.front() == '"')) {
        text.remove_prefix(1);
        if (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
    }
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            value += text[i];
            continue;
        }
        switch (const char next = text[++i]) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case 'b': value += '\b'; break;
        case 's': value += ' '; break;
        case '"':
        case '\'':
        case '\\': value += next; break;
        default:
            value += '\\';
            value += next;
        }
    }
    return value;
}

// An included file's settings land at the place of its directive, between those before and after
// it. A file that cannot be opened adds nothing and raises no error.
void readInto(const fs::path& file, std::string_view group, int depth, std::vector<OptionSetting>& settings) {
    if (depth >= kMaxIncludeDepth) return;
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    bool inGroup = false;
    for (std::string raw; std::getline(in, raw);) {
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // Directives are handled before the group test, so they are followed whichever group is
        // open. The included file starts outside any group, and this file's own inGroup is
        // unchanged afterwards.
        if (line.front() == '!') {
            const auto space = line.find_first_of(" \t");
            if (space == std::string_view::npos) continue;
            const std::string_view directive = line.substr(1, space - 1);
            const fs::path target(std::string(trimmed(line.substr(space))));
            if (directive == "include") {
                readInto(target, group, depth + 1, settings);
            } else if (directive == "includedir") {
                std::vector<fs::path> files;
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(target, error)) {
                    if (entry.path().extension() == ".cnf") files.push_back(entry.path());
                }
                // A directory is listed in no specified order; sorting makes it predictable which
                // file's setting comes last and wins.
                std::sort(files.begin(), files.end());
                for (const auto& included : files) readInto(included, group, depth + 1, settings);
            }
            continue;
        }
        if (line.front() == '[') {
            const auto close = line.find(']');
            // For "[conferencia]" close is 12, so the 11 characters from index 1 are compared. A
            // header without "]" closes the current group.
            inGroup = close != std::string_view::npos && trimmed(line.substr(1, close - 1)) == group;
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        // Without "=", equals is npos and the whole line becomes the name. "tabelas" then has no
        // value, while "tabelas=" has an empty one.
        std::string name(trimmed(line.substr(0, equals)));
        std::replace(name.begin(), name.end(), '_', '-');
        OptionSetting setting{name, std::nullopt};
        if (equals != std::string_view::npos) setting.value = valueOf(line.substr(equals + 1));
        settings.push_back(std::move(setting));
    }
}

} // namespace

std::vector<OptionSetting> readOptionFile(const fs::path& file, std::string_view group) {
    std::vector<OptionSetting> settings;
    readInto(file, group, 0, settings);
    return settings;
}

std::vector<OptionSetting> readOptionGroup(std::string_view group) {
    std::vector<fs::path> folders = {"/etc", "/etc/mysql"};
    const char* home = std::getenv("MARIADB_HOME");
    if (home == nullptr) home = std::getenv("MYSQL_HOME");
    // A home that repeats a listed folder, such as /etc/mysql, is not added again.
    if (home != nullptr && std::find(folders.begin(), folders.end(), fs::path(home)) == folders.end()) {
        folders.emplace_back(home);
    }
    std::vector<fs::path> files;
    for (const auto& folder : folders) files.push_back(folder / "my.cnf");
    if (const char* user = std::getenv("HOME")) files.push_back(fs::path(user) / ".my.cnf");
    std::vector<OptionSetting> settings;
    for (const auto& file : files) readInto(file, group, 0, settings);
    return settings;
}

std::string takeOptionFileChoices(Arguments& arguments, const std::vector<OptionSetting>& settings,
                                  std::set<std::string>& taken) {
    compare::Choices& choices = arguments.choices;
    // What the command line gave stays; of the files, the last setting of each name counts.
    const compare::Choices given = choices;
    const std::pair<const char*, std::vector<std::string> compare::Choices::*> lists[] = {
        {"tabelas", &compare::Choices::tabelas},
        {"ignorar-tabelas", &compare::Choices::ignorarTabelas},
        {"ignorar-colunas", &compare::Choices::ignorarColunas}};
    // The flags: each one's place, whether the command line set it, and the files' last word.
    struct Flag {
        const char* name;
        bool* value;
        bool given;
        std::optional<bool> fromFiles;
    };
    // The third member copies each flag before any file setting is applied.
    Flag flags[] = {{"binarios", &choices.binarios, choices.binarios, std::nullopt},
                    {"explicar", &arguments.explicar, arguments.explicar, std::nullopt},
                    {"comprimir", &arguments.comprimir, arguments.comprimir, std::nullopt}};
    for (const auto& setting : settings) {
        const std::string label = "[conferencia] " + setting.name;
        Flag* flag = nullptr;
        for (Flag& one : flags) {
            if (setting.name == one.name) flag = &one;
        }
        if (flag) {
            // A bare name counts as "1", so the error branch below is reached only when there is a
            // value to quote.
            const std::string value = setting.value ? db::lowered(*setting.value) : "1";
            if (value == "1" || value == "on" || value == "true") {
                flag->fromFiles = true;
            } else if (value == "0" || value == "off" || value == "false") {
                flag->fromFiles = false;
            } else {
                return label + " \"" + *setting.value + "\": use " + setting.name + ", " + setting.name + "=1 ou " +
                       setting.name + "=0";
            }
            continue;
        }
        for (const auto& [name, member] : lists) {
            // The test looks at the copy, not at choices, which parseList fills: otherwise the
            // first file setting would block later ones of the same name. Names matching neither a
            // flag nor a list pass without an error.
            if (setting.name != name || !(given.*member).empty()) continue;
            std::string error;
            if (!setting.value || !parseList(label, *setting.value, member == &compare::Choices::ignorarColunas,
                                             choices.*member, error)) {
                return setting.value ? error : "falta o valor de " + label;
            }
            taken.insert(name);
        }
    }
    // Flags are written only after all settings were read: binarios=1 followed by binarios=0 ends
    // as false, unless the command line had set it.
    for (const Flag& flag : flags) {
        if (flag.fromFiles && !flag.given) *flag.value = *flag.fromFiles;
    }
    return {};
}

} // namespace cli
