#pragma once

// The command line's own settings in the MySQL option files' [conferencia] group, so that a
// scheduled check keeps its choices in one file beside its TLS and password settings. The
// client library reads the same group for the connections and passes over what it does
// not know; these settings are read here, from the files it reads, in its order.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Arguments.h"

namespace cli {

struct OptionSetting {
    std::string name;                 // '_' written '-', as the client library takes it
    std::optional<std::string> value; // none for a bare name ("binarios")
    bool operator==(const OptionSetting&) const = default;
};

// The settings of group in file (and in the files it includes), in order; none where the
// file cannot be read.
std::vector<OptionSetting> readOptionFile(const std::filesystem::path& file, std::string_view group);

// The settings of group in every option file the client library reads: /etc/my.cnf,
// /etc/mysql/my.cnf, my.cnf in $MARIADB_HOME (else $MYSQL_HOME), ~/.my.cnf; a later one
// overrides an earlier one.
std::vector<OptionSetting> readOptionGroup(std::string_view group);

// Takes the choices the settings hold (tabelas, ignorar-tabelas, ignorar-colunas,
// binarios, explicar, comprimir) into arguments wherever the command line gave none: the command line wins.
// taken gets the names of the lists taken from the files. Returns the usage error of a
// setting that cannot be read, or an empty text.
std::string takeOptionFileChoices(Arguments& arguments, const std::vector<OptionSetting>& settings,
                                  std::set<std::string>& taken);

} // namespace cli
