#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "compare/Choices.h"
#include "compare/Progress.h"

namespace db { class Connection; }

namespace compare {

using ScriptLines = std::vector<std::string>;

// How rows are looked up on the target. PerRow sends one lookup per source row and is the
// reference; Batched reads the target's keys once per table and asks the server only about
// rows whose keys it cannot settle by their bytes, many per statement. Both give the same
// scripts.
enum class CheckMode { PerRow, Batched };

// What the changed rows (Changes.h) left alone in a table, and why, in the words the
// command line prints: "sem chave", "coluna X só na origem", "chave repetida no destino".
struct LeftOut {
    std::string table;
    std::string why;
    bool operator==(const LeftOut&) const = default;
};

// What a run that also writes the changed rows tells its caller: the UPDATEs each compared
// table got in "AlteradosDestino.sql" (B given A's values) and "AlteradosOrigem.sql" (A
// given B's), each in its file's order, and what was left alone.
struct Alterados {
    std::vector<std::pair<std::string, std::uint64_t>> destino;
    std::vector<std::pair<std::string, std::uint64_t>> origem;
    std::vector<LeftOut> leftOut;
};

// The whole "Registro Faltandos" run: pass A->B written to "ExecutarDestino.sql", pass
// B->A written to "ExecutarOrigem.sql", both in directory. Throws db::Error whose message
// starts "Erro em GerarRegistros." on any failure; a file already written stays written.
// With alterados, then the changed rows both ways, in the same snapshots, written to
// "AlteradosDestino.sql" and "AlteradosOrigem.sql" (both or neither) and told in alterados.
// choices leave tables and the changed rows' columns out, and let binary values through.
void GerarRegistros(db::Connection& bancoA, db::Connection& bancoB, Progress& progress,
                    const std::filesystem::path& directory = ".", CheckMode mode = CheckMode::Batched,
                    Alterados* alterados = nullptr, const Choices& choices = {});

} // namespace compare
