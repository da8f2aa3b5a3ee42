/*
 * Turns the command line into an Options value and answers the questions about relays and the
 * socket that follow from it. parseOptions walks the arguments once, storing each setting as it
 * goes, then checks the combinations, so flags may come in any order. The small parsers ahead of
 * it reject bad numbers with std::invalid_argument, whose text names the flag. relayed and
 * bytesPerSecond only read the finished options, while useSocketForLocalhost changes the process
 * environment and so has to come before the first connection.
 */
#include "bench/Options.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace bench {

namespace {

// Accepts text only when the whole of it is a number: "12x" stops after two characters of three
// and is refused.
std::uint64_t parseCount(std::string_view flag, const std::string& text, std::uint64_t least) {
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // std::stoull takes a minus sign and wraps the value round to a huge one, so "-5" would pass
    // the lower bound without the sign check. Empty text needs its own test too, because used and
    // size() are then both 0.
    if (used != text.size() || text.empty() || text[0] == '-' || value < least) {
        throw std::invalid_argument(std::string(flag) + " needs a whole number of at least " +
                                    std::to_string(least) + ", not \"" + text + "\"");
    }
    return value;
}

// A number from least to most; what names what the flag needs, for the message.
double parseNumber(const std::string& text, double least, double most, const std::string& what) {
    std::size_t used = 0;
    // Starts below the range of both callers, so empty text, where used equals size(), still fails
    // the range test.
    double value = -1;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Written as a negated "inside the range" because std::stod accepts "nan": every comparison
    // with NaN is false, so value < least || value > most would let it through.
    if (used != text.size() || !(value >= least && value <= most)) {
        throw std::invalid_argument(what + ", not \"" + text + "\"");
    }
    return value;
}

// Above a third the three row classes (only A, only B, both) no longer fit the key space.
double parsePercent(const std::string& text) {
    return parseNumber(text, 0, 33, "--missing needs a percentage from 0 to 33");
}

// Below a kilobit per second a single handshake would take seconds.
double parseRate(const std::string& text) {
    return parseNumber(text, 0.001, 100000, "--bandwidth-mbit needs megabits per second from 0.001 to 100000");
}

} // namespace

// Options is filled in place, so after an exception or a false return it may hold part of the
// settings. A repeated flag overwrites the earlier value.
bool parseOptions(int argc, char** argv, Options& options) {
    bool rowsGiven = false;
    bool rowsPerTableGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") return false;
        if (flag == "--keep") {
            options.keep = true;
            continue;
        }
        if (flag == "--build-only") {
            options.buildOnly = true;
            continue;
        }
        if (flag == "--candidates") {
            options.candidates = true;
            continue;
        }
        if (flag == "--daily") {
            options.daily = true;
            continue;
        }
        if (flag == "--scattered") {
            options.scattered = true;
            continue;
        }
        if (flag == "--keys-otherwise") {
            options.keysOtherwise = true;
            continue;
        }
        if (flag == "--alterados") {
            options.alterados = true;
            continue;
        }
        // From here on a flag consumes the next argument, whatever it looks like: "--rows --keep"
        // hands "--keep" to parseCount, which refuses it. A new flag without a value belongs above
        // this line.
        if (i + 1 >= argc) throw std::invalid_argument(std::string(flag) + " needs a value");
        const std::string value = argv[++i];
        if (flag == "--rows") {
            options.rows = parseCount(flag, value, 100);
            rowsGiven = true;
        } else if (flag == "--missing") {
            options.missingPercent = parsePercent(value);
            options.missingGiven = true;
        } else if (flag == "--tables") {
            options.tables = parseCount(flag, value, 1);
        } else if (flag == "--rows-per-table") {
            // One row only in A and one only in B need at least three.
            options.rowsPerTable = parseCount(flag, value, 3);
            rowsPerTableGiven = true;
        } else if (flag == "--engine") {
            if (value != "InnoDB" && value != "MyISAM" && value != "Aria") {
                throw std::invalid_argument("--engine is InnoDB, MyISAM or Aria, not \"" + value + "\"");
            }
            options.engine = value;
        } else if (flag == "--changed") {
            options.changed = parseCount(flag, value, 1);
        } else if (flag == "--differ") {
            options.differ = parseCount(flag, value, 1);
        } else if (flag == "--bandwidth-mbit") {
            options.bandwidthMbit = parseRate(value);
        } else if (flag == "--mode") {
            if (value == "perrow") options.modes = Modes::PerRow;
            else if (value == "batched") options.modes = Modes::Batched;
            else if (value == "both") options.modes = Modes::Both;
            else throw std::invalid_argument("--mode is perrow, batched or both, not \"" + value + "\"");
        } else if (flag == "--latency-ms") {
            options.latencyMs = static_cast<int>(parseCount(flag, value, 0));
        } else if (flag == "--runs") {
            options.runs = static_cast<int>(parseCount(flag, value, 1));
        } else if (flag == "--port") {
            options.server.port = static_cast<int>(parseCount(flag, value, 1));
        } else if (flag == "--socket") {
            options.server.socket = value;
        } else {
            throw std::invalid_argument("unknown flag " + std::string(flag));
        }
    }
    // Tested through rowsGiven because options.rows has a nonzero default and can't show whether
    // the flag was used.
    if (options.tables != 0 && rowsGiven) {
        throw std::invalid_argument("--rows is for the shop pair; with --tables give --rows-per-table");
    }
    if (options.tables == 0 && rowsPerTableGiven) throw std::invalid_argument("--rows-per-table needs --tables");
    // 0 can only mean that --differ was left out, as the flag itself takes at least 1.
    if (options.differ != 0 && (options.tables == 0 || options.differ > options.tables)) {
        throw std::invalid_argument("--differ needs --tables and at most that many");
    }
    if (options.daily && (options.tables != 0 || options.missingGiven)) {
        throw std::invalid_argument("--daily is a shape of the shop pair: not with --tables or --missing");
    }
    if (options.changed != 0 && !options.daily) throw std::invalid_argument("--changed needs --daily");
    if (options.scattered && !options.daily) throw std::invalid_argument("--scattered needs --daily");
    if (options.keysOtherwise && options.tables == 0) throw std::invalid_argument("--keys-otherwise needs --tables");
    // Table names carry a four-digit number.
    if (options.tables > 9999) throw std::invalid_argument("--tables takes at most 9999");
    // Keeps rows as the total per side in both shapes: 300 tables of 200 rows give 60000.
    if (options.tables != 0) options.rows = options.tables * options.rowsPerTable;
    if (options.server.port == 0 && options.server.socket.empty()) {
        throw std::invalid_argument("give the server's --port or --socket (bench/run starts one)");
    }
    if (options.server.port == 0) options.server.host = "localhost";
    return true;
}

bool relayed(const Options& options) { return options.latencyMs > 0 || options.bandwidthMbit > 0; }

// A megabit is 125000 bytes, and adding 0.5 rounds to the nearest whole byte: 0.001 gives 125, and
// 0 stays 0, meaning uncapped.
std::uint64_t bytesPerSecond(const Options& options) {
    return static_cast<std::uint64_t>(options.bandwidthMbit * 125000.0 + 0.5);
}

void useSocketForLocalhost(const ServerAddress& server) {
    // libmariadb reads MYSQL_UNIX_PORT once, when the library starts.
    if (server.port == 0) ::setenv("MYSQL_UNIX_PORT", server.socket.c_str(), 1);
}

} // namespace bench
