#pragma once

#include <stdexcept>
#include <string>

namespace db {

// Every failure of the database layer and of the comparison is an Error carrying the
// message the user finally reads; callers add context with wrapError().
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Returns "Erro em <step>." + CR + inner: the one way a step prefixes what it caught,
// so the chain the user sees reads outermost first.
std::string wrapError(const std::string& step, const std::string& inner);

} // namespace db
