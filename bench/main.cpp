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

// Times compare::GerarRegistros in forked children and checks the scripts it writes against the
// row counts the dataset was generated with. run opens a Session, measures the floor, then calls
// measureMode for each chosen mode, which prints its runs and appends its medians to two shared
// lists. After the last mode, run prints those lists and, when both modes ran, compares the
// scripts their first runs left in the scratch directory. A failed run, a wrong count or a
// difference between the modes makes the exit status 1.
struct Mode {
    const char* name;
    compare::CheckMode mode;
};

// Printed above the live rows and again above the summary. The widths must match the two row
// formats in measureMode, or the columns drift apart.
void printHeader() {
    std::printf("%-8s %-4s %9s %11s %11s %11s %10s %11s %11s %7s  %s\n", "mode", "run", "wall s", "rows/s",
                "stmts A", "stmts B", "peak RSS", "Destino", "Origem", "floor", "scripts");
}

// The median of one figure over a mode's runs.
std::uint64_t medianOf(const std::vector<LinkUse>& uses, std::uint64_t (*figure)(const LinkUse&)) {
    std::vector<double> values;
    for (const auto& use : uses) values.push_back(static_cast<double>(figure(use)));
    // Adding 0.5 before the cast rounds to the nearest count: a median of 10.5 becomes 11, where
    // the cast alone would cut it to 10.
    return static_cast<std::uint64_t>(median(values) + 0.5);
}

// Times every run of one mode; returns false when a run failed or wrote the wrong scripts.
// Adds the mode's median line, and with relays its link line, to summary; and a line of
// name=value pairs to machine, for scripts that compare two builds.
bool measureMode(Session& session, const Mode& mode, int runs, bool alterados, std::vector<std::string>& summary,
                 std::vector<std::string>& machine) {
    const Dataset& dataset = session.dataset();
    // Both sides' rows count as source rows. With 500,000 rows per side and a wall time of 2 s,
    // the rate shown is 500,000 rows/s.
    const double sourceRows = 2.0 * static_cast<double>(dataset.rowsPerSide);
    // ExecutarDestino.sql inserts A's rows that B lacks; ExecutarOrigem.sql B's.
    const std::uint64_t expectedDestino = dataset.onlyInA(), expectedOrigem = dataset.onlyInB();
    std::vector<double> times, peaks;
    std::vector<LinkUse> uses;
    // These keep the values of the latest run that did not fail. The median line takes its
    // statement counts and script sizes from them, not from a median.
    RunResult last;
    ScriptFile destino, origem;
    bool ok = true;
    for (int run = 1; run <= runs; ++run) {
        const auto directory = session.runDirectory(std::string(mode.name) + "-" + std::to_string(run));
        // The relays' counters run on across runs, so each run's use is the difference between a
        // reading before the fork and one after the child's connections have ended.
        const LinkUse before = session.linkUse();
        RunResult result = runInChild([&](RunResult& out) {
            // The connections are created inside the child, so no client connection for the run is
            // shared with the parent across the fork.
            db::Connection bancoA, bancoB;
            session.configure(bancoA, bancoB);
            compare::Progress quiet;
            // The clock starts after both connections are configured and stops as soon as
            // GerarRegistros returns.
            const auto start = std::chrono::steady_clock::now();
            compare::Alterados changes;
            compare::GerarRegistros(bancoA, bancoB, quiet, directory, mode.mode, alterados ? &changes : nullptr);
            out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Fresh connections: their counts are this run's statements.
            out.statementsA = bancoA.statementCount();
            out.statementsB = bancoB.statementCount();
        });
        // The relays run in this process and saw the child's connections from first to last byte.
        const LinkUse used = session.linkUse() - before;
        // A failed run adds no samples, and the remaining runs still go ahead; the medians then
        // cover only the runs that finished.
        if (result.error[0] != '\0') {
            std::printf("%-8s #%-3d failed: %s\n", mode.name, run, result.error);
            ok = false;
            continue;
        }
        destino = readScript(directory / "ExecutarDestino.sql");
        origem = readScript(directory / "ExecutarOrigem.sql");
        // This compares numbers of INSERTs, not their contents; the contents are compared only
        // between modes, in run().
        bool right = destino.inserts == expectedDestino && origem.inserts == expectedOrigem;
        std::string check = right ? "ok" : "WRONG: " + grouped(destino.inserts) + " and " + grouped(origem.inserts) +
                                               " inserts, expected " + grouped(expectedDestino) + " and " +
                                               grouped(expectedOrigem);
        if (alterados) {
            const ScriptFile changedB = readScript(directory / "AlteradosDestino.sql");
            const ScriptFile changedA = readScript(directory / "AlteradosOrigem.sql");
            // A changed row is expected once in each direction, so both update scripts must hold
            // the same number of updates.
            const std::uint64_t expected = dataset.changed();
            if (changedB.updates != expected || changedA.updates != expected) {
                right = false;
                check = "WRONG: " + grouped(changedB.updates) + " and " + grouped(changedA.updates) +
                        " updates, expected " + grouped(expected) + " each";
            }
        }
        // Once false, ok stays false. A run with wrong scripts still adds its time to the medians,
        // unlike a failed one.
        ok = ok && right;
        std::printf("%-8s #%-3d %9.3f %11s %11s %11s %10s %11s %11s %7s  %s\n", mode.name, run, result.seconds,
                    grouped(static_cast<std::uint64_t>(sourceRows / result.seconds)).c_str(),
                    grouped(result.statementsA).c_str(), grouped(result.statementsB).c_str(),
                    mib(result.peakKiB * 1024.0).c_str(), mib(static_cast<double>(destino.bytes)).c_str(),
                    mib(static_cast<double>(origem.bytes)).c_str(), session.ofFloor(result.seconds).c_str(),
                    check.c_str());
        if (session.relayed()) std::printf("%-8s link %s\n", "", session.linkReport(used, result.seconds).c_str());
        std::fflush(stdout);
        times.push_back(result.seconds);
        peaks.push_back(static_cast<double>(result.peakKiB));
        uses.push_back(used);
        last = result;
        // The first run's scripts stay for the comparison between modes.
        if (run > 1) std::filesystem::remove_all(directory);
    }
    // With no finished run there is nothing to take a median of, so the mode gets no summary and
    // no machine line.
    if (times.empty()) return false;
    const double wall = median(times);
    char line[512];
    // snprintf cuts the text at the buffer's size and still terminates it. The same line is shown
    // now and repeated in the closing summary.
    std::snprintf(line, sizeof line, "%-8s %-4s %9.3f %11s %11s %11s %10s %11s %11s %7s", mode.name, "med", wall,
                  grouped(static_cast<std::uint64_t>(sourceRows / wall)).c_str(), grouped(last.statementsA).c_str(),
                  grouped(last.statementsB).c_str(), mib(median(peaks) * 1024.0).c_str(),
                  mib(static_cast<double>(destino.bytes)).c_str(), mib(static_cast<double>(origem.bytes)).c_str(),
                  session.ofFloor(wall).c_str());
    std::printf("%s\n", line);
    summary.push_back(line);
    // Each count gets its own median, so the combination may not match any single run: bytes may
    // come from one run and round trips from another. The values are positional and must follow
    // the field order of LinkUse and RelayCounts.
    const LinkUse middle{
        {medianOf(uses, [](const LinkUse& u) { return u.a.toServer; }),
         medianOf(uses, [](const LinkUse& u) { return u.a.toClient; }),
         medianOf(uses, [](const LinkUse& u) { return u.a.roundTrips; })},
        {medianOf(uses, [](const LinkUse& u) { return u.b.toServer; }),
         medianOf(uses, [](const LinkUse& u) { return u.b.toClient; }),
         medianOf(uses, [](const LinkUse& u) { return u.b.roundTrips; })}};
    if (session.relayed()) {
        const std::string link = std::string(8, ' ') + " link " + session.linkReport(middle, wall);
        std::printf("%s\n", link.c_str());
        summary.push_back(link);
    }
    std::printf("%-8s RSS at fork (in every peak above): %s\n", mode.name, mib(last.baselineKiB * 1024.0).c_str());

    // Numbers go out without digit grouping and in fixed units, so that scripts can parse them;
    // renaming a key breaks such readers.
    std::string pairs = "mode=" + std::string(mode.name) + " runs=" + std::to_string(times.size()) +
                        " wall_s=" + fixed(wall, 4) + " peak_kib=" + fixed(median(peaks), 0) +
                        " stmts_a=" + std::to_string(last.statementsA) + " stmts_b=" + std::to_string(last.statementsB) +
                        " floor_s=" + fixed(session.floorSeconds(), 4);
    // The reference exists only with relays, so a direct run's line ends at floor_s. ref_s needs a
    // bandwidth cap as well.
    if (const auto& reference = session.reference()) {
        const auto pair = [&](const char* name, std::uint64_t value) {
            pairs += std::string(" ") + name + "=" + std::to_string(value);
        };
        pair("from_a", middle.a.toClient);
        pair("from_b", middle.b.toClient);
        pair("to_a", middle.a.toServer);
        pair("to_b", middle.b.toServer);
        pair("trips_a", middle.a.roundTrips);
        pair("trips_b", middle.b.roundTrips);
        pair("ref_a", reference->a.reference());
        pair("ref_b", reference->b.reference());
        if (session.referenceSeconds() > 0) pairs += " ref_s=" + fixed(session.referenceSeconds(), 4);
    }
    machine.push_back(pairs);
    return ok;
}

int run(const Options& options) {
    // The constructor already builds the data, which is why --build-only can return right after
    // it.
    Session session(options, std::cout);
    if (options.buildOnly) return 0;
    std::cout << "Each run: a forked child connects both databases, runs GerarRegistros (both passes, both"
                 " scripts) with a no-op progress, and reports; peak RSS is the child's VmHWM.\n";
    // Has to precede the modes: their rows and the floor_s value use the median stored here.
    session.measureFloor(options.runs);

    std::vector<Mode> modes;
    // Each test excludes only the opposite single mode, so the default of both passes the two
    // tests and perrow runs first.
    if (options.modes != Modes::Batched) modes.push_back({"perrow", compare::CheckMode::PerRow});
    if (options.modes != Modes::PerRow) modes.push_back({"batched", compare::CheckMode::Batched});
    printHeader();
    std::vector<std::string> summary, machine;
    bool ok = true;
    // measureMode stands left of && so that it still runs after an earlier mode has failed; the
    // other way round, short-circuiting would skip it.
    for (const auto& mode : modes) ok = measureMode(session, mode, options.runs, options.alterados, summary, machine) && ok;

    std::cout << "\nMedians (" << options.runs << " runs; rows/s = source rows of both passes / wall time; "
              << "floor = wall / floor median):\n";
    printHeader();
    for (const auto& line : summary) std::cout << line << "\n";
    if (modes.size() == 2) {
        bool same = true;
        std::vector<const char*> files{"ExecutarDestino.sql", "ExecutarOrigem.sql"};
        if (options.alterados) files.insert(files.end(), {"AlteradosDestino.sql", "AlteradosOrigem.sql"});
        for (const char* file : files) {
            // The directory names are the mode's name plus "-1", as measureMode builds them, so
            // renaming a mode means changing these paths too.
            same = same && sameContents(session.scratch() / "perrow-1" / file, session.scratch() / "batched-1" / file);
        }
        std::cout << "Scripts of perrow and batched: " << (same ? "identical" : "DIFFERENT") << "\n";
        ok = ok && same;
    }
    // The same medians as name=value pairs (bytes, KiB, seconds), one line per mode.
    for (const auto& line : machine) std::cout << "summary " << line << "\n";
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    compare::runWithHugePageHeap(argv);
    return bench::runProgram(argc, argv, " [--mode perrow|batched|both]",
                             "  --mode M        check mode(s) to time (default both)\n", run);
}
