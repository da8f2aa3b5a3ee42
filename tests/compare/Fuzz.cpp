#include "Fuzz.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "compare/Comparison.h"
#include "db/Connection.h"
#include "support/Faults.h"
#include "support/TestSupport.h"

namespace fuzz {

namespace {

// What a key column's values look like; each gives the value of a row's index as SQL text.
enum class Family { Signed, Unsigned, Zerofill, Big, BigUnsigned, Decimal, Date, DateTime, Time, Text, LongText, Binary };

struct KeyType {
    const char* declaration;
    Family family;
};

// makePlan picks entries by a draw modulo the array's size, so adding or moving an entry changes
// which tables the existing case numbers stand for.
const KeyType kKeyTypes[] = {
    {"int", Family::Signed},
    {"int unsigned", Family::Unsigned},
    {"int(5) unsigned zerofill", Family::Zerofill},
    {"bigint", Family::Big},
    {"bigint unsigned", Family::BigUnsigned},
    {"decimal(14,2)", Family::Decimal},
    {"date", Family::Date},
    {"datetime", Family::DateTime},
    {"time", Family::Time},
    {"varchar(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci", Family::Text},
    {"varchar(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", Family::Text},
    {"varchar(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin", Family::Text},
    {"char(30) CHARACTER SET latin1 COLLATE latin1_swedish_ci", Family::Text},
    {"varbinary(40)", Family::Binary},
};
// Kept apart from kKeyTypes because only makePlan's small-packet cases use it: values of 300
// letters and more make long statements out of a few thousand keys.
const KeyType kLongKey = {"varchar(400) CHARACTER SET latin1 COLLATE latin1_general_ci", Family::LongText};

// The same family declared otherwise on B's side: another width, scale or collation.
const char* otherDeclaration(const KeyType& type, std::mt19937_64& rng) {
    switch (type.family) {
    case Family::Signed: return "bigint";
    case Family::Unsigned: return "bigint unsigned";
    // Also a text copy of it, as an export and import by another tool leaves it: it holds
    // the plain digits, which the lookups send.
    case Family::Zerofill: return rng() % 2 ? "int unsigned" : "varchar(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin";
    case Family::Big: return "decimal(25,0)";
    case Family::BigUnsigned: return "decimal(25,0)";
    case Family::Decimal: return "decimal(16,4)";
    case Family::Date: return "datetime";
    case Family::DateTime: return "datetime(3)";
    case Family::Time: return "time(2)";
    case Family::Text: {
        static const char* const texts[] = {"varchar(60) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci",
                                            "varchar(60) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin",
                                            "varchar(60) CHARACTER SET latin1 COLLATE latin1_bin",
                                            "varbinary(60)"};
        return texts[rng() % 4];
    }
    case Family::LongText: {
        static const char* const texts[] = {"varchar(400) CHARACTER SET latin1 COLLATE latin1_swedish_ci",
                                            "varchar(400) CHARACTER SET latin1 COLLATE latin1_bin", "varbinary(400)"};
        return texts[rng() % 3];
    }
    case Family::Binary: return "varchar(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin";
    }
    return "int";
}

// Binary counts as text because its values come from textOf as well, so variantOf can work on
// them; in a varbinary column each variant is simply another value.
bool isText(Family family) { return family == Family::Text || family == Family::LongText || family == Family::Binary; }

// Longer numbers stay whole: 7 gives 07, while the 122 hours of a late time value stay 122.
// Callers pass magnitudes and put the sign in front themselves.
std::string twoDigits(long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::string dateOf(std::chrono::sys_days day) {
    const std::chrono::year_month_day ymd(day);
    return std::to_string(static_cast<int>(ymd.year())) + "-" + twoDigits(static_cast<unsigned>(ymd.month())) + "-" +
           twoDigits(static_cast<unsigned>(ymd.day()));
}

// Four of the ten entries are empty, so that many texts stay plain. textOf picks by n / 3, which
// gives three neighbouring indexes the same suffix.
const char* const kSuffixes[] = {"", "", "", "", "'q", "\\z", "\xc3\xa7", "\"d", " x", "\xc3\xa9s"};

// The text of a row's index: distinct for distinct indexes under any collation (the digits
// tell them apart), with quotes, backslashes and accented letters here and there.
std::string textOf(long n, bool longKey) {
    std::string text;
    // Long keys share one of three prefixes of 300 letters, so two rows with the same n % 3 differ
    // only after the 300th character.
    if (longKey) text.assign(300, static_cast<char>('k' + n % 3));
    // The letter moves by 7 places from one index to the next, so text order is not index order.
    // Index 12 gives 84 % 26 = 6, the letter g, then 12 and the suffix 'q: g12'q.
    text += static_cast<char>('a' + (n * 7) % 26);
    text += std::to_string(n);
    text += kSuffixes[(n / 3) % 10];
    return text;
}

// A key's value for the row of index n, as SQL text that the server reads back as it.
std::string keyValue(Family family, long n, bool quoteText = true) {
    // Turns a text into an SQL literal: g12'q becomes 'g12\'q'. The backslash escapes rely on the
    // sql_mode that Side sets, which leaves out NO_BACKSLASH_ESCAPES.
    const auto quoted = [&](const std::string& text) {
        if (!quoteText) return text;
        std::string out = "'";
        for (char c : text) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        return out + "'";
    };
    switch (family) {
    // Starts at -500 and climbs by 3, so the keys pass from negative to positive at index 167 (501
    // - 500 = 1) and leave gaps between them.
    case Family::Signed: return std::to_string(n * 3 - 500);
    case Family::Unsigned: return std::to_string(n * 3);
    case Family::Zerofill: return std::to_string(n);
    // The sign changes at index 4000, whose value is 28000, so larger tables hold keys of both
    // signs.
    case Family::Big: return std::to_string(n * 1000000007LL - 4000000000000LL);
    // These values stay below the signed maximum of 9223372036854775807; the row that extremes
    // adds is the one that goes past it.
    case Family::BigUnsigned: return std::to_string(9000000000000000000ULL + static_cast<unsigned long long>(n) * 1000000007ULL);
    case Family::Decimal: {
        // The sign is written apart from the digits because a whole part of zero would lose it:
        // index 11 gives 1925 - 2000 = -75 hundredths, which must read -0.75.
        const long hundredths = n * 175 - 2000;
        const long magnitude = hundredths < 0 ? -hundredths : hundredths;
        return (hundredths < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + twoDigits(magnitude % 100);
    }
    case Family::Date: return quoted(dateOf(std::chrono::sys_days(std::chrono::year(1990) / 1 / 1) + std::chrono::days(n * 3)));
    case Family::DateTime: {
        // Steps of an hour and seven seconds move every part of the value: index 24 is 86568
        // seconds, one day and 168 seconds, so 2010-01-02 00:02:48.
        const long seconds = n * 3607;
        return quoted(dateOf(std::chrono::sys_days(std::chrono::year(2010) / 1 / 1) + std::chrono::days(seconds / 86400)) +
                      " " + twoDigits(seconds % 86400 / 3600) + ":" + twoDigits(seconds % 3600 / 60) + ":" +
                      twoDigits(seconds % 60));
    }
    case Family::Time: {
        // Negative times are valid here: index 0 gives -3000 seconds, written -00:50:00. The sign
        // goes in front of the whole value, since the hours may be zero.
        const long seconds = n * 37 - 3000;
        const long magnitude = seconds < 0 ? -seconds : seconds;
        return quoted((seconds < 0 ? "-" : "") + twoDigits(magnitude / 3600) + ":" + twoDigits(magnitude % 3600 / 60) +
                      ":" + twoDigits(magnitude % 60));
    }
    case Family::Text:
    case Family::Binary: return quoted(textOf(n, false));
    case Family::LongText: return quoted(textOf(n, true));
    }
    return "0";
}

// Values at the ends of a family's range, added as rows of their own.
std::vector<std::string> extremes(Family family) {
    switch (family) {
    case Family::Signed: return {"2147483647", "-2147483648"};
    // The lower end is left out because index 0 already has the key 0, and a second one would
    // break a primary key.
    case Family::Unsigned: return {"4294967295"};
    case Family::Big: return {"9223372036854775807", "-9223372036854775808"};
    case Family::BigUnsigned: return {"18446744073709551615"};
    // The largest number that fills the five digits of the zerofill width, not the end of the
    // type's range.
    case Family::Zerofill: return {"99999"};
    default: return {};
    }
}

// A text key's value as B may hold it where A holds text: another letter case, a trailing
// space, an accent; equal to A's under some collations and not under others.
std::string variantOf(const std::string& quoted, int which) {
    // The input is a complete literal with its quotes, so additions go in before the last
    // character, the closing quote.
    std::string text = quoted;
    switch (which) {
    case 0:
        // Only ASCII letters change. The bytes of an accented letter lie outside a to z, and an
        // escaped backslash or quote keeps its meaning.
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        return text;
    case 1: return text.substr(0, text.size() - 1) + " '";
    default: {
        // An accent replaces the first a if there is one, and otherwise an accented letter is
        // added at the end: 'a0' becomes 'á0' and 'c4' becomes 'c4é'.
        const std::size_t a = text.find('a');
        if (a != std::string::npos) return text.substr(0, a) + "\xc3\xa1" + text.substr(a + 1);
        return text.substr(0, text.size() - 1) + "\xc3\xa9'";
    }
    }
}

// A column beside the key: plain, refused by the scripts, or of a type the client cannot read.
struct Extra {
    const char* declaration;
    bool blob;
};
// The flag marks the types a MEMORY table cannot hold; engineClause gives a table with such a
// column InnoDB instead.
const Extra kExtras[] = {{"int", false},           {"double", false},        {"float", false},
                         {"text", true},           {"datetime", false},      {"decimal(10,3)", false},
                         {"enum('Y','N')", false}, {"blob", true},           {"inet6", false}};

// Columns of the kinds only the binary choice lets a script carry, drawn only with the choices.
const Extra kBinaryExtras[] = {{"varbinary(20)", false}, {"binary(4)", false}, {"bit(13)", false},
                               {"bit(1)", false},        {"longblob", true},   {"point", true},
                               {"polygon", true}};

std::string extraValue(const Extra& extra, long n) {
    if (n % 5 == 0) return "NULL";
    const std::string type = extra.declaration;
    if (type == "varbinary(20)") return n % 7 == 1 ? "''" : "LEFT(UNHEX(SHA2(" + std::to_string(n) + ", 256)), 20)";
    if (type == "binary(4)") return "UNHEX(LPAD(HEX(" + std::to_string(n % 4096 * 16) + "), 8, '0'))";
    if (type == "bit(13)") return std::to_string(n % 8192);
    if (type == "bit(1)") return std::to_string(n % 2);
    if (type == "longblob") return "REPEAT(CHAR(" + std::to_string(n % 256) + "), " + std::to_string(n % 40) + ")";
    if (type == "point") return "POINT(" + std::to_string(n) + ", -" + std::to_string(n) + ".5)";
    if (type == "polygon") {
        const std::string d = std::to_string(n % 9 + 1);
        return "ST_GeomFromText('POLYGON((0 0, " + d + " 0, " + d + " " + d + ", 0 0))')";
    }
    if (type == "int") return std::to_string(n * 11 - 70);
    if (type == "double" || type == "float") return std::to_string(n) + ".25";
    if (type == "text") return "'t\\\\" + std::to_string(n) + "\\n'";
    if (type == "datetime") return "'2001-02-03 04:05:06'";
    if (type == "decimal(10,3)") return std::to_string(n) + ".125";
    if (type == "enum('Y','N')") return n % 2 ? "'Y'" : "'N'";
    if (type == "blob") return "'b'";
    if (type == "inet6") return "'::" + std::to_string(n % 9000 + 1) + "'";
    return "NULL";
}

// A column beside the others that the changed rows must carry or leave alone: a FLOAT at
// the ends of its range, or a column one side's server computes.
enum class Special { None, FloatExtremes, GeneratedOnA, GeneratedOnB };

const char* const kSingles[] = {"3.4028234663852886e38", "-3.4028234663852886e38", "3.4028232635611926e38",
                                "1.401298464324817e-45", "-1.401298464324817e-45", "1.1754942106924411e-38",
                                "1.1754943508222875e-38", "0.1", "NULL"};

// How B's table relates to A's key.
enum class Relation { Same, OtherPrimary, NotUnique, MissingColumn, OtherType };

struct TablePlan {
    std::string name;
    std::vector<KeyType> keys;       // A's key columns (empty: no key)
    bool primaryOnA = true;
    Relation relation = Relation::Same;
    std::string engineA, engineB;
    const Extra* extra = nullptr;
    std::string otherType;           // B's declaration of the first key column (OtherType)
    long sizeA = 0, sizeB = 0;
    long offsetB = 0;
    int holesA = 0, holesB = 0;      // every holes-th index left out (0: none)
    int differ = 0;                  // every differ-th common row with other values on B (0: none)
    int variants = 0;                // every variants-th B row keyed by a variant of A's text (0: none)
    int nulls = 0;                   // every nulls-th B row with a NULL key (0: none)
    int duplicates = 0;              // every duplicates-th B row held twice (0: none)
    int extremeSides = 0;            // per extreme value: 1 A, 2 B, 3 both
    bool reorder = false;            // delete and insert again some rows
    int covered = 0;                 // a secondary index holding every column: 1 on A, 2 on B, 3 both
    Special special = Special::None;
};

struct Plan {
    bool smallPacket = false;
    bool schemaTwin = false;
    // The loopback counted as near (as it is outside the tests), for the ways meant for near
    // servers.
    bool near = false;
    std::vector<TablePlan> tables;
    // The tables and columns the run takes, and whether binary values go through.
    compare::Choices choices;
};

// Repeating a value in the list raises its weight: {0, 0, 7, 13, 2} gives 0 two times in five. The
// list must not be empty, or the modulo divides by zero.
long pick(std::mt19937_64& rng, std::initializer_list<long> values) {
    return *(values.begin() + static_cast<long>(rng() % values.size()));
}

// A size around one of the sizes the batched engine switches on, mostly small.
long drawSize(std::mt19937_64& rng, bool cheap) {
    // Drawn even when cheap already decides, so either way a call takes two numbers from the
    // generator.
    const int roll = static_cast<int>(rng() % 100);
    if (roll < 45 || cheap) return pick(rng, {0, 1, 2, 3, 7, 20, 60});
    if (roll < 75) return pick(rng, {499, 500, 501, 502, 900});
    if (roll < 87) return pick(rng, {1999, 2000, 2001, 2500});
    if (roll < 96) return pick(rng, {4999, 5000, 5001, 6000});
    return pick(rng, {9999, 10000, 10001, 12000});
}

std::string drawEngine(std::mt19937_64& rng) {
    const int roll = static_cast<int>(rng() % 100);
    if (roll < 40) return "InnoDB";
    if (roll < 55) return "MyISAM";
    if (roll < 70) return "Aria";
    if (roll < 80) return "MEMORY";
    return "InnoDB by key";
}

Plan makePlan(std::uint64_t number) {
    std::mt19937_64 rng(number);
    Plan plan;
    plan.smallPacket = rng() % 6 == 0;
    plan.schemaTwin = rng() % 12 == 0;
    // Drawn apart, so that every case builds what it built before this was drawn.
    plan.near = std::mt19937_64(number ^ 0x5bd1e995u)() % 4 == 0;
    const bool many = rng() % 25 == 0;
    const int count = many ? static_cast<int>(101 + rng() % 4) : static_cast<int>(1 + rng() % 4);
    const bool caseTwin = rng() % 6 == 0;
    std::set<std::string> names;
    for (int t = 0; t < count; ++t) {
        TablePlan table;
        table.name = "t" + std::to_string(t);
        if (caseTwin && t == 1) table.name = "T0";
        if (rng() % 5 == 0) table.name = "Tab_" + table.name;
        if (!names.insert(table.name).second) table.name += "x";
        names.insert(table.name);
        const int shape = static_cast<int>(rng() % 10);
        if (plan.smallPacket && rng() % 4 != 0) {
            table.keys = {kLongKey};
        } else if (shape < 7) {
            table.keys = {kKeyTypes[rng() % std::size(kKeyTypes)]};
        } else if (shape < 9) {
            table.keys = {kKeyTypes[rng() % std::size(kKeyTypes)], kKeyTypes[rng() % std::size(kKeyTypes)]};
        } else {
            table.keys = {kKeyTypes[rng() % std::size(kKeyTypes)]};
            table.primaryOnA = false;
        }
        const int relation = static_cast<int>(rng() % 100);
        if (!table.primaryOnA) table.relation = relation < 70 ? Relation::Same : Relation::OtherPrimary;
        else if (relation < 60) table.relation = Relation::Same;
        else if (relation < 75) table.relation = Relation::OtherPrimary;
        else if (relation < 85) table.relation = Relation::NotUnique;
        else if (relation < 89) table.relation = Relation::MissingColumn;
        else table.relation = Relation::OtherType;
        if (table.relation == Relation::OtherType) table.otherType = otherDeclaration(table.keys[0], rng);
        table.engineA = drawEngine(rng);
        table.engineB = rng() % 3 == 0 ? table.engineA : drawEngine(rng);
        if (rng() % 3 == 0) table.extra = &kExtras[rng() % std::size(kExtras)];
        const bool cheap = many || (plan.smallPacket && table.keys[0].family != Family::LongText);
        table.sizeA = many ? pick(rng, {0, 1, 2, 3}) : drawSize(rng, cheap);
        table.sizeB = many ? pick(rng, {0, 1, 2, 3}) : rng() % 3 == 0 ? table.sizeA : drawSize(rng, cheap);
        if (plan.smallPacket && table.keys[0].family == Family::LongText && rng() % 2 == 0) {
            // Many long keys missing on one side: the statements that ask about them or read
            // them back are long.
            table.sizeA = pick(rng, {2100, 3000, 4000});
            table.sizeB = pick(rng, {0, 5, 300});
            if (rng() % 2) std::swap(table.sizeA, table.sizeB);
        }
        if (!many && !plan.smallPacket && rng() % 6 == 0) {
            // One side too large for a group, the other small: the passes take the table
            // different ways.
            table.sizeA = pick(rng, {5001, 6000});
            table.sizeB = pick(rng, {0, 1, 4, 20, 499});
            if (rng() % 2) std::swap(table.sizeA, table.sizeB);
        }
        table.offsetB = static_cast<long>(rng() % 4 == 0 ? 0 : rng() % (std::max(table.sizeA, 1L) + 5));
        table.holesA = static_cast<int>(pick(rng, {0, 0, 7, 13, 2}));
        table.holesB = static_cast<int>(pick(rng, {0, 0, 5, 11, 3}));
        table.differ = static_cast<int>(pick(rng, {0, 0, 4, 9, 1}));
        table.variants = isText(table.keys[0].family) ? static_cast<int>(pick(rng, {0, 0, 3, 10, 40})) : 0;
        const bool nullable = table.relation == Relation::OtherPrimary || !table.primaryOnA;
        table.nulls = nullable ? static_cast<int>(pick(rng, {0, 4, 15, 50})) : 0;
        table.duplicates = (nullable || table.relation == Relation::NotUnique) ? static_cast<int>(pick(rng, {0, 6, 30})) : 0;
        table.extremeSides = static_cast<int>(rng() % 4);
        table.reorder = rng() % 2 == 0;
        plan.tables.push_back(std::move(table));
    }
    // Now and then, as many tables near the small size as take more than a group's rows.
    // Drawn from a generator of their own, so that the other cases' pairs stay as they were.
    std::mt19937_64 budget(number * 7919 + 17);
    if (!many && !plan.smallPacket && budget() % 25 == 0) {
        const std::size_t drawn = plan.tables.size();
        for (std::size_t i = drawn; i < 5; ++i) {
            TablePlan copy = plan.tables[i % drawn];
            copy.name += "_g" + std::to_string(i);
            plan.tables.push_back(std::move(copy));
        }
        for (auto& table : plan.tables) {
            table.sizeA = pick(budget, {3900, 4600, 5000});
            table.sizeB = pick(budget, {3900, 4600, 5000, 20});
        }
    }
    // Now and then, a large table as a day's work leaves it: keys alike but for new ones at
    // the end on one side and a few missing here and there, which the figures of key
    // ranges find without reading the rest. Drawn from a generator of its own too.
    std::mt19937_64 daily(number * 7877 + 3);
    if (!many && !plan.smallPacket && daily() % 8 == 0) {
        TablePlan& table = plan.tables[daily() % plan.tables.size()];
        table.sizeA = pick(daily, {6000, 9000, 12000});
        table.sizeB = table.sizeA + pick(daily, {0, 3, 40});
        table.offsetB = pick(daily, {0, 0, 0, 25});
        table.holesA = static_cast<int>(pick(daily, {0, 997, 3001}));
        table.holesB = static_cast<int>(pick(daily, {0, 1499}));
        table.nulls = table.duplicates = 0;
        // Mostly where both sides keep the rows in key order, as a shop's tables are.
        if (daily() % 4 != 0) {
            table.engineA = table.engineB = "InnoDB";
            table.primaryOnA = true;
            table.relation = Relation::Same;
        }
    }
    // Now and then, every table as a day's work leaves it, in key order on both sides: the
    // large tables of the figures' way then descend side by side, and one that cannot
    // answer sends them all their own ways. Drawn from a generator of its own too.
    std::mt19937_64 dailies(number * 7907 + 5);
    if (!many && !plan.smallPacket && plan.tables.size() > 1 && dailies() % 10 == 0) {
        for (TablePlan& table : plan.tables) {
            table.sizeA = pick(dailies, {5200, 6000, 9000});
            table.sizeB = table.sizeA + pick(dailies, {0, 3, 40, -20});
            table.offsetB = pick(dailies, {0, 0, 0, 25});
            table.holesA = static_cast<int>(pick(dailies, {0, 997, 3001, 13}));
            table.holesB = static_cast<int>(pick(dailies, {0, 1499, 7}));
            if (dailies() % 3 != 0) {
                table.nulls = table.duplicates = 0;
                table.engineA = table.engineB = "InnoDB";
                table.primaryOnA = true;
                table.relation = Relation::Same;
            }
        }
    }
    // Now and then, a table whose keys both sides hold alike, other values aside: the
    // everyday case, which the figures of whole tables settle. Drawn from a generator of its
    // own too.
    std::mt19937_64 mirror(number * 104729 + 7);
    if (mirror() % 4 == 0) {
        TablePlan& table = plan.tables[mirror() % plan.tables.size()];
        table.sizeB = table.sizeA;
        table.offsetB = 0;
        table.holesA = table.holesB = 0;
        table.nulls = table.duplicates = table.variants = 0;
        table.extremeSides = table.extremeSides ? 3 : 0;
    }
    // Now and then, FLOAT extremes or a column only one side computes. Drawn from a
    // generator of its own too.
    std::mt19937_64 special(number * 15485863 + 11);
    if (special() % 5 == 0) {
        TablePlan& table = plan.tables[special() % plan.tables.size()];
        table.special = static_cast<Special>(1 + special() % 3);
        // The engines that keep a MEMORY table's rows compute no columns.
        if (table.special != Special::FloatExtremes) {
            if (table.engineA == "MEMORY") table.engineA = "Aria";
            if (table.engineB == "MEMORY") table.engineB = "MyISAM";
        }
    }
    // Now and then, an InnoDB table with a secondary index that holds every column, on one
    // side or both: SELECT * may then read that index, in its own order, not the key's.
    // Drawn from a generator of its own too.
    std::mt19937_64 covering(number * 2750159 + 13);
    if (covering() % 6 == 0) {
        TablePlan& table = plan.tables[covering() % plan.tables.size()];
        table.covered = static_cast<int>(1 + covering() % 3);
    }
    // Now and then, the choices a scheduled check makes: tables chosen or left out by name or
    // pattern, columns left out of the changed rows (the key's too), and binary values let
    // through, with columns of those kinds. Drawn from a generator of its own too.
    std::mt19937_64 chosen(number * 6151 + 11);
    if (chosen() % 3 == 0) {
        compare::Choices& choices = plan.choices;
        const auto someTable = [&] { return plan.tables[chosen() % plan.tables.size()].name; };
        switch (chosen() % 5) {
        case 0: choices.tabelas = {someTable()}; break;
        case 1: choices.tabelas = {"t*", someTable()}; break;
        case 2: choices.ignorarTabelas = {someTable()}; break;
        case 3: choices.ignorarTabelas = {"?1", "Tab_*"}; break;
        default: break;
        }
        switch (chosen() % 5) {
        case 0: choices.ignorarColunas = {"*.v"}; break;
        case 1: choices.ignorarColunas = {someTable() + ".X"}; break;
        case 2: choices.ignorarColunas = {"*.k", "t?.x"}; break;
        default: break;
        }
        choices.binarios = chosen() % 2 == 0;
        if (choices.binarios) {
            for (auto& table : plan.tables) {
                if (chosen() % 2 == 0) table.extra = &kBinaryExtras[chosen() % std::size(kBinaryExtras)];
            }
        }
    }
    return plan;
}

std::string relationName(Relation relation) {
    switch (relation) {
    case Relation::Same: return "same";
    case Relation::OtherPrimary: return "other-primary";
    case Relation::NotUnique: return "not-unique";
    case Relation::MissingColumn: return "missing-column";
    case Relation::OtherType: return "other-type";
    }
    return "?";
}

// Whether side (1: A, 2: B) gets the table's covering index: InnoDB keeps the primary key's
// columns in every index, so `v` alone covers a table of the key and `v`.
bool coveredOn(const TablePlan& table, int side) {
    const std::string& engine = side == 1 ? table.engineA : table.engineB;
    const bool innodb = engine == "InnoDB" || engine == "InnoDB by key";
    return (table.covered & side) && innodb && !table.extra && table.special == Special::None;
}

std::string describePlan(const Plan& plan) {
    std::string text = plan.smallPacket ? "server: max_allowed_packet 1M\n" : "server: default\n";
    if (plan.schemaTwin) text += "schema twin in upper case\n";
    if (plan.near) text += "servers near\n";
    const auto list = [](const char* what, const std::vector<std::string>& items) {
        std::string line;
        for (const auto& item : items) line += (line.empty() ? std::string(what) + " " : ",") + item;
        return line.empty() ? line : line + "\n";
    };
    text += list("tabelas", plan.choices.tabelas) + list("ignorar-tabelas", plan.choices.ignorarTabelas) +
            list("ignorar-colunas", plan.choices.ignorarColunas) + (plan.choices.binarios ? "binarios\n" : "");
    for (const auto& table : plan.tables) {
        text += table.name + ": key";
        for (const auto& key : table.keys) text += std::string(" [") + key.declaration + "]";
        if (!table.primaryOnA) text += " (no key on A)";
        text += " B " + relationName(table.relation) + (table.otherType.empty() ? "" : " [" + table.otherType + "]");
        text += "; " + table.engineA + "/" + table.engineB + "; rows " + std::to_string(table.sizeA) + "/" +
                std::to_string(table.sizeB) + " offset " + std::to_string(table.offsetB);
        if (table.extra) text += std::string("; extra ") + table.extra->declaration;
        if (table.special == Special::FloatExtremes) text += "; float extremes";
        if (table.special == Special::GeneratedOnA) text += "; generated on A";
        if (table.special == Special::GeneratedOnB) text += "; generated on B";
        for (const int side : {1, 2}) {
            if (coveredOn(table, side)) text += std::string("; covering index on ") + (side == 1 ? "A" : "B");
        }
        text += "; holes " + std::to_string(table.holesA) + "/" + std::to_string(table.holesB) + " differ " +
                std::to_string(table.differ) + " variants " + std::to_string(table.variants) + " nulls " +
                std::to_string(table.nulls) + " duplicates " + std::to_string(table.duplicates) + " extremes " +
                std::to_string(table.extremeSides) + (table.reorder ? " reordered" : "") + "\n";
    }
    return text;
}

// A server the pair lives on, reached over loopback as root.
struct Server {
    std::string host = "127.0.0.1";
    int port = 0;
    bool options = true;

    // Only fills in the settings, so it has to come before connect.
    void configure(db::Connection& connection, const std::string& database) const {
        connection.hostName = host;
        connection.port = port;
        connection.user = "root";
        connection.password = "";
        connection.database = database;
        connection.readOptionFiles = options;
    }
};

Server smallPacketServer() {
    // Started by the first case that needs it and kept until the process ends, so later
    // small-packet cases share one server.
    static std::unique_ptr<testsupport::ExtraServer> server;
    if (!server) server = std::make_unique<testsupport::ExtraServer>(std::vector<std::string>{"--max-allowed-packet=1M"});
    return Server{"127.0.0.1", server->port(), false};
}

// Statements for one side, sent one by one.
class Side {
public:
    Side(const Server& server, const std::string& database) {
        server.configure(connection_, "mysql");
        connection_.connect();
        connection_.execute("SET SESSION sql_mode = 'STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION'");
        database_ = database;
        connection_.execute("CREATE DATABASE " + db::quoteName(database) + " CHARACTER SET utf8mb4");
    }
    ~Side() {
        // FUZZ_KEEP=1 leaves a case's databases in place, to run the tool against by hand.
        const char* keep = std::getenv("FUZZ_KEEP");
        if (keep && *keep == '1') return;
        try {
            connection_.execute("DROP DATABASE IF EXISTS " + db::quoteName(database_));
        } catch (const std::exception&) {
        }
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    void exec(const std::string& statement) { connection_.execute(statement); }
    const std::string& database() const { return database_; }

    // Each table's rows counted and hashed over its stored columns, a line each: a run that
    // wrote anything changes one of them. (CHECKSUM TABLE would take a virtual column's
    // value too, which the server does not give twice alike.)
    std::string checksums(const std::vector<TablePlan>& tables) {
        std::string text;
        for (const auto& table : tables) {
            std::string values;
            connection_.forEachRow(
                "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + database_ +
                    "' AND TABLE_NAME = '" + table.name + "' AND EXTRA NOT REGEXP 'GENERATED|VIRTUAL|PERSISTENT|STORED'"
                    " ORDER BY ORDINAL_POSITION",
                [&](const char* const* row, const unsigned long* lengths) {
                    values += ", QUOTE(" + db::quoteName(std::string(row[0], lengths[0])) + ")";
                });
            if (values.empty()) continue;
            connection_.forEachRow("SELECT COUNT(*), SUM(CRC32(CONCAT_WS(','" + values + "))) FROM " +
                                       db::quoteName(database_) + "." + db::quoteName(table.name),
                                   [&](const char* const* row, const unsigned long* lengths) {
                                       text += table.name;
                                       for (int c = 0; c < 2; ++c) {
                                           text += " " + (row[c] ? std::string(row[c], lengths[c]) : std::string("NULL"));
                                       }
                                       text += "\n";
                                   });
        }
        return text;
    }

    // Rows as value lists, sent in statements well below any packet limit.
    void insert(const std::string& table, const std::vector<std::string>& rows, bool ignore = false) {
        std::string statement;
        const std::string head = std::string(ignore ? "INSERT IGNORE INTO " : "INSERT INTO ") + db::quoteName(database_) + "." + db::quoteName(table) + " VALUES ";
        for (const auto& row : rows) {
            statement += (statement.empty() ? head : ", ") + "(" + row + ")";
            // Tested after a row is added, so a statement passes 200,000 bytes by one row at most,
            // far below the 1M packet. With no rows, nothing is sent.
            if (statement.size() > 200000) {
                exec(statement);
                statement.clear();
            }
        }
        if (!statement.empty()) exec(statement);
    }

private:
    db::Connection connection_;
    std::string database_;
};

// MEMORY takes no BLOB or geometry, a partitioned table no geometry: InnoDB stands in.
std::string engineClause(const std::string& engine, bool hasPrimary, bool blob, bool spatial) {
    if (engine == "InnoDB by key") {
        return hasPrimary && !spatial ? " ENGINE=InnoDB PARTITION BY KEY() PARTITIONS 3" : " ENGINE=InnoDB";
    }
    if (engine == "MEMORY" && blob) return " ENGINE=InnoDB";
    return " ENGINE=" + engine;
}

std::string keyName(std::size_t k) { return k == 0 ? "k" : "k" + std::to_string(k + 1); }

void build(const TablePlan& table, Side& a, Side& b, std::mt19937_64& rng) {
    const bool blob = table.extra && table.extra->blob;
    const bool spatial = table.extra && (std::string(table.extra->declaration) == "point" ||
                                         std::string(table.extra->declaration) == "polygon");
    // A's table.
    std::string columnsA;
    std::string columnsB;
    const bool nullableOnB = table.relation == Relation::OtherPrimary || !table.primaryOnA;
    for (std::size_t k = 0; k < table.keys.size(); ++k) {
        const std::string name = keyName(k);
        columnsA += db::quoteName(name) + " " + table.keys[k].declaration + (table.primaryOnA ? " NOT NULL, " : ", ");
        std::string nameB = name;
        if (table.relation == Relation::MissingColumn && k == 0) nameB = "kx";
        const std::string typeB = table.relation == Relation::OtherType && k == 0 ? table.otherType : table.keys[k].declaration;
        columnsB += db::quoteName(nameB) + " " + typeB + (nullableOnB ? " NULL, " : " NOT NULL, ");
    }
    std::string keyList;
    for (std::size_t k = 0; k < table.keys.size(); ++k) keyList += (k ? ", " : "") + db::quoteName(keyName(k));
    const std::string tail = std::string("`v` varchar(60) CHARACTER SET utf8mb4 NULL") +
                             (table.extra ? std::string(", `x` ") + table.extra->declaration + " NULL" : "");
    const auto specialColumn = [&](bool onA) -> std::string {
        switch (table.special) {
        case Special::None: return "";
        case Special::FloatExtremes: return ", `f` float NULL";
        case Special::GeneratedOnA:
        case Special::GeneratedOnB:
            if (onA == (table.special == Special::GeneratedOnA)) return ", `g` int AS (CHAR_LENGTH(`v`)) VIRTUAL";
            return ", `g` int NULL";
        }
        return "";
    };
    const auto covering = [&](int side) { return coveredOn(table, side) ? std::string(", KEY `cubra` (`v`)") : ""; };
    a.exec("CREATE TABLE " + db::quoteName(a.database()) + "." + db::quoteName(table.name) + " (" + columnsA + tail +
           specialColumn(true) +
           (table.primaryOnA ? ", PRIMARY KEY (" + keyList + ")" : "") + covering(1) + ")" +
           engineClause(table.engineA, table.primaryOnA, blob, spatial));
    bool primaryOnB = false;
    std::string definitionB;
    switch (table.relation) {
    case Relation::Same:
    case Relation::OtherType:
        primaryOnB = table.primaryOnA;
        definitionB = columnsB + tail + specialColumn(false);
        if (primaryOnB) {
            std::string listB;
            for (std::size_t k = 0; k < table.keys.size(); ++k) {
                listB += (k ? ", " : "") + db::quoteName(keyName(k));
            }
            definitionB += ", PRIMARY KEY (" + listB + ")";
        }
        break;
    case Relation::OtherPrimary:
        primaryOnB = true;
        definitionB = "`bid` int NOT NULL AUTO_INCREMENT, " + columnsB + tail + specialColumn(false) + ", PRIMARY KEY (`bid`)";
        break;
    case Relation::NotUnique: definitionB = columnsB + tail + specialColumn(false) + ", KEY (" + keyList + ")"; break;
    case Relation::MissingColumn:
        primaryOnB = true;
        {
            std::string listB = "`kx`";
            for (std::size_t k = 1; k < table.keys.size(); ++k) listB += ", " + db::quoteName(keyName(k));
            definitionB = columnsB + tail + specialColumn(false) + ", PRIMARY KEY (" + listB + ")";
        }
        break;
    }
    b.exec("CREATE TABLE " + db::quoteName(b.database()) + "." + db::quoteName(table.name) + " (" + definitionB +
           covering(2) + ")" + engineClause(table.engineB, primaryOnB, blob, spatial));

    // The key values of index n: composite keys split it so that each tuple is distinct.
    const auto keyValues = [&](long n, bool onB) {
        std::vector<std::string> values;
        if (table.keys.size() == 1) {
            values.push_back(keyValue(table.keys[0].family, n));
        } else {
            values.push_back(keyValue(table.keys[0].family, n / 3));
            values.push_back(keyValue(table.keys[1].family, n % 3));
        }
        if (onB && table.variants && n % table.variants == 1 && isText(table.keys[0].family)) {
            values[0] = variantOf(values[0], static_cast<int>(n / table.variants % 3));
        }
        if (onB && table.nulls && n % table.nulls == 2) values[0] = "NULL";
        // A text copy of a zero-filled key holds some values padded as A's column writes
        // them: the same bytes, but not the digits the lookups send.
        if (onB && table.relation == Relation::OtherType && table.keys[0].family == Family::Zerofill &&
            table.otherType.rfind("varchar", 0) == 0 && values[0] != "NULL" && n % 4 == 1) {
            values[0] = "'" + std::string(values[0].size() < 5 ? 5 - values[0].size() : 0, '0') + values[0] + "'";
        }
        return values;
    };
    const auto row = [&](const std::vector<std::string>& keys, long n, bool onB, bool other) {
        std::string text = onB && table.relation == Relation::OtherPrimary ? "NULL, " : "";
        for (const auto& key : keys) text += key + ", ";
        if (n % 31 == 5) text += "NULL";
        else if (n % 29 == 3) text += "'nul\\0o''\\\\ \xc3\xa3\xe2\x82\xac'";
        else text += "'valor " + std::to_string(n) + (other ? " outro" : "") + "'";
        if (table.extra) text += ", " + extraValue(*table.extra, other ? n + 1 : n);
        switch (table.special) {
        case Special::None: break;
        case Special::FloatExtremes: text += std::string(", ") + kSingles[(other ? n + 1 : n) % std::size(kSingles)]; break;
        case Special::GeneratedOnA:
        case Special::GeneratedOnB:
            // The plain side's value is mostly not what the other side computes.
            text += onB == (table.special == Special::GeneratedOnB) ? ", DEFAULT" : ", " + std::to_string(n % 7);
            break;
        }
        return text;
    };
    std::vector<std::string> rowsA, rowsB;
    std::vector<long> indexesA, indexesB;
    for (long n = 0; static_cast<long>(indexesA.size()) < table.sizeA; ++n) {
        if (table.holesA && n % table.holesA == 1) continue;
        indexesA.push_back(n);
    }
    for (long n = table.offsetB; static_cast<long>(indexesB.size()) < table.sizeB; ++n) {
        if (table.holesB && n % table.holesB == 2) continue;
        indexesB.push_back(n);
    }
    for (long n : indexesA) rowsA.push_back(row(keyValues(n, false), n, false, false));
    for (long n : indexesB) {
        const bool other = table.differ && n % table.differ == 0;
        rowsB.push_back(row(keyValues(n, true), n, true, other));
        if (table.duplicates && n % table.duplicates == 3) rowsB.push_back(row(keyValues(n, true), n + 7, true, true));
    }
    if (table.keys.size() == 1 && table.extremeSides) {
        long n = 1000000;
        for (const auto& extreme : extremes(table.keys[0].family)) {
            if (table.extremeSides & 1) rowsA.push_back(row({extreme}, n, false, false));
            if (table.extremeSides & 2) rowsB.push_back(row({extreme}, n, true, (n & 1) != 0));
            ++n;
        }
    }
    // Rows inserted out of key order, and on tables without a clustered key some deleted and
    // inserted again, so that a scan does not return them in key order.
    std::shuffle(rowsA.begin(), rowsA.end(), rng);
    std::shuffle(rowsB.begin(), rowsB.end(), rng);
    const auto fill = [&](Side& side, const std::string& engine, const std::vector<std::string>& rows) {
        side.insert(table.name, rows);
        if (!table.reorder || rows.size() < 4 || engine == "InnoDB" || engine == "InnoDB by key") return;
        // The first rows of the scan are the first inserted: deleted, the holes they leave are
        // filled by the same rows, now elsewhere in the scan.
        const std::size_t moved = std::min<std::size_t>(rows.size() / 4, 50);
        side.exec("DELETE FROM " + db::quoteName(side.database()) + "." + db::quoteName(table.name) + " LIMIT " +
                  std::to_string(moved));
        std::vector<std::string> again(rows.begin(), rows.begin() + static_cast<long>(moved));
        std::reverse(again.begin(), again.end());
        side.insert(table.name, again, true);
    };
    fill(a, table.engineA, rowsA);
    fill(b, table.engineB, rowsB);
}

struct Outcome {
    std::string error;
    std::string destino;
    std::string origem;
    std::string alteradosDestino;
    std::string alteradosOrigem;
    // The changed rows' counts and what they left alone, a line each.
    std::string told;
    // How many snapshots each side's connection read in: its connects and the transactions
    // it ended (the run's own ROLLBACK at the end among them).
    std::string snapshots;
};

Outcome runOnce(const Server& server, const std::string& nameA, const std::string& nameB, compare::CheckMode mode,
                Mode what, const compare::Choices& choices) {
    db::Connection bancoA;
    db::Connection bancoB;
    server.configure(bancoA, nameA);
    server.configure(bancoB, nameB);
    testsupport::TempDir dir("fuzz");
    compare::Progress progress;
    Outcome outcome;
    compare::Alterados alterados;
    try {
        compare::GerarRegistros(bancoA, bancoB, progress, dir.path(), mode, what == Mode::Changed ? &alterados : nullptr,
                                choices);
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    const auto file = [&](const char* name) {
        const auto path = dir.path() / name;
        return std::filesystem::exists(path) ? testsupport::readFile(path) : std::string("<no file>");
    };
    outcome.destino = file("ExecutarDestino.sql");
    outcome.origem = file("ExecutarOrigem.sql");
    outcome.alteradosDestino = file("AlteradosDestino.sql");
    outcome.alteradosOrigem = file("AlteradosOrigem.sql");
    for (const auto& [table, rows] : alterados.destino) outcome.told += "destino " + table + " " + std::to_string(rows) + "\r\n";
    for (const auto& [table, rows] : alterados.origem) outcome.told += "origem " + table + " " + std::to_string(rows) + "\r\n";
    for (const auto& [table, why] : alterados.leftOut) outcome.told += "fora " + table + " " + why + "\r\n";
    outcome.snapshots = "A " + std::to_string(bancoA.readGeneration()) + ", B " + std::to_string(bancoB.readGeneration());
    return outcome;
}

// Control characters shown as escapes, long lines cut.
std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text.substr(0, 300)) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == 0) out += "\\0";
        else out += static_cast<char>(c);
    }
    return text.size() > 300 ? out + "..." : out;
}

std::string firstDifference(const std::string& name, const std::string& perRow, const std::string& batched) {
    if (perRow == batched) return "";
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        // A final CRLF adds no empty line, and a lone CR stays inside its line, where shown makes
        // it visible.
        while (start < text.size()) {
            const std::size_t end = text.find("\r\n", start);
            out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 2;
        }
        return out;
    };
    const auto a = lines(perRow), b = lines(batched);
    // Where one text is the start of the other, the shorter side shows <end>. Both do when the
    // texts differ only in a final CRLF.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return name + " differs at line " + std::to_string(i + 1) + " (" + std::to_string(a.size()) + " lines per row, " +
           std::to_string(b.size()) + " batched)\n  per row: " + (i < a.size() ? shown(a[i]) : "<end>") +
           "\n  batched: " + (i < b.size() ? shown(b[i]) : "<end>") + "\n";
}

} // namespace

std::string describe(std::uint64_t number) { return describePlan(makePlan(number)); }

std::string difference(std::uint64_t number, Mode mode) {
    const Plan plan = makePlan(number);
    Server server;
    if (plan.smallPacket) {
        server = smallPacketServer();
    } else {
        server.port = testsupport::server().port;
    }
    static int counter = 0;
    const std::string stem = "fz" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    std::mt19937_64 rng(number ^ 0x9e3779b97f4a7c15ull);
    Side a(server, stem + "a");
    Side b(server, stem + "b");
    std::unique_ptr<Side> twin;
    if (plan.schemaTwin) {
        std::string upper = a.database();
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        twin = std::make_unique<Side>(server, upper);
        twin->exec("CREATE TABLE " + db::quoteName(upper) + ".`t0` (`outra` int PRIMARY KEY, `w` int)");
        twin->exec("INSERT INTO " + db::quoteName(upper) + ".`t0` VALUES (1, 1), (2, 2)");
    }
    for (const auto& table : plan.tables) build(table, a, b, rng);
    for (Side* side : {&a, &b}) {
        side->exec("COMMIT");
        std::string tables;
        for (const auto& table : plan.tables) {
            tables += (tables.empty() ? "" : ", ") + db::quoteName(side->database()) + "." + db::quoteName(table.name);
        }
        side->exec("ANALYZE TABLE " + tables);
    }
    const std::string before = a.checksums(plan.tables) + b.checksums(plan.tables);
    const char* near = std::getenv("CONFERENCIA_NEAR_ROUND_TRIP_MS");
    const std::string nearBefore = near ? near : "";
    if (plan.near) ::setenv("CONFERENCIA_NEAR_ROUND_TRIP_MS", "1000", 1);
    const Outcome perRow = runOnce(server, a.database(), b.database(), compare::CheckMode::PerRow, mode, plan.choices);
    const Outcome batched = runOnce(server, a.database(), b.database(), compare::CheckMode::Batched, mode, plan.choices);
    if (plan.near) {
        if (near) ::setenv("CONFERENCIA_NEAR_ROUND_TRIP_MS", nearBefore.c_str(), 1);
        else ::unsetenv("CONFERENCIA_NEAR_ROUND_TRIP_MS");
    }
    std::string report;
    if (perRow.error != batched.error) {
        report += "error chains differ\n  per row: " + shown(perRow.error) + "\n  batched: " + shown(batched.error) + "\n";
    }
    report += firstDifference("ExecutarDestino.sql", perRow.destino, batched.destino);
    report += firstDifference("ExecutarOrigem.sql", perRow.origem, batched.origem);
    report += firstDifference("AlteradosDestino.sql", perRow.alteradosDestino, batched.alteradosDestino);
    report += firstDifference("AlteradosOrigem.sql", perRow.alteradosOrigem, batched.alteradosOrigem);
    report += firstDifference("counts and left out", perRow.told, batched.told);
    // Each run reads each side in one snapshot, from its connect to its ROLLBACK, and
    // writes nothing.
    const std::string oneSnapshot = "A 2, B 2";
    if (perRow.snapshots != oneSnapshot || batched.snapshots != oneSnapshot) {
        report += "snapshots (connects and ends of transactions) per side\n  per row: " + perRow.snapshots +
                  "\n  batched: " + batched.snapshots + "\n";
    }
    report += firstDifference("table checksums before and after", before, a.checksums(plan.tables) + b.checksums(plan.tables));
    if (report.empty()) return "";
    return "case " + std::to_string(number) + (mode == Mode::Changed ? " (changed rows)" : "") + " differs\n" + report +
           describePlan(plan);
}

} // namespace fuzz
