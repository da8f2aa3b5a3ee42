/*
 * Builds the pair of test databases, optionally puts a relay in front of the server for each side,
 * and turns raw timings and byte counts into printed ratios. A Session's constructor does the
 * setup in order: plan, databases, relays, reference, scratch directory. After it, configure
 * points a pair of connections at whichever addresses setup chose, linkUse reads the relays'
 * running totals, and linkReport and ofFloor set a run against the reference and the floor.
 * ofFloor has a ratio to give only once measureFloor has stored its median. runProgram wraps the
 * whole in option parsing and exit codes for a program that supplies its own body.
 */
#include "bench/Session.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "bench/Client.h"
#include "bench/Measure.h"
#include "db/Connection.h"
#include "db/Query.h"

namespace bench {

namespace {

// Port 0 means the server is reached through its Unix socket, so the socket path is shown instead
// of host and port.
std::string describe(const ServerAddress& server) {
    return server.port != 0 ? server.host + ":" + std::to_string(server.port) : server.socket;
}

// The largest source table of one direction (by what buffering it costs) with its keys.
const TableRead& largest(const std::vector<TableRead>& tables) {
    // The list must hold at least one table, since its first entry is the starting candidate. The
    // result refers into the list and lives no longer than it does.
    const TableRead* best = &tables.front();
    for (const auto& table : tables) {
        // Strictly greater, so of several tables with equal size the earliest wins.
        if (table.source.buffered() > best->source.buffered()) best = &table;
    }
    return *best;
}

// The mean time of one trivial statement, answer included: what each lookup costs at least.
double roundTripMs(const ServerAddress& server) {
    Client client(server);
    // One statement goes ahead of the clock, so connecting and the first use of the connection are
    // not part of the mean.
    client.execute("DO 1");
    constexpr int count = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) client.execute("DO 1");
    // Total over count: 50 statements taking 100 ms together give 2 ms each.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / count;
}

} // namespace

// A table count takes precedence over the daily plan, and that one over the five-table default.
// For many tables, -1 stands for a share that was not asked for, which keeps it distinct from an
// explicit 0.
Dataset plannedDataset(const Options& options) {
    // Unless a share is asked for, one row per table only in A and one only in B.
    Dataset dataset = options.tables != 0
                          ? planManyTables(options.tables, options.rowsPerTable,
                                           options.missingGiven ? options.missingPercent : -1, options.differ,
                                           options.keysOtherwise)
                      : options.daily ? planDailyDataset(options.rows, options.changed, options.scattered)
                                      : planDataset(options.rows, options.missingPercent);
    if (options.engine != "InnoDB") {
        // Another engine's pair is another plan: named apart, so --keep never takes one for the other.
        dataset.engine = options.engine;
        // Both names get the same suffix: an engine given as MyISAM adds "_myisam" to each.
        for (std::string* name : {&dataset.databaseA, &dataset.databaseB}) *name += "_" + db::lowered(options.engine);
    }
    return dataset;
}

// Relay counts only grow, so what one run used is the difference of two snapshots. The counts are
// unsigned: with the operands swapped the result would wrap to a huge number instead of going
// negative.
LinkUse operator-(const LinkUse& later, const LinkUse& earlier) {
    const auto minus = [](const RelayCounts& x, const RelayCounts& y) {
        return RelayCounts{x.toServer - y.toServer, x.toClient - y.toClient, x.roundTrips - y.roundTrips};
    };
    return LinkUse{minus(later.a, earlier.a), minus(later.b, earlier.b)};
}

// Steps depend on each other: the databases must exist before the reference can be read from them,
// and the reference time can be printed only after reference_ is set.
Session::Session(const Options& options, std::ostream& out) : options_(options), out_(out) {
    dataset_ = plannedDataset(options);
    {
        Client admin(options.server);
        prepareDataset(admin, dataset_, options.keep, out_);
    }
    out_ << "Server " << describe(options.server) << "; databases " << dataset_.databaseA << " (A) and "
         << dataset_.databaseB << " (B), " << dataset_.describe() << ", " << grouped(dataset_.rowsPerSide)
         << " rows per side:\n";
    if (dataset_.manyTables) {
        std::uint64_t shapes[3] = {};
        // Shapes are counted by position modulo 3, which has to match the order in which the plan
        // deals out key types. With 7 tables the counts are 3, 2 and 2.
        for (std::size_t i = 0; i < dataset_.tables.size(); ++i) ++shapes[i % 3];
        std::uint64_t differing = 0, oneSided = 0;
        for (const auto& table : dataset_.tables) {
            if (table.missing == 0) continue;
            ++differing;
            // The summary prints a single figure, that of the last differing table, so it speaks
            // for all of them only while the plan gives each the same number of one-sided rows. It
            // stays 0 when no table differs.
            oneSided = table.missing;
        }
        out_ << "  " << shapes[0] << " with an int key (t0001_ids, ...), " << shapes[1]
             << " with a two-int key (..._pares), " << shapes[2] << " with a text key (..._codigos); "
             << grouped(dataset_.tables.front().rows) << " rows each; " << grouped(differing)
             << " of them with " << grouped(oneSided) << " only in A and " << grouped(oneSided) << " only in B\n";
    } else {
        for (const auto& table : dataset_.tables) {
            out_ << "  " << table.name << ": " << grouped(table.rows) << " rows, " << grouped(table.missing)
                 << " only in A and " << grouped(table.missing) << " only in B";
            if (table.appendedA + table.appendedB != 0) {
                out_ << "; appended after the last row: " << grouped(table.appendedA) << " in A, "
                     << grouped(table.appendedB) << " in B";
            }
            out_ << "\n";
        }
    }
    // Both sides start out on the server itself; the relay addresses replace this only when relays
    // are made.
    toolAddressA_ = toolAddressB_ = options.server;
    // A build-only session ends here with no relays, no reference and an empty scratch_, which
    // leaves the destructor nothing to remove.
    if (options.buildOnly) return;
    // The qualification is needed: inside the class the plain name finds the member function
    // without parameters, which hides this one.
    if (bench::relayed(options)) {
        const std::uint64_t rate = bytesPerSecond(options);
        const std::chrono::milliseconds delay(options.latencyMs);
        // Two relays lead to the one server so that each side has its own rate cap and its own
        // counters, as two separate servers would.
        relayA_ = std::make_unique<LatencyRelay>(options.server, delay, rate);
        relayB_ = std::make_unique<LatencyRelay>(options.server, delay, rate);
        toolAddressA_ = relayA_->address();
        toolAddressB_ = relayB_->address();
        // Printing this line measures a round trip through A's relay, so that relay's counters are
        // already above zero before any run. Use therefore has to be taken as a difference of
        // snapshots.
        out_ << "Relays 127.0.0.1:" << toolAddressA_.port << " for A and 127.0.0.1:" << toolAddressB_.port
             << " for B -> " << describe(options.server) << ": " << options.latencyMs << " ms on every request, "
             << (rate != 0 ? "answers capped at " + fixed(options.bandwidthMbit, 3) + " Mbit/s (" + grouped(rate) +
                                 " bytes/s) on each"
                           : std::string("answers uncapped"))
             << "; one statement's round trip: " << fixed(roundTripMs(toolAddressA_), 3) << " ms relayed, "
             << fixed(roundTripMs(options.server), 3) << " ms direct\n";

        const auto start = std::chrono::steady_clock::now();
        // This client goes to the server directly, so working out the reference is neither delayed
        // by the relays nor counted in them.
        Client admin(options.server);
        reference_ = computeReference(admin, dataset_);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out_ << "Reference bytes (every row's key once + the rows the other side lacks, whole; text protocol"
                " rows: 4 + per field its length byte(s) and text, NULL 1), worked out on the server in "
             << fixed(took, 1) << " s:\n";
        for (const auto* side : {&reference_->a, &reference_->b}) {
            out_ << "  from " << (side == &reference_->a ? "A" : "B") << ": keys of " << grouped(side->rows)
                 << " rows " << mib(static_cast<double>(side->keyBytes)) << " + " << grouped(side->missingRows)
                 << " rows the other side lacks " << mib(static_cast<double>(side->missingBytes)) << " = "
                 << mib(static_cast<double>(side->reference())) << " (" << grouped(side->reference())
                 << " bytes; all rows whole: " << mib(static_cast<double>(side->fullBytes)) << ")\n";
        }
        // The time is 0 when the rate is uncapped, and then there is nothing to print.
        if (referenceSeconds() > 0) {
            out_ << "  reference time: both at " << fixed(options.bandwidthMbit, 3)
                 << " Mbit/s, one after the other, no round trips counted: " << fixed(referenceSeconds(), 3)
                 << " s\n";
        }
    } else {
        out_ << "No relay: the tool connects to the server directly\n";
    }
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal. The directory is made last because a constructor that throws does not
    // run its destructor, and a directory made earlier would be left behind.
    char pattern[] = "/tmp/conferencia-bench.XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot create a scratch directory in /tmp");
    scratch_ = pattern;
}

Session::~Session() {
    std::error_code ignored;
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::filesystem::remove_all(scratch_, ignored);
}

void Session::configure(db::Connection& bancoA, db::Connection& bancoB) const {
    bench::configure(bancoA, toolAddressA_, dataset_.databaseA);
    bench::configure(bancoB, toolAddressB_, dataset_.databaseB);
}

// Connections made through the relays must be closed before this is called, or each side waits its
// full 10 seconds. A timeout is only reported; the counts are returned all the same. Without
// relays the result is all zeros.
LinkUse Session::linkUse() {
    if (!relayed()) return {};
    for (auto* relay : {relayA_.get(), relayB_.get()}) {
        if (!relay->waitUntilIdle(std::chrono::seconds(10))) {
            out_ << "(a connection through a relay stayed open; its last bytes may be missing)\n";
        }
    }
    return LinkUse{relayA_->counts(), relayB_->counts()};
}

double Session::referenceSeconds() const {
    const std::uint64_t rate = bytesPerSecond(options_);
    if (!reference_ || rate == 0) return 0;
    // The sides are added, not taken as parallel: 1,500,000 and 1,000,000 bytes at 1,250,000
    // bytes/s give 2 s. A return of 0 means there is no such time, and callers test for that
    // before dividing.
    return static_cast<double>(reference_->a.reference() + reference_->b.reference()) / static_cast<double>(rate);
}

std::string Session::linkReport(const LinkUse& used, double wallSeconds) const {
    if (!reference_) return "";
    const auto from = [](const char* side, std::uint64_t bytes, std::uint64_t reference) {
        return std::string("from ") + side + " " + mib(static_cast<double>(bytes)) + " (ref " +
               mib(static_cast<double>(reference)) + ", x" +
               fixed(reference > 0 ? static_cast<double>(bytes) / static_cast<double>(reference) : 0, 2) + ")";
    };
    std::string line = from("A", used.a.toClient, reference_->a.reference()) + "  " +
                       from("B", used.b.toClient, reference_->b.reference()) + "  to A " +
                       mib(static_cast<double>(used.a.toServer)) + "  to B " +
                       mib(static_cast<double>(used.b.toServer)) + "  round trips " + grouped(used.a.roundTrips) +
                       " + " + grouped(used.b.roundTrips);
    const double reference = referenceSeconds();
    // A run of 6 s against a reference time of 2 s prints "wall x3.00".
    if (reference > 0) line += "  ref time " + fixed(reference, 3) + " s, wall x" + fixed(wallSeconds / reference, 2);
    return line;
}

// At least one run is needed: the first fills the table sizes and link use reported below, and
// largest() cannot work on an empty list.
double Session::measureFloor(int runs) {
    std::vector<double> times;
    FloorRead first;
    LinkUse firstUse;
    for (int run = 1; run <= runs; ++run) {
        // Taking the snapshot also waits for earlier connections to end, so their last bytes are
        // not charged to this run.
        const LinkUse before = linkUse();
        FloorRead floor = readFloor(toolAddressA_, toolAddressB_, dataset_);
        out_ << "floor    #" << run << "  " << fixed(floor.seconds, 3) << " s\n";
        times.push_back(floor.seconds);
        if (run == 1) {
            // The read is moved from only after its seconds have been printed and stored.
            first = std::move(floor);
            firstUse = linkUse() - before;
        }
    }
    floorSeconds_ = median(times);
    // Each side is the source of one direction, hence twice the rows: 100,000 per side read in 0.5
    // s is 400,000 rows/s.
    const std::uint64_t sourceRows = 2 * dataset_.rowsPerSide;
    out_ << "floor    median " << fixed(floorSeconds_, 3) << " s, "
         << grouped(static_cast<std::uint64_t>(static_cast<double>(sourceRows) / floorSeconds_))
         << " rows/s: SELECT * of every source table and SELECT of the key columns of every target table,"
            " both directions, mysql_use_result\n";
    if (reference_) {
        // The floor reads each side's rows whole once and its keys once: by the reference's
        // formula that is fullBytes + keyBytes; what is left over is the protocol's own.
        for (const auto* side : {&reference_->a, &reference_->b}) {
            const bool a = side == &reference_->a;
            const RelayCounts& counts = a ? firstUse.a : firstUse.b;
            const std::uint64_t rows = side->fullBytes + side->keyBytes;
            out_ << "floor bytes from " << (a ? "A" : "B") << ": " << mib(static_cast<double>(counts.toClient))
                 << " (" << grouped(counts.toClient) << "; its rows by the reference formula " << grouped(rows)
                 << ", the other " << grouped(counts.toClient > rows ? counts.toClient - rows : 0)
                 << " column definitions, ends of results, handshake), to " << (a ? "A" : "B") << " "
                 << mib(static_cast<double>(counts.toServer)) << ", " << grouped(counts.roundTrips)
                 << " round trips\n";
        }
    }

    for (const auto* direction : {&first.aToB, &first.bToA}) {
        const TableRead& table = largest(*direction);
        out_ << "buffered size " << (direction == &first.aToB ? "A->B" : "B->A") << ": largest source table "
             << table.table << " " << mib(static_cast<double>(table.source.buffered())) << " ("
             << grouped(table.source.rows) << " rows, " << mib(static_cast<double>(table.source.bytes))
             << " of field data) + its target keys " << mib(static_cast<double>(table.targetKeys.buffered()))
             << " = " << mib(static_cast<double>(table.source.buffered() + table.targetKeys.buffered())) << "\n";
    }
    // For a table of 3 fields the overhead is 24 + 32 + 6 = 62 bytes per row, on top of the field
    // data.
    out_ << "  (field bytes + per row 24 + 8*(fields+1) + 2*fields bytes: libmariadb's mysql_store_result"
            " layout of a MYSQL_ROWS node, pointer array, length byte and NUL per field)\n";
    return floorSeconds_;
}

std::filesystem::path Session::runDirectory(const std::string& name) const {
    const std::filesystem::path directory = scratch_ / name;
    // What an earlier run left under the same name is deleted, so each caller starts with an empty
    // directory. The name has to be relative and not empty: joining an absolute path discards
    // scratch_, and an empty one names scratch_ itself, so the removal would hit more than one
    // run's files.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

std::string Session::ofFloor(double seconds) const {
    // Before measureFloor has run, floorSeconds_ gives no ratio and a dash is shown. With a floor
    // of 2 s, 3 s becomes "x1.5".
    return floorSeconds_ > 0 ? "x" + fixed(seconds / floorSeconds_, 1) : "-";
}

std::string usage(const char* program, const char* extra) {
    // The leading std::string makes the additions join text; two plain char pointers cannot be
    // added. The caller's extra options end the synopsis line, ahead of the option list.
    return std::string("usage: ") + program +
           " --port P | --socket S [--rows N [--daily [--changed N] [--scattered]] | --tables N [--rows-per-table R] [--differ D] [--keys-otherwise]]"
           " [--alterados] [--engine E]"
           " [--missing PCT]"
           " [--latency-ms MS] [--bandwidth-mbit M] [--runs K] [--keep] [--build-only]" + extra + "\n"
           "  --rows N        rows per side of the five-table shop pair (default 100000)\n"
           "  --daily         the shop pair as a nightly check finds it: per 1M rows, 250 new rows at the\n"
           "                  end of B's integer keys, 30 new text keys in A, 10 rows missing here and there\n"
           "  --changed N     with --daily: N rows both sides hold have another value on B, spread out\n"
           "  --scattered     with --daily: A's new product codes fall among the old ones\n"
           "  --alterados     runs with the changed rows too (AlteradosDestino.sql, AlteradosOrigem.sql)\n"
           "  --engine E      the tables' engine: InnoDB (default), MyISAM or Aria\n"
           "  --tables N      N small tables instead (int, two-int and text keys in turn)\n"
           "  --rows-per-table R  rows per side of each of those tables (default 200)\n"
           "  --differ D      with --tables: only D of them hold one-sided rows\n"
           "  --keys-otherwise  with --tables: B declares every key otherwise (BIGINT, SMALLINT, VARCHAR(24))\n"
           "  --missing PCT   share of each table present on one side only, per side (default 1;\n"
           "                  with --tables, one row per table unless given)\n"
           "  --latency-ms MS relays on 127.0.0.1, one per side, delaying every request (default 0)\n"
           "  --bandwidth-mbit M  relays that send answers at most at M megabits per second each\n"
           "  --runs K        measured runs per variant; each run is printed, then the median (default 3)\n"
           "  --keep          reuse databases an earlier build of the same rows and share left\n"
           "  --build-only    build (or keep) the databases and stop\n";
}

// Exit codes: 0 when the body is not run because only the help was wanted, 2 for invalid options,
// 1 when the body throws, and otherwise whatever the body returns.
int runProgram(int argc, char** argv, const char* synopsis, const char* help,
               const std::function<int(const Options&)>& body) {
    Options options;
    try {
        // A false return is no error, so the usage goes to standard output; the error case below
        // writes it to standard error.
        if (!parseOptions(argc, argv, options)) {
            std::cout << usage(argv[0], synopsis) << help;
            return 0;
        }
    } catch (const std::invalid_argument& error) {
        std::cerr << argv[0] << ": " << error.what() << "\n" << usage(argv[0], synopsis) << help;
        return 2;
    }
    // The address is settled before the body runs, so every connection the body opens from these
    // options uses the same one.
    useSocketForLocalhost(options.server);
    // A separate try block, so an invalid_argument thrown while the body runs counts as a failed
    // run and does not print the usage.
    try {
        return body(options);
    } catch (const std::exception& error) {
        std::cerr << argv[0] << ": " << error.what() << "\n";
        return 1;
    }
}

} // namespace bench
