// The server time that range figures cost (compare/RangeFigures.h), with no relay in the
// way: one figures statement per table on each side of a benchmark pair, or, with
// --candidates, each candidate hash over one table of --rows rows per key shape.

#include <chrono>
#include <functional>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchData.h"
#include "bench/Client.h"
#include "bench/Measure.h"
#include "bench/Options.h"
#include "bench/Session.h"
#include "compare/RangeFigures.h"
#include "db/Connection.h"

namespace {

using namespace bench;

// Measures how long the server takes to hash table keys, by wall clock around blocking client
// calls. main hands run to runProgram; run either goes to timeCandidates, which builds and reads a
// database of its own, or prepares the benchmark pair and passes it to timeTables. Both paths
// collect secondsOf readings and print their median. Both also take a whole-table figure before
// splitting, because its row count feeds splitBounds, whose bounds in turn feed rangeFigures.
// Connections go straight to options.server.
double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each table's primary-key columns in key order, as the tool takes them from database A.
std::map<std::string, std::vector<std::string>> keyColumns(Client& admin, const std::string& database) {
    // Rows arrive one per key column, and SEQ_IN_INDEX order makes push_back keep the key's own
    // order: a key (pedido, item) comes as two rows and becomes {"pedido", "item"}. A table
    // without a primary key gets no entry, so a later keys.at() on it throws.
    std::map<std::string, std::vector<std::string>> keys;
    for (const auto& row : admin.rows("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.STATISTICS"
                                      " WHERE TABLE_SCHEMA = " + literal(database) +
                                      " AND INDEX_NAME = 'PRIMARY' ORDER BY TABLE_NAME, SEQ_IN_INDEX")) {
        keys[row[0].value_or("")].push_back(row[1].value_or(""));
    }
    return keys;
}

// One tableFigures statement per table and side, timed; the median of runs per table.
// Beside it, what splitting the whole table into pieces ranges costs on A.
int timeTables(const Options& options, const Dataset& dataset) {
    constexpr std::uint64_t pieces = 32;
    Client admin(options.server);
    // The key columns are read from A and used for B as well, so B's tables must have the same key
    // columns in the same order.
    const auto keys = keyColumns(admin, dataset.databaseA);
    db::Connection a, b;
    configure(a, options.server, dataset.databaseA);
    configure(b, options.server, dataset.databaseB);
    std::printf("%-22s %12s %12s %10s %10s  %-7s %9s %7s %9s\n", "table", "rows A", "rows B", "A s", "B s", "figures",
                "split s", "ranges", "level s");
    double totalA = 0, totalB = 0;
    std::uint64_t differing = 0;
    for (const auto& plan : dataset.tables) {
        const compare::FiguresTable table{plan.name, keys.at(plan.name)};
        // A and B take turns within a run, so a slow spell on the server tends to touch both
        // sides' samples. The figures kept for the comparison and the split are those of the last
        // run.
        std::vector<double> timesA, timesB;
        compare::Figures figuresA, figuresB;
        for (int run = 0; run < options.runs; ++run) {
            timesA.push_back(secondsOf([&] { figuresA = compare::tableFigures(a, {table}).front(); }));
            timesB.push_back(secondsOf([&] { figuresB = compare::tableFigures(b, {table}).front(); }));
        }
        const double secondsA = median(timesA), secondsB = median(timesB);
        // One round of the split a differing table gets: bounds read from A, then the
        // figures of all its ranges in one statement on A.
        std::vector<compare::Bound> bounds;
        // bounds lives outside the lambda that fills it because the range statement, and later the
        // printed range count, need the bounds of the run just timed.
        std::vector<double> splits, levels;
        for (int run = 0; run < options.runs; ++run) {
            splits.push_back(secondsOf(
                [&] { bounds = compare::splitBounds(a, table, compare::KeyRange{}, figuresA.rows, pieces); }));
            // rangesBetween runs inside the timed call, so its small client-side cost is part of
            // level s. The returned figures are dropped; only the time matters here.
            levels.push_back(secondsOf([&] { compare::rangeFigures(a, table, compare::rangesBetween(bounds)); }));
        }
        // The totals add up per-table medians, so they need not equal the time of any single pass
        // over the tables.
        totalA += secondsA;
        totalB += secondsB;
        differing += figuresA == figuresB ? 0 : 1;
        // Small tables: a line for the first few and the differing ones only.
        if (dataset.tables.size() <= 20 || !(figuresA == figuresB) || &plan == &dataset.tables.front()) {
            // With 21 tables or more, only the first table and those whose figures differ reach
            // this line; with 20 or fewer, each one does. The range count is the bounds plus one:
            // 31 bounds cut a table into 32 ranges, and no bounds leave a single one.
            std::printf("%-22s %12s %12s %10.4f %10.4f  %-7s %9.4f %7zu %9.4f\n", plan.name.c_str(),
                        grouped(figuresA.rows).c_str(), grouped(figuresB.rows).c_str(), secondsA, secondsB,
                        figuresA == figuresB ? "equal" : "differ", median(splits), bounds.size() + 1,
                        median(levels));
        }
    }
    // These totals and the differing count include the tables whose own line was left out above.
    std::printf("total: %zu tables, %llu differing; server time of one figures statement per table: A %.4f s, "
                "B %.4f s (median of %d per table)\n",
                dataset.tables.size(), static_cast<unsigned long long>(differing), totalA, totalB, options.runs);
    // All tables together, as the route will ask them: one statement unless the packet cuts it.
    std::vector<compare::FiguresTable> all;
    for (const auto& plan : dataset.tables) all.push_back(compare::FiguresTable{plan.name, keys.at(plan.name)});
    for (auto* side : {&a, &b}) {
        std::vector<double> times;
        // The connection has already run the per-table statements, so only the growth from here on
        // counts. Five runs that raise the counter from 40 to 45 print 1 statement each time; the
        // integer division needs at least one run.
        const std::uint64_t before = side->statementCount();
        for (int run = 0; run < options.runs; ++run) times.push_back(secondsOf([&] { compare::tableFigures(*side, all); }));
        std::printf("all tables together on %s: %.4f s, %llu statement(s) each time\n", side == &a ? "A" : "B",
                    median(times), static_cast<unsigned long long>((side->statementCount() - before) / options.runs));
    }
    std::printf("split s: splitBounds into %llu pieces on A (integer first column: MIN and MAX; other keys: a"
                " sample by CRC32); level s: rangeFigures of those ranges, one statement on A\n",
                static_cast<unsigned long long>(pieces));
    return 0;
}

// One row of the candidate table. select is a plain function pointer, so the lambdas below must
// stay without captures. It may paste the key text more than once, in which case the statement
// spells out the text expression that many times.
struct Candidate {
    const char* name;
    const char* what;
    // The SELECT list over the key text t (an SQL expression).
    std::string (*select)(const std::string& t);
};

// side names the SQL function, LEFT or RIGHT, that picks 16 of MD5's 32 hex digits, which is 64
// bits. CONV turns them into a decimal string, so '00000000000000ff' becomes '255'. The CAST makes
// that an integer; without it SUM would add the strings as doubles and lose the low digits.
std::string md5Bits(const std::string& t, const char* side) {
    return std::string("CAST(CONV(") + side + "(MD5(" + t + "), 16), 16, 10) AS UNSIGNED)";
}

// Rows are meant to be read against each other: text minus count is the cost of building the key
// text, and md5 minus text roughly that of hashing it. In SQL << binds tighter than |, so the
// paired CRCs fill the upper and lower 32 bits: CRCs of 1 and 2 give 4294967298. SUM of these
// integers is a DECIMAL and does not wrap at 64 bits, while BIT_XOR stays at 64 bits and cancels
// equal values in pairs.
const Candidate candidates[] = {
    {"count", "COUNT(*) alone: reading the keys", [](const std::string&) { return std::string("COUNT(*)"); }},
    {"text", "SUM(LENGTH(text)): building the key text",
     [](const std::string& t) { return "COUNT(*), SUM(LENGTH(" + t + "))"; }},
    {"crc32", "SUM(CRC32(text)): 32 bits, for scale",
     [](const std::string& t) { return "COUNT(*), SUM(CRC32(" + t + "))"; }},
    {"crc32x2", "SUM(CRC32(text) << 32 | CRC32(CONCAT('#', text))): 64 bits, but linear: not independent",
     [](const std::string& t) { return "COUNT(*), SUM(CRC32(" + t + ") << 32 | CRC32(CONCAT('#', " + t + ")))"; }},
    {"crc-rev", "SUM(CRC32(text) << 32 | CRC32(REVERSE(text))): 64 bits",
     [](const std::string& t) { return "COUNT(*), SUM(CRC32(" + t + ") << 32 | CRC32(REVERSE(" + t + ")))"; }},
    {"crc-revx", "BIT_XOR(CRC32(text) << 32 | CRC32(REVERSE(text))): 64 bits",
     [](const std::string& t) { return "COUNT(*), BIT_XOR(CRC32(" + t + ") << 32 | CRC32(REVERSE(" + t + ")))"; }},
    {"md5", "SUM(LENGTH(MD5(text))): MD5 alone",
     [](const std::string& t) { return "COUNT(*), SUM(LENGTH(MD5(" + t + ")))"; }},
    {"md5-sum", "SUM of the first 64 bits of MD5 (exact DECIMAL)",
     [](const std::string& t) { return "COUNT(*), SUM(" + md5Bits(t, "LEFT") + ")"; }},
    {"md5-xor", "BIT_XOR of the first 64 bits of MD5",
     [](const std::string& t) { return "COUNT(*), BIT_XOR(" + md5Bits(t, "LEFT") + ")"; }},
};

// Builds bench_hash_<rows> with one table per key shape of rows rows (unless a finished
// build is there), then times each candidate over each table.
int timeCandidates(const Options& options) {
    Client admin(options.server);
    // The row count is part of the name, so builds of different sizes stand side by side and
    // --keep cannot pick up one of the wrong size.
    const std::string database = "bench_hash_" + std::to_string(options.rows);
    const std::string rows = std::to_string(options.rows);
    // definition and values are pasted into the CREATE and INSERT statements, so values must
    // follow the column order of definition, and keys must repeat its primary key in order.
    struct Shape {
        const char* name;
        const char* definition;
        const char* values;
        std::vector<std::string> keys;
    };
    // Each row is computed from seq. For seq = 5, chave_texto gets ELT's second prefix and the key
    // 'ACS/000000005', while chave_par gets pedido 2, item 2, qtd 5. Every pedido holds up to
    // three items, which keeps the pair unique although neither column is.
    const std::vector<Shape> shapes = {
        {"chave_int", "(id INT NOT NULL PRIMARY KEY, nome VARCHAR(60) NOT NULL)", "seq, CONCAT('nome ', seq)", {"id"}},
        {"chave_texto", "(codigo VARCHAR(20) NOT NULL PRIMARY KEY, nome VARCHAR(60) NOT NULL)",
         "CONCAT(ELT(1 + seq % 4, 'PRD-', 'ACS/', 'SV', 'MX.'), LPAD(seq, 9, '0')), CONCAT('nome ', seq)", {"codigo"}},
        {"chave_par", "(pedido INT NOT NULL, item INT NOT NULL, qtd INT NOT NULL, PRIMARY KEY (pedido, item))",
         "(seq - 1) DIV 3 + 1, (seq - 1) % 3 + 1, seq % 12", {"pedido", "item"}},
    };
    const bool built = !admin.rows("SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                                   literal(database) + " AND TABLE_NAME = 'pronto'").empty();
    // Reuse needs both the marker table and --keep; a finished build without the flag is dropped
    // and built again.
    if (!built || !options.keep) {
        std::cout << "Building " << database << " (" << grouped(options.rows) << " rows per table)" << std::flush;
        // The INSERTs below read from the SEQUENCE engine's virtual tables, so the plugin has to
        // be loaded before them.
        if (admin.rows("SELECT 1 FROM information_schema.ENGINES WHERE ENGINE = 'SEQUENCE'").empty()) {
            admin.execute("INSTALL SONAME 'ha_sequence'");
        }
        // Clears whatever an interrupted build left, since CREATE DATABASE fails when the name
        // exists.
        admin.execute("DROP DATABASE IF EXISTS " + database);
        admin.execute("CREATE DATABASE " + database + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
        const double took = secondsOf([&] {
            for (const auto& shape : shapes) {
                admin.execute("CREATE TABLE " + database + "." + shape.name + " " + shape.definition + " ENGINE=InnoDB");
                // seq_1_to_N is a virtual table that yields 1 to N inclusive, so each table gets
                // exactly options.rows rows in one statement.
                admin.execute("INSERT INTO " + database + "." + shape.name + " SELECT " + shape.values + " FROM " +
                              database + ".seq_1_to_" + rows);
            }
            // The marker must stay the last table created: a build that stops earlier lacks it and
            // is not taken for finished next time.
            admin.execute("CREATE TABLE " + database + ".pronto (x INT)");
        });
        std::cout << " " << fixed(took, 1) << " s\n";
    } else {
        std::cout << "Reusing " << database << " (--keep)\n";
    }
    db::Connection connection;
    configure(connection, options.server, database);
    std::printf("Server time of SELECT <candidate> FROM <table> over %s rows, InnoDB, median of %d (after one"
                " unmeasured read):\n", grouped(options.rows).c_str(), options.runs);
    std::printf("%-10s %12s %12s %12s  %s\n", "candidate", "int key s", "text key s", "pair key s", "what");
    // texts runs parallel to shapes; texts[i] is the key expression for the columns of shapes[i],
    // and the loops below rely on that index.
    std::vector<std::string> texts;
    for (const auto& shape : shapes) {
        texts.push_back(compare::rowKeyText(connection, compare::FiguresTable{shape.name, shape.keys}));
    }
    for (const auto& candidate : candidates) {
        std::printf("%-10s", candidate.name);
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            const std::string statement = "SELECT " + candidate.select(texts[i]) + " FROM " +
                                          db::quoteName(database) + "." + db::quoteName(shapes[i].name);
            // The callback ignores the row. Each candidate is an aggregate without GROUP BY, so
            // one row comes back and transfer hardly adds to the time.
            const auto once = [&] { connection.forEachRow(statement, [](const char* const*, const unsigned long*) {}); };
            // The unmeasured read brings the table's pages into memory, so the first sample is not
            // charged for loading them.
            once();
            std::vector<double> times;
            for (int run = 0; run < options.runs; ++run) times.push_back(secondsOf(once));
            std::printf(" %12.4f", median(times));
            // The line has no newline yet, so without the flush finished cells could sit in the
            // buffer while the next one is timed.
            std::fflush(stdout);
        }
        std::printf("  %s\n", candidate.what);
    }
    // The chosen figures and a split of each whole table into 32 ranges, as in timeTables.
    std::printf("%-10s %12s %12s %12s  %s\n", "", "int key", "text key", "pair key", "");
    // Sized for the three shapes, as are the three-column printf formats. A further shape needs
    // larger arrays and another column in each of them.
    std::vector<double> split[3], level[3];
    std::size_t ranges[3] = {};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const compare::FiguresTable table{shapes[i].name, shapes[i].keys};
        // Not timed: it supplies the row count that splitBounds takes.
        const compare::Figures whole = compare::tableFigures(connection, {table}).front();
        for (int run = 0; run < options.runs; ++run) {
            std::vector<compare::Bound> bounds;
            split[i].push_back(secondsOf(
                [&] { bounds = compare::splitBounds(connection, table, compare::KeyRange{}, whole.rows, 32); }));
            level[i].push_back(
                secondsOf([&] { compare::rangeFigures(connection, table, compare::rangesBetween(bounds)); }));
            ranges[i] = bounds.size() + 1;
        }
    }
    std::printf("%-10s %12.4f %12.4f %12.4f  splitBounds into 32 pieces (MIN/MAX; sample by CRC32; MIN/MAX)\n",
                "split", median(split[0]), median(split[1]), median(split[2]));
    std::printf("%-10s %12.4f %12.4f %12.4f  rangeFigures of the %zu, %zu and %zu ranges, one statement each\n",
                "level", median(level[0]), median(level[1]), median(level[2]), ranges[0], ranges[1], ranges[2]);
    std::printf("Key texts hashed:\n");
    for (std::size_t i = 0; i < shapes.size(); ++i) std::printf("  %s: %s\n", shapes[i].name, texts[i].c_str());
    return 0;
}

int run(const Options& options) {
    // Decided before the pair is planned, so --candidates neither builds nor touches the A and B
    // databases.
    if (options.candidates) return timeCandidates(options);
    const Dataset dataset = plannedDataset(options);
    {
        // The inner scope ends the building connection before any timing starts.
        Client admin(options.server);
        prepareDataset(admin, dataset, options.keep, std::cout);
    }
    if (options.buildOnly) return 0;
    std::cout << "Databases " << dataset.databaseA << " (A) and " << dataset.databaseB << " (B), "
              << dataset.describe() << "; each table's figures (COUNT(*) and the SUM of a 64-bit hash of its"
              << " key) in one statement, timed directly (no relay):\n";
    return timeTables(options, dataset);
}

} // namespace

int main(int argc, char** argv) {
    return bench::runProgram(argc, argv, " [--candidates]",
                             "  --candidates    time each candidate hash over tables of --rows rows with an int,"
                             " a text and a two-int key\n",
                             run);
}
