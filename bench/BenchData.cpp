#include "bench/BenchData.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "bench/Client.h"

namespace bench {

namespace {

// Bumped whenever the tables or their contents change, so --keep rebuilds old data.
constexpr int layoutVersion = 1;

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

// The SELECT list that makes row number seq of a table. Every value follows from seq
// alone, so a row present on both sides is the same row on both.
std::string selectList(const std::string& table, const Dataset& dataset) {
    std::uint64_t clientes = 1, produtos = 1;
    for (const auto& t : dataset.tables) {
        if (t.name == "clientes") clientes = t.rows + t.missing;
        if (t.name == "produtos") produtos = t.rows + t.missing;
    }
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
        return productCode("seq") + ","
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

// A multiplier coprime to count, so seq * multiplier MOD count visits every residue once.
std::uint64_t multiplierFor(std::uint64_t count) {
    for (std::uint64_t prime : {7919ULL, 7927ULL, 7933ULL, 7937ULL}) {
        if (count % prime != 0) return prime;
    }
    return 7949;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::uint64_t Dataset::missingPerSide() const {
    std::uint64_t total = 0;
    for (const auto& t : tables) total += t.missing;
    return total;
}

Dataset planDataset(std::uint64_t rowsPerSide, double missingPercent) {
    Dataset dataset;
    char share[32];
    std::snprintf(share, sizeof share, "%g", missingPercent);
    std::string suffix = std::to_string(rowsPerSide) + "_" + share;
    for (char& c : suffix) {
        if (c == '.') c = '_';
    }
    dataset.databaseA = "bench_a_" + suffix;
    dataset.databaseB = "bench_b_" + suffix;
    dataset.rowsPerSide = rowsPerSide;
    dataset.missingPercent = missingPercent;
    std::uint64_t assigned = 0;
    for (const auto& shape : shapes) {
        TablePlan plan;
        plan.name = shape.name;
        plan.rows = shape.percent > 0 ? std::max<std::uint64_t>(1, rowsPerSide * shape.percent / 100) : 0;
        assigned += plan.rows;
        dataset.tables.push_back(plan);
    }
    dataset.tables.back().rows = rowsPerSide - assigned;
    for (auto& t : dataset.tables) {
        t.missing = static_cast<std::uint64_t>(std::llround(static_cast<double>(t.rows) * missingPercent / 100));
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
        if (!found.empty() && found[0][0] == n(dataset.rowsPerSide) && found[0][2] == n(layoutVersion) &&
            std::stod(found[0][1].value_or("-1")) == dataset.missingPercent && present[0][0] == "2") {
            log << "Reusing " << dataset.databaseA << " and " << dataset.databaseB << " (--keep)\n";
            return true;
        }
    }

    // The marker goes first and comes back last: an interrupted build is never reused.
    admin.execute("DELETE FROM bench_meta.built WHERE name = " + name);
    log << "Building " << dataset.databaseA << " and " << dataset.databaseB << " (" << dataset.rowsPerSide
        << " rows per side, " << dataset.missingPerSide() << " of them on one side only)" << std::flush;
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
        const std::uint64_t count = table.rows + table.missing;
        const std::string place = "(seq * " + n(multiplierFor(count)) + " % " + n(count) + ")";
        const std::string m = n(table.missing), twoM = n(2 * table.missing);
        const std::string select = "SELECT " + selectList(table.name, dataset) + " FROM " + dataset.databaseA +
                                   ".seq_1_to_" + n(count);
        for (const auto& database : {dataset.databaseA, dataset.databaseB}) {
            admin.execute("CREATE TABLE " + database + "." + table.name + " " + shapes[i].definition +
                          " ENGINE=InnoDB");
        }
        admin.execute("INSERT INTO " + dataset.databaseA + "." + table.name + " " + select + " WHERE NOT (" + place +
                      " >= " + m + " AND " + place + " < " + twoM + ")");
        admin.execute("INSERT INTO " + dataset.databaseB + "." + table.name + " " + select + " WHERE " + place +
                      " >= " + m);
        log << "." << std::flush;
    }
    admin.execute("INSERT INTO bench_meta.built VALUES (" + name + ", " + n(dataset.rowsPerSide) + ", " +
                  std::to_string(dataset.missingPercent) + ", " + n(layoutVersion) + ")");
    log << " " << static_cast<int>(secondsSince(start) * 10) / 10.0 << " s\n";
    return false;
}

} // namespace bench
