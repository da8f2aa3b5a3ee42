#pragma once

// What both benchmark programs do before and after their runs: build or reuse the data,
// start the relay, read the floor, and keep a scratch directory for the scripts.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "bench/BenchData.h"
#include "bench/Floor.h"
#include "bench/Options.h"
#include "bench/Relay.h"

namespace db { class Connection; }

namespace bench {

class Session {
public:
    // Builds or reuses the databases and, with a latency, starts the relay. Reports to out.
    Session(const Options& options, std::ostream& out);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Dataset& dataset() const { return dataset_; }
    // Where the tool connects: the relay when there is one, else the server.
    const ServerAddress& toolAddress() const { return toolAddress_; }
    // Sets both connections for this session's databases through toolAddress().
    void configure(db::Connection& bancoA, db::Connection& bancoB) const;

    // Reads the floor runs times over toolAddress(), prints each read, the median and the
    // buffered size of the largest table; returns the median in seconds.
    double measureFloor(int runs);

    const std::filesystem::path& scratch() const { return scratch_; }
    // A fresh, empty directory inside the session's scratch directory.
    std::filesystem::path runDirectory(const std::string& name) const;

    // "×12.3" of the floor for the report.
    std::string ofFloor(double seconds) const;

private:
    Options options_;
    std::ostream& out_;
    Dataset dataset_;
    std::unique_ptr<LatencyRelay> relay_;
    ServerAddress toolAddress_;
    std::filesystem::path scratch_;
    double floorSeconds_ = 0;
};

// The usage text shared by both programs; extra describes the program's own behaviour.
std::string usage(const char* program, const char* extra);

// The whole of a benchmark program's main(): parses argv (printing usage, with help
// appended, for --help or a bad flag), points the client library at the server, and runs
// body, turning an escaping error into a message. Returns the process's exit status.
int runProgram(int argc, char** argv, const char* synopsis, const char* help,
               const std::function<int(const Options&)>& body);

} // namespace bench
