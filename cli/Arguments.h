#pragma once

// The command line of a scheduled check: which two databases, and where the scripts go.
// Parsing is a pure function of the arguments and the login name, so that every accepted
// and refused form can be tested without starting the program.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "compare/Choices.h"

namespace cli {

// One side of the comparison, as written [USUARIO@]HOST[:PORTA]/BANCO.
struct Endpoint {
    std::string user;
    std::string host; // an IPv6 address without its brackets
    int port = 3306;
    std::string database;

    bool operator==(const Endpoint&) const = default;
};

enum class Action { Compare, Help, Version };

struct Arguments {
    Action action = Action::Compare;
    Endpoint origem;
    Endpoint destino;
    std::string saida = ".";
    // Also the changed rows, as UPDATE scripts.
    bool alterados = false;
    // --tabelas, --ignorar-tabelas, --ignorar-colunas, --binarios.
    compare::Choices choices;
    // How each table was read, on standard error.
    bool explicar = false;
    // The protocol's compression on both connections.
    bool comprimir = false;

    bool operator==(const Arguments&) const = default;
};

// Either the arguments or the reason they were refused (a usage error).
struct Parsed {
    Arguments arguments;
    std::string error;

    bool operator==(const Parsed&) const = default;
};

// Whether these arguments (the program's name left out) ask for the command line at all.
// Anything else, Qt's own options such as "-platform offscreen" included, opens the window.
bool wantsCommandLine(const std::vector<std::string>& arguments);

// Parses the arguments (the program's name left out). loginName is the user for an
// endpoint that names none. Never guesses: anything malformed is an error.
Parsed parseArguments(const std::vector<std::string>& arguments, const std::string& loginName);

// Parses one endpoint; on failure returns false with the reason in error.
bool parseEndpoint(std::string_view text, const std::string& loginName, Endpoint& endpoint, std::string& error);

// The items of a comma-separated LISTA, blanks around each taken away; false with the
// reason in error where an item is empty, or (columns) not of the form tabela.coluna.
bool parseList(std::string_view option, std::string_view text, bool columns, std::vector<std::string>& items,
               std::string& error);

// The first table or column choice that names nothing in either database, as the usage
// error that tells it; empty where each names something. tables and columns hold both
// databases' (columns as "tabela.coluna" pairs). A list named in fromOptionFiles
// ("tabelas") is told as the option files' setting, the others as the command line's.
std::string unmatchedChoice(const compare::Choices& choices, const std::vector<std::string>& tables,
                            const std::vector<std::pair<std::string, std::string>>& columns,
                            const std::set<std::string>& fromOptionFiles = {});

// The text --help prints, ending in a newline.
const std::string& usageText();

} // namespace cli
