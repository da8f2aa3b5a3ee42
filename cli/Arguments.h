#pragma once

// The command line of a scheduled check: which two databases, and where the scripts go.
// Parsing is a pure function of the arguments and the login name, so that every accepted
// and refused form can be tested without starting the program.

#include <string>
#include <string_view>
#include <vector>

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

// The text --help prints, ending in a newline.
const std::string& usageText();

} // namespace cli
