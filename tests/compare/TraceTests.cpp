#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/Relay.h"
#include "compare/Comparison.h"
#include "db/Connection.h"
#include "support/TestSupport.h"

namespace {

// Each table's ways in each pass, as one line: the check, the pass, the table, then every
// way it took with its reason, hand-overs after the first.
class TraceRecorder : public compare::Progress {
public:
    std::vector<std::string> lines;
    std::vector<compare::TableTrace> traces;
    void tableRead(const compare::TableTrace& trace) override {
        traces.push_back(trace);
        std::string line = trace.check == compare::TableTrace::Check::Missing ? "faltando " : "alterados ";
        line += std::to_string(trace.pass) + " " + trace.table + ":";
        for (const auto& step : trace.steps) {
            line += (&step == &trace.steps.front() ? " " : " > ") + step.way + " (" + step.why + ")";
        }
        if (!trace.levels.empty()) {
            line += " [";
            for (const std::size_t ranges : trace.levels) {
                line += (line.back() == '[' ? "" : " ") + std::to_string(ranges);
            }
            line += "]";
        }
        if (trace.inStep) line += " em passo";
        if (trace.scanOrder) line += " na ordem da leitura";
        if (trace.alongside) line += " lado a lado: " + std::to_string(trace.alongside);
        if (trace.answeredAlongside) line += " respostas lado a lado: " + std::to_string(trace.answeredAlongside);
        lines.push_back(std::move(line));
    }
};

// One table of every shape the decision tells apart, small and large (past the 5,000 rows
// a group takes), each side holding rows the other lacks and one row changed: the way each
// takes is the one meant for it, so a way that falls back to a slower one fails here. The
// test server is on the loopback, but the tests count no server as near.
class WayTaken : public ::testing::TestWithParam<bool> {
protected:
    testsupport::TestDatabase a{"wa"};
    testsupport::TestDatabase b{"wb"};

    void SetUp() override {
        struct Shape {
            const char* name;
            const char* definitionA;
            const char* definitionB;
            const char* key; // over seq
            const char* keyB = nullptr; // where B's keys are others
        };
        const Shape shapes[] = {
            {"inteira", "(id int PRIMARY KEY, v int)", "(id int PRIMARY KEY, v int)", "seq"},
            {"texto", "(id varchar(12) COLLATE utf8mb4_general_ci PRIMARY KEY, v int)",
             "(id varchar(12) COLLATE utf8mb4_general_ci PRIMARY KEY, v int)", "CONCAT('P', LPAD(seq, 8, '0'))"},
            {"myisam", "(id int PRIMARY KEY, v int) ENGINE=MyISAM", "(id int PRIMARY KEY, v int) ENGINE=MyISAM", "seq"},
            {"particionada", "(id int PRIMARY KEY, v int) PARTITION BY HASH (id) PARTITIONS 3",
             "(id int PRIMARY KEY, v int) PARTITION BY HASH (id) PARTITIONS 3", "seq"},
            // An integer key widened on one side: the engine merges its keys in step.
            {"outro_tipo", "(id int PRIMARY KEY, v int)", "(id bigint PRIMARY KEY, v int)", "seq"},
            // A text key widened on one side: no figures in common.
            {"outro_texto", "(id varchar(12) PRIMARY KEY, v int)", "(id varchar(16) PRIMARY KEY, v int)",
             "CONCAT('P', LPAD(seq, 8, '0'))"},
            {"colacao", "(id varchar(12) COLLATE utf8mb4_general_ci PRIMARY KEY, v int)",
             "(id varchar(12) COLLATE utf8mb4_bin PRIMARY KEY, v int)", "CONCAT('P', LPAD(seq, 8, '0'))"},
            {"sem_chave", "(id int, v int)", "(id int, v int)", "seq"},
            // An index that holds every column can serve SELECT * in its own order.
            {"coberta", "(id int PRIMARY KEY, v int, KEY (v))", "(id int PRIMARY KEY, v int, KEY (v))", "seq"},
            // Every range differs: the figures hand the keys over to be merged.
            {"espalhada", "(id int PRIMARY KEY, v int)", "(id int PRIMARY KEY, v int)", "seq", "seq * 3"},
        };
        std::string tables;
        for (const auto& shape : shapes) {
            for (const char* size : {"pequena", "grande"}) {
                const std::string name = std::string(shape.name) + "_" + size;
                const std::string last = std::string(size) == "pequena" ? "300" : "6000";
                a.exec("CREATE TABLE " + name + " " + shape.definitionA);
                b.exec("CREATE TABLE " + name + " " + shape.definitionB);
                const auto fill = [&](const char* key) {
                    return "INSERT INTO " + name + " SELECT " + key + ", seq FROM seq_1_to_" + last;
                };
                a.exec(fill(shape.key) + " WHERE seq % 50 <> 1");
                b.exec(fill(shape.keyB ? shape.keyB : shape.key) + " WHERE seq % 70 <> 2");
                b.exec("UPDATE " + name + " SET v = 0 WHERE v = 5");
                tables += (tables.empty() ? "" : ", ") + name;
            }
        }
        for (const auto* side : {&a, &b}) side->exec("ANALYZE TABLE " + tables);
    }

    // Through relays where given, only the tables chosen where given.
    // traces, where given, gets every table's trace as the run told it.
    std::vector<std::string> ways(const bench::LatencyRelay* toA = nullptr, const bench::LatencyRelay* toB = nullptr,
                                  const compare::Choices& choices = {},
                                  std::vector<compare::TableTrace>* traces = nullptr) {
        db::Connection bancoA;
        db::Connection bancoB;
        testsupport::configure(bancoA, a.name());
        testsupport::configure(bancoB, b.name());
        if (toA) bancoA.port = toA->address().port;
        if (toB) bancoB.port = toB->address().port;
        testsupport::TempDir dir;
        TraceRecorder recorder;
        compare::Alterados alterados;
        compare::GerarRegistros(bancoA, bancoB, recorder, dir.path(), compare::CheckMode::Batched,
                                GetParam() ? &alterados : nullptr, choices);
        // In the order of the checks and passes, and of the tables' names within a pass (the
        // server lists them in an order of its own).
        std::stable_sort(recorder.lines.begin(), recorder.lines.end(), [](const std::string& x, const std::string& y) {
            const auto order = [](const std::string& line) {
                return std::pair(line.starts_with("alterados"), line.substr(line.find(' '), line.find(':') - line.find(' ')));
            };
            return order(x) < order(y);
        });
        if (traces) *traces = recorder.traces;
        return recorder.lines;
    }
};

// The lines ways() gives, by the rules of the decision.
std::vector<std::string> expectedWays(bool changes, bool near) {
    const std::string kept = "guardadas pela primeira passagem";
    // The ranges asked per round of a descent follow in brackets. On the loopback a round trip
    // carries little: small tables descend from their whole figures, taken before the first
    // table, where the link was timed by keys alone. Where near servers' merges read whole
    // rows' values, the link is timed as fast as it is, and a round trip carries more than the
    // levels of a small table, or the last of a text key's, would save: those are read at once.
    // The engine's tables descend side by side, and are answered side by side, small and
    // large: the text keys, and the integer keys, whose differences are everywhere (their
    // keys are merged in step), or whose servers are near (their keys merged in step from the
    // start). In the second pass, every table whose keys the first pass kept is answered
    // side by side too.
    const std::string together = " lado a lado: 15 respostas lado a lado: 15";
    const std::string collated = "KeyRanges (ordem de chave que só o servidor compara, chaves declaradas iguais) "
                                 "[1 28 350]" + together;
    const std::string stash = "KeptKeys (chaves " + kept + ") respostas lado a lado: 15";
    const std::string unordered = "WholeTable (sem ordem de chave comum aos dois lados)";
    const std::string byFigures = "RowFigures (figuras das linhas, na ordem da chave)";
    const std::string putInOrder = "RowFigures (figuras das linhas, postas depois na ordem da leitura)";
    const std::string otherKey = "RowByRow (chave declarada de outro modo nos dois lados)";
    const std::string covered = "RowByRow (fora da ordem da chave, lida por um índice que cobre todas as colunas)";
    const std::string noKey = "Nenhuma (sem chave)";
    struct Expected {
        const char* table;
        std::string first;
        std::string firstWithChanges; // where the changed rows change it
        std::string second;
        std::string changedFirst;
        std::string changedSecond;
        // Where near servers change the first pass, with and without the changed rows, and
        // the changed rows' first pass.
        std::string nearFirst = "";
        std::string nearFirstWithChanges = "";
        std::string nearChangedFirst = "";
    };
    const std::string merged = "KeyRanges (chaves inteiras, servidores próximos) em passo" + together;
    const std::string mergedWithValues =
        "KeyRanges (chaves inteiras, servidores próximos, com os valores das linhas para os alterados) em passo" +
        together;
    // The probes show differences everywhere: every key is merged in step, the probes asked
    // once, whether the first level was to be asked by rows or by keys.
    const std::string distant = "KeyRanges (chaves inteiras, servidores distantes) [12] em passo" + together;
    const std::string distantWithRows =
        "KeyRanges (chaves inteiras, servidores distantes, alterados pelas figuras das linhas) [12] em passo" + together;
    // MyISAM and partitioned tables keep their rows in another order than the key's: the
    // engine ranges their keys all the same, and puts the keys for the scripts in each side's
    // scan order.
    const auto outOfOrder = [&](const std::string& way) {
        return way.substr(0, way.find(together)) + " na ordem da leitura" + together;
    };
    // A small table descends from its whole figures, taken before the first table, a level
    // at once. No plan of the servers is asked for it: where it is InnoDB on both sides its
    // engines tell it is read in key order; otherwise its keys are put in each side's scan
    // order.
    const std::string smallInteger = "KeyRanges (chaves inteiras, servidores distantes) [12]" + together;
    const std::string smallText =
        "KeyRanges (ordem de chave que só o servidor compara, chaves declaradas iguais) [12]" + together;
    const std::string nearSmall = "KeyRanges (chaves inteiras, servidores próximos) em passo" + together;
    // Keys declared otherwise on the two sides have no figures in common: merged in step, a
    // small table's with the others' first keys.
    const std::string otherType = "KeyRanges (chaves inteiras declaradas de outro modo nos dois lados) em passo" + together;
    // A small table's keys with no order in common: one leaf, both sides' keys read at once.
    const std::string oneLeaf =
        "KeyRanges (tabela pequena, chaves sem ordem comum aos dois lados, lidas de uma vez) na ordem da leitura" +
        together;
    const Expected cases[] = {
        {"coberta_grande", unordered, "", unordered, covered, covered},
        {"coberta_pequena", "WholeTable (tabela pequena, lida com outras)", "", "WholeTable (tabela pequena, lida com outras)", covered, covered},
        {"colacao_grande", collated, "", stash, otherKey, otherKey},
        {"colacao_pequena", smallText, "", stash, otherKey, otherKey},
        {"espalhada_grande", distant, distantWithRows, stash, byFigures + " [40 400]", "KeptRows (linhas " + kept + ")",
         merged, mergedWithValues, byFigures},
        {"espalhada_pequena", smallInteger, "", stash, byFigures + " [10 24]", "KeptRows (linhas " + kept + ")",
         nearSmall, nearSmall, byFigures},
        // A row in 50 and one in 70 missing: every probe differs too.
        {"inteira_grande", distant, distantWithRows, stash, byFigures + " [120 480]", "KeptRows (linhas " + kept + ")",
         merged, mergedWithValues, byFigures},
        {"inteira_pequena", smallInteger, "", stash, byFigures + " [10 30]", "KeptRows (linhas " + kept + ")",
         nearSmall, nearSmall, byFigures},
        {"myisam_grande", outOfOrder(distant), outOfOrder(distantWithRows), stash, putInOrder + " [120 480]",
         "KeptRows (linhas " + kept + ")", outOfOrder(merged), outOfOrder(mergedWithValues), putInOrder},
        {"myisam_pequena", outOfOrder(smallInteger), "", stash, putInOrder + " [10 30]",
         "KeptRows (linhas " + kept + ")", outOfOrder(nearSmall), outOfOrder(nearSmall), putInOrder},
        {"outro_texto_grande", unordered, "", unordered, otherKey, otherKey},
        {"outro_texto_pequena", oneLeaf, "", stash, otherKey, otherKey},
        {"outro_tipo_grande", otherType, "", stash, otherKey, otherKey},
        {"outro_tipo_pequena", otherType, "", stash, otherKey, otherKey},
        {"particionada_grande", outOfOrder(distant), outOfOrder(distantWithRows), stash, putInOrder + " [120 480]",
         "KeptRows (linhas " + kept + ")", outOfOrder(merged), outOfOrder(mergedWithValues), putInOrder},
        {"particionada_pequena", outOfOrder(smallInteger), "", stash, putInOrder + " [10 30]",
         "KeptRows (linhas " + kept + ")", outOfOrder(nearSmall), outOfOrder(nearSmall), putInOrder},
        {"sem_chave_grande", unordered, "", unordered, noKey, noKey},
        {"sem_chave_pequena", "WholeTable (tabela pequena, lida com outras)", "", "WholeTable (tabela pequena, lida com outras)", noKey, noKey},
        {"texto_grande", collated, "", stash, byFigures + " [1 63 583]", "KeptRows (linhas " + kept + ")", "", "",
         byFigures + " [1]"},
        {"texto_pequena", smallText, "", stash, byFigures + " [17 21]", "KeptRows (linhas " + kept + ")", "", "",
         byFigures},
    };
    std::vector<std::string> expected;
    for (const auto& shape : cases) {
        std::string first = changes && !shape.firstWithChanges.empty() ? shape.firstWithChanges : shape.first;
        if (near && !shape.nearFirst.empty()) first = changes ? shape.nearFirstWithChanges : shape.nearFirst;
        expected.push_back(std::string("faltando 1 ") + shape.table + ": " + first);
    }
    for (const auto& shape : cases) expected.push_back(std::string("faltando 2 ") + shape.table + ": " + shape.second);
    if (changes) {
        for (const auto& shape : cases) {
            std::string first = near && !shape.nearChangedFirst.empty() ? shape.nearChangedFirst : shape.changedFirst;
            // The ten tables the figures of whole rows answer descend side by side, their rows
            // read and looked up together too.
            if (first.rfind("RowFigures", 0) == 0) first += " lado a lado: 10 respostas lado a lado: 10";
            expected.push_back(std::string("alterados 1 ") + shape.table + ": " + first);
        }
        for (const auto& shape : cases) {
            expected.push_back(std::string("alterados 2 ") + shape.table + ": " + shape.changedSecond);
        }
    }
    return expected;
}

// One text, a line per table and pass, for a failure to show the lines that differ.
std::string lines(const std::vector<std::string>& each) {
    std::string text;
    for (const auto& line : each) text += line + "\n";
    return text;
}

TEST_P(WayTaken, EachShapeTakesItsWay) { EXPECT_EQ(lines(ways()), lines(expectedWays(GetParam(), false))); }

// Near servers: an integer key's keys are merged in step, and with the changed rows the
// values beside them, in the same scan; the changed rows' descent then starts from the runs
// of other values the merge found and asks no figures of its own.
TEST_P(WayTaken, NearServersMergeIntegerKeysWithTheirValues) {
    ::setenv("CONFERENCIA_NEAR_ROUND_TRIP_MS", "1000", 1);
    const std::vector<std::string> found = ways();
    ::setenv("CONFERENCIA_NEAR_ROUND_TRIP_MS", "0", 1);
    EXPECT_EQ(lines(found), lines(expectedWays(GetParam(), true)));
}

// What tables asked side by side cost is told in the trace of the first of them, for the
// missing rows and for the changed rows alike: that one holds the round trips of their
// levels and answers on each side, the other none.
TEST_P(WayTaken, WhatTablesAskedTogetherCostIsCountedToTheFirst) {
    compare::Choices choices;
    choices.tabelas = {"inteira_grande", "texto_grande"};
    std::vector<compare::TableTrace> traces;
    ways(nullptr, nullptr, choices, &traces);
    for (const auto check : {compare::TableTrace::Check::Missing, compare::TableTrace::Check::Changed}) {
        if (check == compare::TableTrace::Check::Changed && !GetParam()) continue;
        // The first pass's tables in the order it took them: per table, its round trips on A
        // and on B.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> roundTrips;
        for (const auto& trace : traces) {
            if (trace.check != check || trace.pass != 1) continue;
            EXPECT_EQ(trace.alongside, 2u) << trace.table;
            roundTrips.emplace_back(trace.sides[0].roundTrips, trace.sides[1].roundTrips);
        }
        ASSERT_EQ(roundTrips.size(), 2u);
        // Two levels at least below the whole figures, and the answers.
        EXPECT_GE(roundTrips[0].first, 3u);
        EXPECT_GE(roundTrips[0].second, 3u);
        EXPECT_EQ(roundTrips[1], std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
    }
}

// Through links of 40 ms a round trip carries more bytes than a level saves: the text key's
// small differing ranges are read as they came (on the loopback, above, they are cut into
// hash buckets), and its changed rows are read once their whole figures differ, not cut
// down over three levels of two round trips each.
TEST_P(WayTaken, ADistantLinkReadsSmallRangesAsTheyCame) {
    bench::ServerAddress server;
    server.port = testsupport::server().port;
    const bench::LatencyRelay toA(server, std::chrono::milliseconds(40));
    const bench::LatencyRelay toB(server, std::chrono::milliseconds(40));
    compare::Choices choices;
    choices.tabelas = {"texto_grande"};
    const std::string kept = "guardadas pela primeira passagem";
    std::string expected =
        "faltando 1 texto_grande: KeyRanges (ordem de chave que só o servidor compara, chaves declaradas iguais) "
        "[1 28]\n"
        "faltando 2 texto_grande: KeptKeys (chaves " + kept + ")\n";
    if (GetParam()) {
        expected += "alterados 1 texto_grande: RowFigures (figuras das linhas, na ordem da chave) [1]\n"
                    "alterados 2 texto_grande: KeptRows (linhas " + kept + ")\n";
    }
    EXPECT_EQ(lines(ways(&toA, &toB, choices)), expected);
}

// One row in 1,000 missing on each side, spread so that every range of the first level
// differs: the counts show a row or two apart in each, so the descent goes on below them (how
// far, the link decides) rather than reading every key of both sides to merge them in step.
TEST(SparseDifferences, EverywhereButFewAreNotMergedInStep) {
    testsupport::TestDatabase a{"sa"};
    testsupport::TestDatabase b{"sb"};
    for (auto* side : {&a, &b}) side->exec("CREATE TABLE esparsa (id int PRIMARY KEY, v int)");
    a.exec("INSERT INTO esparsa SELECT seq, seq FROM seq_1_to_500000 WHERE seq % 1000 <> 7");
    b.exec("INSERT INTO esparsa SELECT seq, seq FROM seq_1_to_500000 WHERE seq % 1000 <> 501");
    for (auto* side : {&a, &b}) side->exec("ANALYZE TABLE esparsa");
    db::Connection bancoA;
    db::Connection bancoB;
    testsupport::configure(bancoA, a.name());
    testsupport::configure(bancoB, b.name());
    testsupport::TempDir dir;
    TraceRecorder recorder;
    compare::GerarRegistros(bancoA, bancoB, recorder, dir.path(), compare::CheckMode::Batched, nullptr, {});
    ASSERT_EQ(recorder.lines.size(), 2u);
    // The ranges asked per round, after the probes and the first level, follow the link.
    std::string first = recorder.lines.front();
    const std::string levels = "[16 999";
    ASSERT_NE(first.find(levels), std::string::npos) << first;
    first.replace(first.find(levels), first.find(']') - first.find(levels) + 1, "[16 999 ...]");
    EXPECT_EQ(first, "faltando 1 esparsa: KeyRanges (chaves inteiras, servidores distantes) [16 999 ...]");
}

INSTANTIATE_TEST_SUITE_P(Changes, WayTaken, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ComAlterados" : "SemAlterados"; });

} // namespace
