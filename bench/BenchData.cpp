#include "bench/BenchData.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>

#include "bench/Client.h"

namespace bench {

namespace {

// The shop pair's tables and contents; bumped (with the others) when they change.
constexpr int shopLayout = 1;
constexpr int dailyLayout = 1;
constexpr int manyTablesLayout = 1;

struct TableShape {
    const char* name;
    int percent; // share of the rows per side; pedido_itens takes what is left
    const char* definition;
};

// Only types the tool renders for every row: no enum('Y','N'), blob, binary or FLOAT.
// Integer, text and composite keys; text, decimal, double, date, datetime and null values.
const TableShape shapes[] = {
    {"clientes", 5,
     "(id INT NOT NULL PRIMARY KEY, nome VARCHAR(80) NOT NULL, email VARCHAR(120) NULL,"
     " cidade VARCHAR(60) NOT NULL, uf CHAR(2) NOT NULL, criado DATE NOT NULL)"},
    {"produtos", 2,
     "(codigo VARCHAR(20) NOT NULL PRIMARY KEY, descricao VARCHAR(120) NOT NULL,"
     " preco DECIMAL(10,2) NOT NULL, unidade CHAR(2) NOT NULL, ativo TINYINT NOT NULL)"},
    {"produtos_estoque", 2,
     "(idProduto INT NOT NULL PRIMARY KEY, estoque DOUBLE NOT NULL, atualizado DATETIME NOT NULL)"},
    {"pedidos", 25,
     "(id INT NOT NULL PRIMARY KEY, cliente INT NOT NULL, data DATETIME NOT NULL,"
     " total DECIMAL(12,2) NOT NULL, obs TEXT NULL)"},
    {"pedido_itens", 0,
     "(pedido INT NOT NULL, item INT NOT NULL, produto VARCHAR(20) NOT NULL, qtd INT NOT NULL,"
     " preco DECIMAL(10,2) NOT NULL, PRIMARY KEY (pedido, item))"},
};

std::string n(std::uint64_t value) { return std::to_string(value); }

// A product code for the product number in expression e; the same text in produtos and
// in the items that refer to it. Dots, slashes and dashes, as shop codes have.
std::string productCode(const std::string& e) {
    return "CONCAT(ELT(1 + (" + e + ") % 4, 'PRD-', 'ACS/', 'SV', 'MX.'), LPAD(" + e + ", 7, '0'))";
}

// The SELECT list that makes row number seq of a shop table. Every value follows from seq
// alone, so a row present on both sides is the same row on both.
// scatteredAfter > 0: the products after that number get codes that fall among the old ones
// (an old product's code and "-B", spread evenly over them), as a shop's new variants of
// existing products do, instead of after the last.
std::string shopValues(const std::string& table, std::uint64_t clientes, std::uint64_t produtos,
                       std::uint64_t scatteredAfter = 0) {
    if (table == "clientes") {
        return "seq,"
               " CONCAT(ELT(1 + seq % 8, 'Ana', 'Bruno', 'Carla', 'Diego', 'Elisa', 'Fábio', 'Gisele', 'João'), ' ',"
               "  ELT(1 + (seq DIV 8) % 6, 'Silva', 'Souza', 'Oliveira', 'Pereira', 'Gonçalves', 'D''Ávila'), ' ', seq),"
               " IF(seq % 7 = 0, NULL, CONCAT('cliente', seq, '@exemplo.com.br')),"
               " ELT(1 + seq % 5, 'São Paulo', 'Rio de Janeiro', 'Belo Horizonte', 'Curitiba', 'Porto Alegre'),"
               " ELT(1 + seq % 5, 'SP', 'RJ', 'MG', 'PR', 'RS'),"
               " DATE'2015-01-01' + INTERVAL (seq * 37 % 3650) DAY";
    }
    if (table == "produtos") {
        const std::string code =
            scatteredAfter == 0
                ? productCode("seq")
                : "IF(seq > " + n(scatteredAfter) + ", CONCAT(" +
                      productCode("1 + (seq - " + n(scatteredAfter) + ") * " +
                                  n(std::max<std::uint64_t>(1, scatteredAfter / std::max<std::uint64_t>(1, produtos - scatteredAfter))) +
                                  " % " + n(scatteredAfter)) +
                      ", '-B'), " + productCode("seq") + ")";
        return code + ","
               " CONCAT('Produto ', seq, ' tamanho ', ELT(1 + seq % 3, 'P', 'M', 'G'), IF(seq % 9 = 0, ' 1/2\"', '')),"
               " ROUND(1 + (seq * 37 % 100000) / 100, 2),"
               " ELT(1 + seq % 3, 'UN', 'CX', 'KG'),"
               " seq % 10 <> 0";
    }
    if (table == "produtos_estoque") {
        return "seq,"
               " (seq * 13 % 10000) / 8,"
               " TIMESTAMP'2023-01-01 08:00:00' + INTERVAL (seq * 97 % 31536000) SECOND";
    }
    if (table == "pedidos") {
        return "seq,"
               " 1 + seq * 31 % " + n(clientes) + ","
               " TIMESTAMP'2020-01-01 00:00:00' + INTERVAL (seq * 7919 % 126230400) SECOND,"
               " ROUND(5 + (seq * 7 % 500000) / 100, 2),"
               " CASE seq % 10 WHEN 0 THEN CONCAT('Entregar após 18h; falar com D''Ávila', CHAR(10), 'pedido ', seq)"
               "  WHEN 1 THEN '' ELSE NULL END";
    }
    // pedido_itens: three items per order.
    return "(seq - 1) DIV 3 + 1, (seq - 1) % 3 + 1, " +
           productCode("1 + seq * 17 % " + n(produtos)) + ","
           " 1 + seq % 12,"
           " ROUND(1 + (seq * 53 % 100000) / 100, 2)";
}

// The shapes of the many small tables, taken in turn: what a back office's many lookup,
// register and detail tables look like. Each table's number is in its text values, so no
// two tables hold the same rows.
struct SmallShape {
    const char* suffix;
    const char* definition;
    const char* definitionOtherwise; // B's with keysOtherwise
    std::string (*values)(const std::string& number);
};

const SmallShape smallShapes[] = {
    {"ids",
     "(id INT NOT NULL PRIMARY KEY, nome VARCHAR(60) NOT NULL, valor DECIMAL(12,2) NOT NULL,"
     " alterado DATETIME NOT NULL, obs VARCHAR(80) NULL)",
     "(id BIGINT NOT NULL PRIMARY KEY, nome VARCHAR(60) NOT NULL, valor DECIMAL(12,2) NOT NULL,"
     " alterado DATETIME NOT NULL, obs VARCHAR(80) NULL)",
     [](const std::string& number) {
         return "seq,"
                " CONCAT('Registro ', " + number + ", '-', seq, ' ', ELT(1 + seq % 4, 'São Paulo', 'Curitiba',"
                "  'D''Ávila', 'Recife')),"
                " ROUND((seq * 7919 % 1000000) / 100, 2),"
                " TIMESTAMP'2022-01-01 00:00:00' + INTERVAL (seq * 7919 % 31536000) SECOND,"
                " IF(seq % 5 = 0, NULL, CONCAT('obs ', seq))";
     }},
    {"pares",
     "(grupo INT NOT NULL, linha INT NOT NULL, produto VARCHAR(20) NOT NULL, qtd INT NOT NULL,"
     " preco DECIMAL(10,2) NOT NULL, PRIMARY KEY (grupo, linha))",
     "(grupo INT NOT NULL, linha SMALLINT NOT NULL, produto VARCHAR(20) NOT NULL, qtd INT NOT NULL,"
     " preco DECIMAL(10,2) NOT NULL, PRIMARY KEY (grupo, linha))",
     [](const std::string& number) {
         return "(seq - 1) DIV 4 + 1, (seq - 1) % 4 + 1, " + productCode("seq * " + number) + ","
                " 1 + seq % 12, ROUND(1 + (seq * 53 % 100000) / 100, 2)";
     }},
    {"codigos",
     "(codigo VARCHAR(20) NOT NULL PRIMARY KEY, descricao VARCHAR(80) NOT NULL, ativo TINYINT NOT NULL,"
     " desde DATE NOT NULL)",
     "(codigo VARCHAR(24) NOT NULL PRIMARY KEY, descricao VARCHAR(80) NOT NULL, ativo TINYINT NOT NULL,"
     " desde DATE NOT NULL)",
     [](const std::string& number) {
         return productCode("seq") + ", CONCAT('Cadastro ', " + number + ", '/', seq), seq % 10 <> 0,"
                " DATE'2015-01-01' + INTERVAL (seq * 37 % 3650) DAY";
     }},
};

// "1" -> "1", "0.5" -> "0_5": a share as it may stand in a database name.
std::string shareName(double percent) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", percent);
    std::string name = text;
    for (char& c : name) {
        if (c == '.') c = '_';
    }
    return name;
}

std::uint64_t sharePart(std::uint64_t rows, double percent) {
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(rows) * percent / 100));
}

// A multiplier coprime to count, so seq * multiplier MOD count visits every residue once.
std::uint64_t multiplierFor(std::uint64_t count) {
    for (std::uint64_t prime : {7919ULL, 7927ULL, 7933ULL, 7937ULL}) {
        if (count % prime != 0) return prime;
    }
    return 7949;
}

// Orders refer to customers and items to products by number, over every row made.
void fillShopValues(Dataset& dataset, bool scattered = false) {
    const auto made = [](const TablePlan& t) { return t.rows + t.missing + t.appendedA + t.appendedB; };
    const std::uint64_t clientes = made(dataset.tables[0]);
    const std::uint64_t produtos = made(dataset.tables[1]);
    const std::uint64_t scatteredAfter = scattered ? dataset.tables[1].rows + dataset.tables[1].missing : 0;
    for (auto& t : dataset.tables) t.values = shopValues(t.name, clientes, produtos, scatteredAfter);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::uint64_t Dataset::onlyInA() const {
    std::uint64_t total = 0;
    for (const auto& t : tables) total += t.onlyInA();
    return total;
}

std::uint64_t Dataset::changed() const {
    std::uint64_t total = 0;
    for (const auto& t : tables) total += t.changed;
    return total;
}

std::uint64_t Dataset::onlyInB() const {
    std::uint64_t total = 0;
    for (const auto& t : tables) total += t.onlyInB();
    return total;
}

std::string Dataset::describe() const {
    if (manyTables) {
        std::uint64_t differing = 0;
        for (const auto& t : tables) differing += t.missing != 0 ? 1 : 0;
        return n(tables.size()) + " tables of " + n(tables.empty() ? 0 : tables.front().rows) + " rows" +
               (differing < tables.size() ? ", " + n(differing) + " of them differing" : "");
    }
    return n(tables.size()) + " tables" + (daily ? ", a day's changes" : "");
}

Dataset planDataset(std::uint64_t rowsPerSide, double missingPercent) {
    Dataset dataset;
    const std::string suffix = n(rowsPerSide) + "_" + shareName(missingPercent);
    dataset.databaseA = "bench_a_" + suffix;
    dataset.databaseB = "bench_b_" + suffix;
    dataset.rowsPerSide = rowsPerSide;
    dataset.missingPercent = missingPercent;
    dataset.layout = shopLayout;
    std::uint64_t assigned = 0;
    for (const auto& shape : shapes) {
        TablePlan plan;
        plan.name = shape.name;
        plan.definition = shape.definition;
        plan.rows = shape.percent > 0 ? std::max<std::uint64_t>(1, rowsPerSide * shape.percent / 100) : 0;
        assigned += plan.rows;
        dataset.tables.push_back(plan);
    }
    dataset.tables.back().rows = rowsPerSide - assigned;
    for (auto& t : dataset.tables) t.missing = sharePart(t.rows, missingPercent);
    fillShopValues(dataset);
    return dataset;
}

Dataset planDailyDataset(std::uint64_t rowsPerSide, std::uint64_t changed, bool scattered) {
    Dataset dataset = planDataset(rowsPerSide, 0);
    const std::string suffix = (changed ? "_c" + n(changed) : "") + (scattered ? "_s" : "");
    dataset.databaseA = "bench_a_" + n(rowsPerSide) + "_daily" + suffix;
    dataset.databaseB = "bench_b_" + n(rowsPerSide) + "_daily" + suffix;
    dataset.layout = dailyLayout;
    dataset.daily = true;
    // Per million rows; a smaller pair still gets one of each.
    const auto perMillion = [&](std::uint64_t count) {
        return std::max<std::uint64_t>(
            1, static_cast<std::uint64_t>(std::llround(static_cast<double>(count) *
                                                       static_cast<double>(rowsPerSide) / 1e6)));
    };
    for (auto& t : dataset.tables) {
        if (t.name == "clientes") {
            t.appendedB = perMillion(10);
            t.missing = perMillion(1);
        } else if (t.name == "produtos") {
            t.appendedA = perMillion(30);
        } else if (t.name == "produtos_estoque") {
            t.missing = perMillion(1);
        } else if (t.name == "pedidos") {
            t.appendedB = perMillion(60);
        } else {
            t.appendedB = perMillion(180);
            t.missing = perMillion(3);
        }
    }
    // What a day changes: a customer's city, a price, a stock, an order's total, an item's quantity.
    const std::map<std::string, std::pair<const char*, const char*>> changes = {
        {"clientes", {"id", "cidade = 'Campinas'"}},
        {"produtos", {"codigo", "preco = preco + 1"}},
        {"produtos_estoque", {"idProduto", "estoque = estoque + 0.5"}},
        {"pedidos", {"id", "total = total + 1"}},
        {"pedido_itens", {"pedido, item", "qtd = qtd + 1"}}};
    for (std::size_t i = 0; i < dataset.tables.size(); ++i) {
        auto& t = dataset.tables[i];
        t.changed = changed / dataset.tables.size() + (i < changed % dataset.tables.size() ? 1 : 0);
        t.key = changes.at(t.name).first;
        t.change = changes.at(t.name).second;
    }
    fillShopValues(dataset, scattered);
    return dataset;
}

Dataset planManyTables(std::uint64_t tables, std::uint64_t rowsPerTable, double missingPercent,
                       std::uint64_t differ, bool keysOtherwise) {
    Dataset dataset;
    const std::string suffix = "t" + n(tables) + "x" + n(rowsPerTable) + "_" +
                               (missingPercent < 0 ? std::string("1row") : shareName(missingPercent) + "pct") +
                               (differ != 0 && differ < tables ? "_d" + n(differ) : "") + (keysOtherwise ? "_o" : "");
    dataset.databaseA = "bench_a_" + suffix;
    dataset.databaseB = "bench_b_" + suffix;
    dataset.rowsPerSide = tables * rowsPerTable;
    dataset.missingPercent = missingPercent;
    dataset.layout = manyTablesLayout;
    dataset.manyTables = true;
    const std::uint64_t missing = missingPercent < 0 ? 1 : sharePart(rowsPerTable, missingPercent);
    for (std::uint64_t i = 1; i <= tables; ++i) {
        const SmallShape& shape = smallShapes[(i - 1) % std::size(smallShapes)];
        char name[64];
        std::snprintf(name, sizeof name, "t%04llu_%s", static_cast<unsigned long long>(i), shape.suffix);
        TablePlan plan;
        plan.name = name;
        plan.rows = rowsPerTable;
        plan.missing = missing;
        plan.definition = shape.definition;
        if (keysOtherwise) plan.definitionB = shape.definitionOtherwise;
        plan.values = shape.values(n(i));
        dataset.tables.push_back(plan);
    }
    if (differ != 0 && differ < tables) {
        // One differing table every step tables, moved on by one more place each time so
        // that the three shapes take turns (step is often a multiple of three).
        for (auto& t : dataset.tables) t.missing = 0;
        const std::uint64_t step = tables / differ;
        for (std::uint64_t k = 0; k < differ; ++k) {
            dataset.tables[k * step + (step >= 3 ? k % 3 : 0)].missing = missing;
        }
    }
    return dataset;
}

bool prepareDataset(Client& admin, const Dataset& dataset, bool keep, std::ostream& log) {
    admin.execute("CREATE DATABASE IF NOT EXISTS bench_meta");
    admin.execute("CREATE TABLE IF NOT EXISTS bench_meta.built (name VARCHAR(64) NOT NULL PRIMARY KEY,"
                  " rows_per_side BIGINT NOT NULL, missing_percent DOUBLE NOT NULL, layout INT NOT NULL)");
    const std::string name = literal(dataset.databaseA);
    if (keep) {
        const auto found = admin.rows("SELECT rows_per_side, missing_percent, layout FROM bench_meta.built"
                                      " WHERE name = " + name);
        const auto present = admin.rows("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME IN (" +
                                        literal(dataset.databaseA) + ", " + literal(dataset.databaseB) + ")");
        if (!found.empty() && found[0][0] == n(dataset.rowsPerSide) && found[0][2] == std::to_string(dataset.layout) &&
            std::stod(found[0][1].value_or("-1")) == dataset.missingPercent && present[0][0] == "2") {
            log << "Reusing " << dataset.databaseA << " and " << dataset.databaseB << " (--keep)\n";
            return true;
        }
    }

    // The marker goes first and comes back last: an interrupted build is never reused.
    admin.execute("DELETE FROM bench_meta.built WHERE name = " + name);
    log << "Building " << dataset.databaseA << " and " << dataset.databaseB << " (" << dataset.rowsPerSide
        << " rows per side, " << dataset.onlyInA() << " only in A and " << dataset.onlyInB() << " only in B)"
        << std::flush;
    const auto start = std::chrono::steady_clock::now();
    // SEQUENCE engine tables (seq_1_to_N) exist in every database once the engine is loaded.
    if (admin.rows("SELECT 1 FROM information_schema.ENGINES WHERE ENGINE = 'SEQUENCE'").empty()) {
        admin.execute("INSTALL SONAME 'ha_sequence'");
    }
    for (const auto& database : {dataset.databaseA, dataset.databaseB}) {
        admin.execute("DROP DATABASE IF EXISTS " + database);
        admin.execute("CREATE DATABASE " + database + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    }
    for (std::size_t i = 0; i < dataset.tables.size(); ++i) {
        const TablePlan& table = dataset.tables[i];
        // Rows 1..count, each with a place r in a fixed shuffle: r < m only in A, m <= r < 2m
        // only in B, the rest on both sides. The one-sided rows spread over the whole table.
        // After count come A's appended rows, then B's.
        const std::uint64_t count = table.rows + table.missing;
        const std::string place = "(seq * " + n(multiplierFor(count)) + " % " + n(count) + ")";
        const std::string m = n(table.missing), twoM = n(2 * table.missing);
        const std::uint64_t endA = count + table.appendedA;
        const std::string select = "SELECT " + table.values + " FROM " + dataset.databaseA + ".seq_1_to_" +
                                   n(endA + table.appendedB);
        for (const auto& database : {dataset.databaseA, dataset.databaseB}) {
            const std::string& definition =
                database == dataset.databaseB && !table.definitionB.empty() ? table.definitionB : table.definition;
            admin.execute("CREATE TABLE " + database + "." + table.name + " " + definition + " ENGINE=" + dataset.engine);
        }
        admin.execute("INSERT INTO " + dataset.databaseA + "." + table.name + " " + select + " WHERE (seq <= " +
                      n(count) + " AND NOT (" + place + " >= " + m + " AND " + place + " < " + twoM +
                      ")) OR (seq > " + n(count) + " AND seq <= " + n(endA) + ")");
        admin.execute("INSERT INTO " + dataset.databaseB + "." + table.name + " " + select + " WHERE (seq <= " +
                      n(count) + " AND " + place + " >= " + m + ") OR seq > " + n(endA));
        if (table.changed != 0) {
            // Every step-th of the rows both hold, in key order.
            const std::string step = n(std::max<std::uint64_t>(1, (table.rows - table.missing) / table.changed));
            admin.execute("UPDATE " + dataset.databaseB + "." + table.name + " AS t JOIN (SELECT " + table.key +
                          " FROM (SELECT " + table.key + ", ROW_NUMBER() OVER (ORDER BY " + table.key + ") AS r FROM " +
                          dataset.databaseB + "." + table.name + " JOIN " + dataset.databaseA + "." + table.name +
                          " USING (" + table.key + ")) AS o WHERE r % " + step + " = 1 LIMIT " + n(table.changed) +
                          ") AS c USING (" + table.key + ") SET t." + table.change);
        }
        // About fifty dots however many tables.
        if ((i + 1) % std::max<std::size_t>(1, dataset.tables.size() / 50) == 0) log << "." << std::flush;
    }
    admin.execute("INSERT INTO bench_meta.built VALUES (" + name + ", " + n(dataset.rowsPerSide) + ", " +
                  std::to_string(dataset.missingPercent) + ", " + n(static_cast<std::uint64_t>(dataset.layout)) + ")");
    log << " " << static_cast<int>(secondsSince(start) * 10) / 10.0 << " s\n";
    return false;
}

} // namespace bench
