#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "compare/Progress.h"

namespace db { class Connection; }

namespace compare {

using ScriptLines = std::vector<std::string>;

// How rows are looked up on the target. PerRow sends one lookup per source row and is the
// reference; Batched reads the target's keys once per table and asks the server only about
// rows whose keys it cannot settle by their bytes, many per statement. Both give the same
// scripts.
enum class CheckMode { PerRow, Batched };

// The whole "Registro Faltandos" run: pass A->B written to "ExecutarDestino.sql", pass
// B->A written to "ExecutarOrigem.sql", both in directory. Throws db::Error whose message
// starts "Erro em GerarRegistros." on any failure; a file already written stays written.
void GerarRegistros(db::Connection& bancoA, db::Connection& bancoB, Progress& progress,
                    const std::filesystem::path& directory = ".", CheckMode mode = CheckMode::Batched);

} // namespace compare
