#include "compare/Comparison.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

#include "compare/Changes.h"
#include "compare/Files.h"
#include "compare/Scan.h"
#include "db/Connection.h"
#include "db/Error.h"

namespace compare {

namespace {

std::string systemReason(int error) { return std::strerror(error); }

// Writes lines, each followed by CR LF, to a temporary file beside path and renames it into
// place, so a failure never leaves a half-written script where the user expects one.
void writeScript(const std::filesystem::path& path, const ScriptLines& lines) {
    std::filesystem::path temporary = path;
    temporary += ".tmp" + std::to_string(processNumber());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw db::Error("Não foi possível criar o arquivo \"" + path.string() + "\": " + systemReason(errno));
        }
        for (const auto& line : lines) {
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
            out.write("\r\n", 2);
        }
        out.flush();
        if (!out) {
            const int error = errno;
            out.close();
            std::filesystem::remove(temporary);
            throw db::Error("Não foi possível gravar o arquivo \"" + path.string() + "\": " + systemReason(error));
        }
    }
    if (!replaceFile(temporary, path)) {
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw db::Error("Não foi possível gravar o arquivo \"" + path.string() + "\": " + systemReason(error));
    }
}

// Auto-commit is off, so the run's first read on a connection opens a transaction. Left
// open, its snapshot would hide from the next run every change made meanwhile (a script
// applied in between), and its metadata locks would block other sessions' ALTER and DROP
// on every table read. Ending it after each run changes nothing: this tool never writes.
// Both servers are told at once. A connection that cannot take a ROLLBACK holds no
// transaction worth ending.
void endReadTransactions(db::Connection& a, db::Connection& b) noexcept {
    try {
        db::executeTogether({&a, &b}, "ROLLBACK");
    } catch (const std::exception&) {
    }
}

} // namespace

void GerarRegistros(db::Connection& bancoA, db::Connection& bancoB, Progress& progress,
                    const std::filesystem::path& directory, CheckMode mode, Alterados* alterados,
                    const Choices& choices) {
    struct EndReads {
        db::Connection& a;
        db::Connection& b;
        ~EndReads() { endReadTransactions(a, b); }
    } endReads{bancoA, bancoB};
    try {
        ScanState state(progress);
        state.changesWanted = alterados != nullptr;
        state.mode = mode;
        state.choices = choices;
        writeScript(directory / "ExecutarDestino.sql", RegistroFaltando(state, bancoA, bancoA, bancoB));
        writeScript(directory / "ExecutarOrigem.sql", RegistroFaltando(state, bancoA, bancoB, bancoA));
        if (alterados) {
            ChangedPass destino = RegistroAlterado(state, bancoA, bancoA, bancoB);
            ChangedPass origem = RegistroAlterado(state, bancoA, bancoB, bancoA);
            writeScript(directory / "AlteradosDestino.sql", destino.lines);
            try {
                writeScript(directory / "AlteradosOrigem.sql", origem.lines);
            } catch (const std::exception&) {
                // Both or neither: one direction alone invites applying it as if it were all.
                std::error_code ignored;
                std::filesystem::remove(directory / "AlteradosDestino.sql", ignored);
                throw;
            }
            alterados->destino = std::move(destino.counts);
            alterados->origem = std::move(origem.counts);
            // A key repeated on one side shows in both passes; it is told once.
            alterados->leftOut = std::move(destino.leftOut);
            for (auto& note : origem.leftOut) {
                if (std::find(alterados->leftOut.begin(), alterados->leftOut.end(), note) == alterados->leftOut.end()) {
                    alterados->leftOut.push_back(std::move(note));
                }
            }
        }
    } catch (const std::exception& error) {
        throw db::Error(db::wrapError("GerarRegistros", error.what()));
    }
}

} // namespace compare
