#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "compare/Progress.h"

namespace db { class Connection; }

namespace compare {

using ScriptLines = std::vector<std::string>;

// The whole "Registro Faltandos" run: pass A->B written to "ExecutarDestino.sql", pass
// B->A written to "ExecutarOrigem.sql", both in directory. Throws db::Error whose message
// starts "Erro em GerarRegistros." on any failure; a file already written stays written.
void GerarRegistros(db::Connection& bancoA, db::Connection& bancoB, Progress& progress,
                    const std::filesystem::path& directory = ".");

} // namespace compare
