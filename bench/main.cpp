// Times the whole comparison (both passes, both scripts) on a pair of generated shop
// databases, per check mode, against the floor of reading every row once.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "compare/HugePages.h"
#include "bench/Measure.h"
#include "bench/Options.h"
#include "bench/Session.h"
#include "compare/Comparison.h"
#include "compare/Progress.h"
#include "db/Connection.h"

namespace {

using namespace bench;

struct Mode {
    const char* name;
    compare::CheckMode mode;
};

void printHeader() {
    std::printf("%-8s %-4s %9s %11s %11s %11s %10s %11s %11s %7s  %s\n", "mode", "run", "wall s", "rows/s",
                "stmts A", "stmts B", "peak RSS", "Destino", "Origem", "floor", "scripts");
}

// Times every run of one mode; returns false when a run failed or wrote the wrong scripts.
bool measureMode(Session& session, const Mode& mode, int runs, std::vector<std::string>& summary) {
    const Dataset& dataset = session.dataset();
    const double sourceRows = 2.0 * static_cast<double>(dataset.rowsPerSide);
    const std::uint64_t expected = dataset.missingPerSide();
    std::vector<double> times, peaks;
    RunResult last;
    ScriptFile destino, origem;
    bool ok = true;
    for (int run = 1; run <= runs; ++run) {
        const auto directory = session.runDirectory(std::string(mode.name) + "-" + std::to_string(run));
        RunResult result = runInChild([&](RunResult& out) {
            db::Connection bancoA, bancoB;
            session.configure(bancoA, bancoB);
            compare::Progress quiet;
            const auto start = std::chrono::steady_clock::now();
            compare::GerarRegistros(bancoA, bancoB, quiet, directory, mode.mode);
            out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Fresh connections: their counts are this run's statements.
            out.statementsA = bancoA.statementCount();
            out.statementsB = bancoB.statementCount();
        });
        if (result.error[0] != '\0') {
            std::printf("%-8s #%-3d failed: %s\n", mode.name, run, result.error);
            ok = false;
            continue;
        }
        destino = readScript(directory / "ExecutarDestino.sql");
        origem = readScript(directory / "ExecutarOrigem.sql");
        const bool right = destino.inserts == expected && origem.inserts == expected;
        ok = ok && right;
        const std::string check = right ? "ok" : "WRONG: " + grouped(destino.inserts) + " and " +
                                                     grouped(origem.inserts) + " inserts, expected " +
                                                     grouped(expected) + " each";
        std::printf("%-8s #%-3d %9.3f %11s %11s %11s %10s %11s %11s %7s  %s\n", mode.name, run, result.seconds,
                    grouped(static_cast<std::uint64_t>(sourceRows / result.seconds)).c_str(),
                    grouped(result.statementsA).c_str(), grouped(result.statementsB).c_str(),
                    mib(result.peakKiB * 1024.0).c_str(), mib(static_cast<double>(destino.bytes)).c_str(),
                    mib(static_cast<double>(origem.bytes)).c_str(), session.ofFloor(result.seconds).c_str(),
                    check.c_str());
        std::fflush(stdout);
        times.push_back(result.seconds);
        peaks.push_back(static_cast<double>(result.peakKiB));
        last = result;
        // The first run's scripts stay for the comparison between modes.
        if (run > 1) std::filesystem::remove_all(directory);
    }
    if (times.empty()) return false;
    const double wall = median(times);
    char line[512];
    std::snprintf(line, sizeof line, "%-8s %-4s %9.3f %11s %11s %11s %10s %11s %11s %7s", mode.name, "med", wall,
                  grouped(static_cast<std::uint64_t>(sourceRows / wall)).c_str(), grouped(last.statementsA).c_str(),
                  grouped(last.statementsB).c_str(), mib(median(peaks) * 1024.0).c_str(),
                  mib(static_cast<double>(destino.bytes)).c_str(), mib(static_cast<double>(origem.bytes)).c_str(),
                  session.ofFloor(wall).c_str());
    std::printf("%s\n", line);
    std::printf("%-8s RSS at fork (in every peak above): %s\n", mode.name, mib(last.baselineKiB * 1024.0).c_str());
    summary.push_back(line);
    return ok;
}

int run(const Options& options) {
    Session session(options, std::cout);
    if (options.buildOnly) return 0;
    std::cout << "Each run: a forked child connects both databases, runs GerarRegistros (both passes, both"
                 " scripts) with a no-op progress, and reports; peak RSS is the child's VmHWM.\n";
    session.measureFloor(options.runs);

    std::vector<Mode> modes;
    if (options.modes != Modes::Batched) modes.push_back({"perrow", compare::CheckMode::PerRow});
    if (options.modes != Modes::PerRow) modes.push_back({"batched", compare::CheckMode::Batched});
    printHeader();
    std::vector<std::string> summary;
    bool ok = true;
    for (const auto& mode : modes) ok = measureMode(session, mode, options.runs, summary) && ok;

    std::cout << "\nMedians (" << options.runs << " runs; rows/s = source rows of both passes / wall time; "
              << "floor = wall / floor median):\n";
    printHeader();
    for (const auto& line : summary) std::cout << line << "\n";
    if (modes.size() == 2) {
        bool same = true;
        for (const char* file : {"ExecutarDestino.sql", "ExecutarOrigem.sql"}) {
            same = same && sameContents(session.scratch() / "perrow-1" / file, session.scratch() / "batched-1" / file);
        }
        std::cout << "Scripts of perrow and batched: " << (same ? "identical" : "DIFFERENT") << "\n";
        ok = ok && same;
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    compare::runWithHugePageHeap(argv);
    return bench::runProgram(argc, argv, " [--mode perrow|batched|both]",
                             "  --mode M        check mode(s) to time (default both)\n", run);
}
