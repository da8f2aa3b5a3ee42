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

namespace bench {

namespace {

std::string describe(const ServerAddress& server) {
    return server.port != 0 ? server.host + ":" + std::to_string(server.port) : server.socket;
}

// The largest source table of one direction (by what buffering it costs) with its keys.
const TableRead& largest(const std::vector<TableRead>& tables) {
    const TableRead* best = &tables.front();
    for (const auto& table : tables) {
        if (table.source.buffered() > best->source.buffered()) best = &table;
    }
    return *best;
}

// The mean time of one trivial statement, answer included: what each lookup costs at least.
double roundTripMs(const ServerAddress& server) {
    Client client(server);
    client.execute("DO 1");
    constexpr int count = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) client.execute("DO 1");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / count;
}

} // namespace

Session::Session(const Options& options, std::ostream& out) : options_(options), out_(out) {
    dataset_ = planDataset(options.rows, options.missingPercent);
    {
        Client admin(options.server);
        prepareDataset(admin, dataset_, options.keep, out_);
    }
    out_ << "Server " << describe(options.server) << "; databases " << dataset_.databaseA << " (A) and "
         << dataset_.databaseB << " (B), " << grouped(dataset_.rowsPerSide) << " rows per side:\n";
    for (const auto& table : dataset_.tables) {
        out_ << "  " << table.name << ": " << grouped(table.rows) << " rows, " << grouped(table.missing)
             << " only in A and " << grouped(table.missing) << " only in B\n";
    }
    toolAddress_ = options.server;
    if (options.buildOnly) return;
    if (options.latencyMs > 0) {
        relay_ = std::make_unique<LatencyRelay>(options.server, std::chrono::milliseconds(options.latencyMs));
        toolAddress_ = relay_->address();
        out_ << "Relay 127.0.0.1:" << toolAddress_.port << " -> " << describe(options.server) << ", "
             << options.latencyMs << " ms on every request, for both connections (A and B); one statement's"
             << " round trip: " << fixed(roundTripMs(toolAddress_), 3) << " ms relayed, "
             << fixed(roundTripMs(options.server), 3) << " ms direct\n";
    } else {
        out_ << "No relay: the tool connects to the server directly\n";
    }
    char pattern[] = "/tmp/conferencia-bench.XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot create a scratch directory in /tmp");
    scratch_ = pattern;
}

Session::~Session() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
}

void Session::configure(db::Connection& bancoA, db::Connection& bancoB) const {
    bench::configure(bancoA, toolAddress_, dataset_.databaseA);
    bench::configure(bancoB, toolAddress_, dataset_.databaseB);
}

double Session::measureFloor(int runs) {
    std::vector<double> times;
    FloorRead first;
    for (int run = 1; run <= runs; ++run) {
        FloorRead floor = readFloor(toolAddress_, dataset_);
        out_ << "floor    #" << run << "  " << fixed(floor.seconds, 3) << " s\n";
        times.push_back(floor.seconds);
        if (run == 1) first = std::move(floor);
    }
    floorSeconds_ = median(times);
    const std::uint64_t sourceRows = 2 * dataset_.rowsPerSide;
    out_ << "floor    median " << fixed(floorSeconds_, 3) << " s, "
         << grouped(static_cast<std::uint64_t>(static_cast<double>(sourceRows) / floorSeconds_))
         << " rows/s: SELECT * of every source table and SELECT of the key columns of every target table,"
            " both directions, mysql_use_result\n";

    for (const auto* direction : {&first.aToB, &first.bToA}) {
        const TableRead& table = largest(*direction);
        out_ << "buffered size " << (direction == &first.aToB ? "A->B" : "B->A") << ": largest source table "
             << table.table << " " << mib(static_cast<double>(table.source.buffered())) << " ("
             << grouped(table.source.rows) << " rows, " << mib(static_cast<double>(table.source.bytes))
             << " of field data) + its target keys " << mib(static_cast<double>(table.targetKeys.buffered()))
             << " = " << mib(static_cast<double>(table.source.buffered() + table.targetKeys.buffered())) << "\n";
    }
    out_ << "  (field bytes + per row 24 + 8*(fields+1) + 2*fields bytes: libmariadb's mysql_store_result"
            " layout of a MYSQL_ROWS node, pointer array, length byte and NUL per field)\n";
    return floorSeconds_;
}

std::filesystem::path Session::runDirectory(const std::string& name) const {
    const std::filesystem::path directory = scratch_ / name;
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

std::string Session::ofFloor(double seconds) const {
    return floorSeconds_ > 0 ? "x" + fixed(seconds / floorSeconds_, 1) : "-";
}

std::string usage(const char* program, const char* extra) {
    return std::string("usage: ") + program +
           " --port P | --socket S [--rows N] [--missing PCT] [--latency-ms MS] [--runs K] [--keep]"
           " [--build-only]" + extra + "\n"
           "  --rows N        rows per side (default 100000)\n"
           "  --missing PCT   share of each table present on one side only, per side (default 1)\n"
           "  --latency-ms MS relay on 127.0.0.1 delaying every request of both connections (default 0)\n"
           "  --runs K        measured runs per variant; each run is printed, then the median (default 3)\n"
           "  --keep          reuse databases an earlier build of the same rows and share left\n"
           "  --build-only    build (or keep) the databases and stop\n";
}

int runProgram(int argc, char** argv, const char* synopsis, const char* help,
               const std::function<int(const Options&)>& body) {
    Options options;
    try {
        if (!parseOptions(argc, argv, options)) {
            std::cout << usage(argv[0], synopsis) << help;
            return 0;
        }
    } catch (const std::invalid_argument& error) {
        std::cerr << argv[0] << ": " << error.what() << "\n" << usage(argv[0], synopsis) << help;
        return 2;
    }
    useSocketForLocalhost(options.server);
    try {
        return body(options);
    } catch (const std::exception& error) {
        std::cerr << argv[0] << ": " << error.what() << "\n";
        return 1;
    }
}

} // namespace bench
