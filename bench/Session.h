#pragma once

// What both benchmark programs do before and after their runs: build or reuse the data,
// start the relays, read the floor, work out the reference bytes, and keep a scratch
// directory for the scripts.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "bench/BenchData.h"
#include "bench/Floor.h"
#include "bench/Options.h"
#include "bench/Reference.h"
#include "bench/Relay.h"

namespace db { class Connection; }

namespace bench {

// What crossed the two links, A's and B's, over some span.
struct LinkUse {
    RelayCounts a;
    RelayCounts b;
};
LinkUse operator-(const LinkUse& later, const LinkUse& earlier);

class Session {
public:
    // Builds or reuses the databases and, with a latency or a bandwidth cap, starts one
    // relay for A's connections and one for B's and works out the reference bytes.
    // Reports to out.
    Session(const Options& options, std::ostream& out);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Dataset& dataset() const { return dataset_; }
    // Where the tool connects for A and for B: each side's relay when relayed, else the
    // server.
    const ServerAddress& toolAddressA() const { return toolAddressA_; }
    const ServerAddress& toolAddressB() const { return toolAddressB_; }
    // Sets both connections for this session's databases through those addresses.
    void configure(db::Connection& bancoA, db::Connection& bancoB) const;

    // Reads the floor runs times over the tool's addresses, prints each read, the median,
    // the buffered size of the largest table and, relayed, the floor's bytes against the
    // reference formula; returns the median in seconds.
    double measureFloor(int runs);

    bool relayed() const { return relayA_ != nullptr; }
    // The relays' counts so far, once every connection through them has ended (a forked
    // run's last bytes may still be on their way when the run reports). Zero when direct.
    LinkUse linkUse();
    // Relayed only: the reference bytes of both servers.
    const std::optional<Reference>& reference() const { return reference_; }
    // Both servers' reference bytes at the capped rate, in seconds; 0 when uncapped.
    double referenceSeconds() const;
    // One line on what a run moved: bytes from and to each server against the reference,
    // round trips, and the wall time against the reference time. Empty when direct.
    std::string linkReport(const LinkUse& used, double wallSeconds) const;

    const std::filesystem::path& scratch() const { return scratch_; }
    // A fresh, empty directory inside the session's scratch directory.
    std::filesystem::path runDirectory(const std::string& name) const;

    // The floor's median from measureFloor(), in seconds.
    double floorSeconds() const { return floorSeconds_; }
    // "×12.3" of the floor for the report.
    std::string ofFloor(double seconds) const;

private:
    Options options_;
    std::ostream& out_;
    Dataset dataset_;
    std::unique_ptr<LatencyRelay> relayA_;
    std::unique_ptr<LatencyRelay> relayB_;
    ServerAddress toolAddressA_;
    ServerAddress toolAddressB_;
    std::optional<Reference> reference_;
    std::filesystem::path scratch_;
    double floorSeconds_ = 0;
};

// The pair of databases the options ask for.
Dataset plannedDataset(const Options& options);

// The usage text shared by both programs; extra describes the program's own behaviour.
std::string usage(const char* program, const char* extra);

// The whole of a benchmark program's main(): parses argv (printing usage, with help
// appended, for --help or a bad flag), points the client library at the server, and runs
// body, turning an escaping error into a message. Returns the process's exit status.
int runProgram(int argc, char** argv, const char* synopsis, const char* help,
               const std::function<int(const Options&)>& body);

} // namespace bench
