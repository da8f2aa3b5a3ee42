#include "compare/Changes.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "compare/BatchedCheck.h"
#include "compare/Literals.h"
#include "compare/OrderedCheck.h"
#include "compare/RangeFigures.h"
#include "compare/Route.h"
#include "compare/Scan.h"
#include "compare/TimeZones.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "db/Stream.h"

namespace compare {

// Per side, per table, per column: its collation ("" for none) and whether it is declared
// NOT NULL, as information_schema tells them.
struct DeclaredColumn {
    std::string collation;
    bool notNull = false;
};
using DeclaredColumns = std::map<const db::Connection*, std::map<std::string, std::map<std::string, DeclaredColumn>>>;

// The declared columns as rowFiguresOf read them for the existence check's first pass;
// empty where they could not be read.
struct ChangeColumns {
    DeclaredColumns columns;
};

// What the first pass over the changed rows learned for the second: per table, the lines
// of the second pass where the figures found them (both directions at once), and the
// tables whose figures were equal; valid while both connections read the snapshot of then.
struct ChangeState {
    const db::Connection* a = nullptr;
    const db::Connection* b = nullptr;
    std::pair<std::uint64_t, std::uint64_t> generations;
    std::map<std::string, ScriptLines> kept;
    std::set<std::string> sameRows;
    // The whole figures of the small tables whose rows differ, on a and on b: their descent
    // starts from them.
    std::map<std::string, std::pair<Figures, Figures>> otherRows;
    bool holdsFor(const db::Connection& source, const db::Connection& target) const {
        const db::Connection* first = &source == a ? &source : &target;
        const db::Connection* second = first == &source ? &target : &source;
        return first == a && second == b &&
               generations == std::make_pair(first->readGeneration(), second->readGeneration());
    }
};

namespace {

// The UPDATE that gives the target's row the source's values where they differ (values[i]
// against there[i], nullopt for NULL), found by the source's key texts as the existence
// check finds it; nullopt where nothing differs. A value no literal carries fails as the
// INSERT of a missing row fails.
std::optional<std::string> updateLine(const std::string& table, const std::vector<db::Field>& values,
                                      const std::vector<std::optional<std::string_view>>& there,
                                      const std::vector<std::string>& keys, const std::vector<std::string>& keyTexts,
                                      db::Connection& target, bool binarios) {
    std::string set;
    try {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const db::Field& field = values[i];
            if (field.isNull() == !there[i] && (field.isNull() || field.bytes() == *there[i])) continue;
            if (!set.empty()) set += ", ";
            set += db::quoteName(field.name()) + " = " + FormatFieldValue(field, target, binarios);
        }
    } catch (const std::exception& error) {
        throw db::Error(db::wrapError("SaveRecord", error.what()));
    }
    if (set.empty()) return std::nullopt;
    std::string where;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        where += (where.empty() ? "" : " AND ") + db::quoteName(keys[k]) + " = " + quoteText(keyTexts[k], target);
    }
    return "UPDATE " + db::quoteName(table) + " SET " + set + " WHERE " + where + ";";
}

// Whether side's server computes column of table (a generated column).
bool generatedOn(db::Connection& side, const std::string& table, const std::string& column) {
    const std::string* extra = db::declaredTypeOf(side.declaredExtras(side.database, table), column);
    return extra && db::isGeneratedColumn(*extra);
}

// The columns a side's rows are compared by: each of its result's columns that the other
// side has, that neither server computes and that the choices do not leave out, in its
// result's order, with the other side's name for it. A column one side computes takes no
// value there, and its value here follows from the others' there.
struct Compared {
    std::vector<int> fields;
    std::vector<std::string> there;
};

// Column names are case-insensitive to the server, so they are matched that way.
Compared comparedColumns(const db::Query& rows, db::Connection& other, const std::string& table,
                         const Choices& choices) {
    std::map<std::string, std::string> otherNames;
    for (const auto& [name, type] : other.declaredTypes(other.database, table)) otherNames[db::lowered(name)] = name;
    Compared compared;
    // By the result's columns: an empty result has no current row to take fields from.
    for (int i = 0; i < rows.fieldCount(); ++i) {
        const db::Column& column = rows.columns()[static_cast<std::size_t>(i)];
        const auto found = otherNames.find(db::lowered(column.name));
        if (found != otherNames.end() && !column.generated && !generatedOn(other, table, found->second) &&
            !choices.ignoresColumn(table, column.name)) {
            compared.fields.push_back(i);
            compared.there.push_back(found->second);
        }
    }
    return compared;
}

// The columns of table that only one side declares: first source's, then target's.
std::pair<std::vector<std::string>, std::vector<std::string>> onlyOneSide(db::Connection& source, db::Connection& target,
                                                                          const std::string& table) {
    std::pair<std::vector<std::string>, std::vector<std::string>> only;
    const auto& here = source.declaredTypes(source.database, table);
    const auto& there = target.declaredTypes(target.database, table);
    for (const auto& [name, type] : here) {
        if (!db::declaredTypeOf(there, name)) only.first.push_back(name);
    }
    for (const auto& [name, type] : there) {
        if (!db::declaredTypeOf(here, name)) only.second.push_back(name);
    }
    return only;
}

// The columns of table that both sides hold and only one side's server computes: first
// source's, then target's.
std::pair<std::vector<std::string>, std::vector<std::string>> generatedOnOneSide(db::Connection& source,
                                                                                 db::Connection& target,
                                                                                 const std::string& table) {
    std::pair<std::vector<std::string>, std::vector<std::string>> generated;
    const auto& there = target.declaredTypes(target.database, table);
    for (const auto& [name, type] : source.declaredTypes(source.database, table)) {
        if (!db::declaredTypeOf(there, name)) continue;
        const bool here = generatedOn(source, table, name);
        if (here != generatedOn(target, table, name)) (here ? generated.first : generated.second).push_back(name);
    }
    return generated;
}

// The key columns' texts of rows' current row, as the row-by-row lookup writes them (a NULL
// as an empty text).
std::vector<std::string> keyTextsOf(const db::Query& rows, const std::vector<std::string>& keys) {
    std::vector<std::string> texts;
    for (const auto& key : keys) texts.push_back(rows.fieldByName(key).plainText());
    return texts;
}

// The lookup of a row by its key texts on side, with the existence check's conditions,
// reading first (before the columns) what the caller needs.
std::string lookupSelect(const std::string& first, db::Connection& side, const std::string& table,
                         const std::vector<std::string>& keys, const std::vector<std::string>& keyTexts) {
    std::string text = "SELECT " + first + " FROM " + db::quoteName(side.database) + "." + db::quoteName(table);
    for (const auto& line : lookupConditions(side, keys, keyTexts)) text += "\r\n" + line;
    return text;
}

// The row-by-row way: each source row looked up on the target, the reference. Appends the
// table's lines to lines and what it left alone to leftOut.
std::uint64_t rowByRow(ScanState& state, const std::string& table, const std::vector<std::string>& keys,
                       db::Connection& source, db::Connection& target, bool fromA, ScriptLines& lines,
                       std::vector<LeftOut>& leftOut) {
    Progress& progress = state.progress;
    const std::string here = fromA ? "na origem" : "no destino";
    const std::string there = fromA ? "no destino" : "na origem";
    db::Query sourceRows(&source);
    setSourceRows(sourceRows, source, table);
    sourceRows.open();
    const Compared compared = comparedColumns(sourceRows, target, table, state.choices);
    const SourceRead targetRead = sourceRead(target, table);
    db::Query lookup(&target);
    // Each source row's match: the target row's key texts, and its UPDATE if any. A target
    // row that two source rows find would be updated twice, to different values: like a key
    // that finds two target rows, it is left alone.
    std::vector<std::pair<std::string, std::optional<std::string>>> matches;
    std::map<std::string, int> found;
    bool repeatedThere = false;
    progress.rowsStart(static_cast<int>(sourceRows.recordCount()));
    state.ExistCheckCount = 0;
    std::vector<db::Field> values;
    std::vector<std::optional<std::string_view>> targetValues;
    for (sourceRows.first(); !sourceRows.eof(); sourceRows.next()) {
        countExistCheck(state);
        const std::vector<std::string> keyTexts = keyTextsOf(sourceRows, keys);
        try {
            std::vector<std::string> statement{targetRead.statement};
            for (auto& line : lookupConditions(target, keys, keyTexts)) statement.push_back(std::move(line));
            lookup.setSql(std::move(statement));
            lookup.setExactValueColumns(targetRead.exact);
            lookup.open();
        } catch (const std::exception& error) {
            throw db::Error(db::wrapError("CheckExistRecord", error.what()) + "\r" + table + "\r" +
                            lookup.statementText());
        }
        if (lookup.recordCount() > 1) {
            repeatedThere = true;
        } else if (lookup.recordCount() == 1) {
            lookup.first();
            std::string targetKey;
            for (const auto& key : keys) appendKeyPart(targetKey, lookup.fieldByName(key).bytes());
            ++found[targetKey];
            values.clear();
            targetValues.clear();
            for (std::size_t c = 0; c < compared.fields.size(); ++c) {
                values.push_back(sourceRows.field(compared.fields[c]));
                const db::Field other = lookup.fieldByName(compared.there[c]);
                targetValues.push_back(other.isNull() ? std::nullopt : std::optional(other.bytes()));
            }
            matches.emplace_back(std::move(targetKey), updateLine(table, values, targetValues, keys, keyTexts, target,
                                                                          state.choices.binarios));
        }
        progress.rowDone();
        progress.processEvents();
    }
    bool repeatedHere = false;
    std::uint64_t updates = 0;
    for (auto& [targetKey, line] : matches) {
        if (found[targetKey] > 1) {
            repeatedHere = true;
        } else if (line) {
            lines.push_back(std::move(*line));
            ++updates;
        }
    }
    if (repeatedThere) leftOut.push_back({table, "chave repetida " + there});
    if (repeatedHere) leftOut.push_back({table, "chave repetida " + here});
    return updates;
}

// Texts, one after the other in one string, each with its end and whether it is NULL: a
// batch's values held so take their bytes and a few more, where a string apiece (and a vector
// a row) took some 200 bytes a row more; the 10M pair's batches, read side by side for every
// table, held 1.7 MB so.
class Cells {
public:
    void push(std::optional<std::string_view> text) {
        if (text) bytes_.append(*text);
        ends_.push_back(bytes_.size());
        null_.push_back(!text);
    }
    std::optional<std::string_view> at(std::size_t i) const {
        if (null_[i]) return std::nullopt;
        const std::size_t start = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(start, ends_[i] - start);
    }

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
    std::vector<bool> null_;
};

// One side's rows of the ranges read in a batch: each row's key (as appendKeyPart writes it)
// and key texts, and its compared columns' values.
struct ReadRows {
    std::vector<db::Column> columns;
    std::vector<std::string> names;
    std::vector<std::string> keys;
    std::size_t keyColumns = 0;
    Cells keyTexts;
    Cells values;

    std::vector<std::string> keyTextsOf(std::size_t row) const {
        std::vector<std::string> texts;
        for (std::size_t k = 0; k < keyColumns; ++k) texts.emplace_back(*keyTexts.at(row * keyColumns + k));
        return texts;
    }
    std::optional<std::string_view> value(std::size_t row, std::size_t c) const {
        return values.at(row * columns.size() + c);
    }
};

ReadRows takeRows(db::Query& rows, const Compared& compared, const std::vector<std::string>& keys) {
    ReadRows read;
    read.keyColumns = keys.size();
    for (int field : compared.fields) {
        read.columns.push_back(rows.columns()[static_cast<std::size_t>(field)]);
        read.names.push_back(read.columns.back().name);
    }
    for (rows.first(); !rows.eof(); rows.next()) {
        std::string key;
        for (const auto& column : keys) {
            const db::Field field = rows.fieldByName(column);
            if (field.isNull()) throw std::runtime_error("null key");
            appendKeyPart(key, field.bytes());
            read.keyTexts.push(field.plainText());
        }
        read.keys.push_back(std::move(key));
        for (int field : compared.fields) {
            const db::Field value = rows.field(field);
            read.values.push(value.isNull() ? std::nullopt : std::optional<std::string_view>(value.bytes()));
        }
    }
    return read;
}

// The fields of a read row, for its literals.
std::vector<db::Field> fieldsOf(const ReadRows& rows, std::size_t row) {
    std::vector<db::Field> fields;
    for (std::size_t c = 0; c < rows.columns.size(); ++c) {
        const auto value = rows.value(row, c);
        fields.emplace_back(rows.columns[c], value ? value->data() : nullptr, value ? value->size() : 0);
    }
    return fields;
}

// What one side's row in a batch comes to: its line, or none, or (pending) the index of its
// lookup on the other side.
struct Outcome {
    std::optional<std::string> line;
    std::optional<std::size_t> lookup;
};

// The figures' way for one table after its descent, both directions: lines[0] from a to b,
// lines[1] from b to a, each in its source's key order (which is its scan order here). The
// rows of differing ranges are read in batches from both sides, compared where both hold
// the key byte for byte, the others looked up on the other side. Its steps go with other
// tables' (rowFiguresTogether), so that each step of them all takes one round trip. Throws
// where it cannot answer as the row-by-row way would (a key found twice, a statement that
// failed), for that way to take the table.
class RangeRows {
public:
    RangeRows(const FiguresTable& figured, db::Connection& a, db::Connection& b, std::vector<Piece> pieces,
              const Choices& choices)
        : figured_(figured), choices_(choices), pieces_(std::move(pieces)), sides_{&a, &b},
          reads_{sourceRead(a, figured.name), sourceRead(b, figured.name)} {
        for (std::size_t k = 0; k < figured.keys.size(); ++k) order_ += (k ? ", " : "") + db::quoteName(figured.keys[k]);
        // A UNION types its columns anew and loses what a ZEROFILL column's own type writes
        // (its zeros): there each lookup is a statement of its own, both sides' sent in one
        // round trip; elsewhere, many lookups a statement.
        const auto zerofilled = [&](db::Connection& side) {
            for (const auto& [name, type] : side.declaredTypes(side.database, figured.name)) {
                if (db::lowered(type).find("zerofill") != std::string::npos) return true;
            }
            return false;
        };
        lookupsApart_ = zerofilled(a) || zerofilled(b);
        next();
    }

    bool done() const { return batch_.empty(); }
    // The statement that reads the current batch's rows on side s, as its query sends it.
    std::string readStatement(int s) const { return read_[s]->statementText(); }

    // Reads the current batch (its statements asked ahead, or not) and compares what both
    // sides hold byte for byte; the other rows wait for their lookups.
    void compare() {
        const std::vector<std::string>& keys = figured_.keys;
        db::openSideBySide({read_[0].get(), read_[1].get()});
        for (int s = 0; s < 2; ++s) {
            compared_[s] = comparedColumns(*read_[s], *sides_[1 - s], figured_.name, choices_);
            rows_[s] = takeRows(*read_[s], compared_[s], keys);
            read_[s]->close();
        }
        // Rows whose keys both sides hold byte for byte are the rows the lookups would find:
        // compared here. The others are looked up on the other side, both sides at once.
        // A key held twice on either side (where it is no primary key there) leaves its rows
        // to the row-by-row way, which leaves them alone.
        std::unordered_map<std::string, std::size_t> inB;
        for (std::size_t r = 0; r < rows_[1].keys.size(); ++r) {
            if (!inB.emplace(rows_[1].keys[r], r).second) throw std::runtime_error("repeated key");
        }
        std::unordered_set<std::string> inA;
        for (const auto& key : rows_[0].keys) {
            if (!inA.insert(key).second) throw std::runtime_error("repeated key");
        }
        for (int s = 0; s < 2; ++s) {
            outcomes_[s].assign(rows_[s].keys.size(), Outcome{});
            lookups_[s].clear();
        }
        std::vector<bool> matchedB(rows_[1].keys.size(), false);
        // The lookup's columns: the other side's names for this side's compared columns.
        std::string lookupColumns[2];
        for (int s = 0; s < 2; ++s) {
            const auto& exact = reads_[1 - s].exact;
            for (const auto& name : compared_[s].there) {
                const bool single = std::any_of(exact.begin(), exact.end(),
                                                [&](const std::string& e) { return db::lowered(e) == db::lowered(name); });
                lookupColumns[s] += ", " + db::quoteName(name) + (single ? " + 0e0" : "");
            }
        }
        // Per side, where each of its compared columns is among the other side's read ones.
        std::vector<std::size_t> inOther[2];
        for (int s = 0; s < 2; ++s) {
            const ReadRows& other = rows_[1 - s];
            for (const auto& name : compared_[s].there) {
                std::size_t c = 0;
                while (c < other.names.size() && db::lowered(other.names[c]) != db::lowered(name)) ++c;
                if (c == other.names.size()) throw std::runtime_error("column not read");
                inOther[s].push_back(c);
            }
        }
        // The other side's values of a row read there, in this side's compared order.
        const auto valuesThere = [&](int s, std::size_t otherRow) {
            std::vector<std::optional<std::string_view>> there;
            for (std::size_t c : inOther[s]) {
                there.push_back(rows_[1 - s].value(otherRow, c));
            }
            return there;
        };
        const auto lookUp = [&](int s, std::size_t r) {
            outcomes_[s][r].lookup = lookups_[s].size();
            lookups_[s].push_back(lookupSelect(std::to_string(lookups_[s].size()) + lookupColumns[s], *sides_[1 - s],
                                               figured_.name, keys, rows_[s].keyTextsOf(r)));
        };
        for (std::size_t r = 0; r < rows_[0].keys.size(); ++r) {
            const auto found = inB.find(rows_[0].keys[r]);
            if (found == inB.end()) {
                lookUp(0, r);
                continue;
            }
            matchedB[found->second] = true;
            outcomes_[0][r].line = pairLine(0, r, valuesThere(0, found->second));
            outcomes_[1][found->second].line = pairLine(1, found->second, valuesThere(1, r));
        }
        for (std::size_t r = 0; r < rows_[1].keys.size(); ++r) {
            if (!matchedB[r]) lookUp(1, r);
        }
    }

    // The statements the lookups of the current batch send to side (0: a, 1: b).
    std::vector<std::string> lookupStatements(int side) const {
        const std::vector<std::string>& asked = lookups_[1 - side];
        if (asked.empty() || lookupsApart_) return asked;
        return sides_[side]->unionStatements(asked);
    }

    // Takes the lookups' answers (asked ahead, or not), writes the batch's lines and moves
    // on to the next batch.
    void finish() {
        // Per lookup, the one row it found (its values), or none; a second row found throws.
        using Answers = std::vector<std::optional<std::vector<std::optional<std::string>>>>;
        Answers answers[2] = {Answers(lookups_[0].size()), Answers(lookups_[1].size())};
        std::vector<bool> answered[2] = {std::vector<bool>(lookups_[0].size()), std::vector<bool>(lookups_[1].size())};
        const auto into = [&](int s) {
            return [&, s](std::size_t index, const char* const* values, const unsigned long* lengths) {
                if (answered[s][index]) throw std::runtime_error("repeated key");
                answered[s][index] = true;
                auto& row = answers[s][index].emplace();
                for (std::size_t c = 0; c < compared_[s].there.size(); ++c) {
                    row.push_back(values[c + 1] ? std::optional(std::string(values[c + 1], lengths[c + 1])) : std::nullopt);
                }
            };
        };
        if (lookupsApart_) {
            for (int s = 0; s < 2; ++s) {
                const auto take = into(s);
                for (std::size_t i = 0; i < lookups_[s].size(); ++i) {
                    sides_[1 - s]->forEachRow(lookups_[s][i], [&](const char* const* values, const unsigned long* lengths) {
                        take(i, values, lengths);
                    });
                }
            }
        } else {
            std::vector<db::UnionAsked> asked;
            if (!lookups_[0].empty()) asked.push_back({sides_[1], lookups_[0], "", into(0)});
            if (!lookups_[1].empty()) asked.push_back({sides_[0], lookups_[1], "", into(1)});
            if (!asked.empty()) db::forEachRowOfUnions(asked);
        }
        for (int s = 0; s < 2; ++s) {
            for (std::size_t r = 0; r < outcomes_[s].size(); ++r) {
                Outcome& outcome = outcomes_[s][r];
                if (outcome.lookup) {
                    const auto& answer = answers[s][*outcome.lookup];
                    // A row of a key not held byte for byte: missing there, or held under a
                    // key that its collation takes as equal (which no row here holds).
                    if (!answer) continue;
                    std::vector<std::optional<std::string_view>> there;
                    for (const auto& value : *answer) there.push_back(value ? std::optional<std::string_view>(*value) : std::nullopt);
                    outcome.line = pairLine(s, r, there);
                }
                if (outcome.line) {
                    lines[static_cast<std::size_t>(s)].push_back(std::move(*outcome.line));
                    lineKeys_[s].push_back(rows_[s].keys[r]);
                    lineKeyTexts_[s].push_back(rows_[s].keyTextsOf(r));
                }
            }
        }
        next();
    }

    std::array<ScriptLines, 2> lines;

    // Where a side does not keep the table's rows in key order: the statement that reads the
    // keys of its lines' rows in the order it keeps them (with no index to use, the server
    // reads the table from end to end, as SELECT * does, and leaves out the other rows);
    // empty where there is nothing to order.
    std::string scanOrderStatement(int s) const {
        const auto& texts = lineKeyTexts_[s];
        return compare::scanOrderStatement(*sides_[s], figured_.name, figured_.keys, texts.size(), [&](std::size_t i) {
            return std::vector<std::string_view>(texts[i].begin(), texts[i].end());
        });
    }

    // Puts side s's lines in the order statement (its scanOrderStatement) reads their keys.
    // Throws where that reads another set of keys.
    void putInScanOrder(int s, const std::string& statement) {
        if (statement.empty()) return;
        ScriptLines& own = lines[static_cast<std::size_t>(s)];
        ScriptLines ordered;
        ordered.reserve(own.size());
        for (const std::size_t i : scanOrderOf(*sides_[s], statement, figured_.keys.size(), lineKeys_[s])) {
            ordered.push_back(std::move(own[i]));
        }
        own = std::move(ordered);
    }

private:
    // The next differing ranges held by both sides, up to about kRowsPerRead rows on either
    // side, in a statement each server takes; none when all are read.
    void next() {
        batch_.clear();
        std::uint64_t rows = 0;
        std::size_t length[2] = {reads_[0].statement.size() + order_.size() + 64,
                                 reads_[1].statement.size() + order_.size() + 64};
        for (; at_ < pieces_.size(); ++at_) {
            const Piece& piece = pieces_[at_];
            if (!piece.differs() || piece.oneSided()) continue;
            if (!batch_.empty() && rows + piece.larger() > kRowsPerRead) break;
            bool fits = true;
            std::size_t longer[2];
            for (int s = 0; s < 2; ++s) {
                // Each range adds its own condition and " OR ( )".
                longer[s] = length[s] + rangesCondition(*sides_[s], figured_, {piece.range}).size() + 6;
                fits = fits && longer[s] < sides_[s]->maxStatementBytes();
            }
            if (!fits && !batch_.empty()) break;
            batch_.push_back(piece.range);
            rows += piece.larger();
            length[0] = longer[0];
            length[1] = longer[1];
        }
        if (batch_.empty()) return;
        for (int s = 0; s < 2; ++s) {
            read_[s] = std::make_unique<db::Query>(sides_[s]);
            read_[s]->setSql({reads_[s].statement + rangesCondition(*sides_[s], figured_, batch_) + order_});
            read_[s]->setExactValueColumns(reads_[s].exact);
        }
    }

    std::optional<std::string> pairLine(int s, std::size_t row, const std::vector<std::optional<std::string_view>>& there) {
        return updateLine(figured_.name, fieldsOf(rows_[s], row), there, figured_.keys, rows_[s].keyTextsOf(row),
                          *sides_[1 - s], choices_.binarios);
    }

    const FiguresTable& figured_;
    const Choices& choices_;
    std::vector<Piece> pieces_;
    db::Connection* sides_[2];
    const SourceRead reads_[2];
    std::string order_ = " ORDER BY ";
    bool lookupsApart_ = false;
    std::size_t at_ = 0;
    std::vector<KeyRange> batch_;
    std::unique_ptr<db::Query> read_[2];
    Compared compared_[2];
    ReadRows rows_[2];
    std::vector<Outcome> outcomes_[2];
    std::vector<std::string> lookups_[2];
    // Per side, the key (as appendKeyPart writes it) and key texts of each of its lines' rows.
    std::vector<std::string> lineKeys_[2];
    std::vector<std::vector<std::string>> lineKeyTexts_[2];
};

// The figures' way for several tables at once (each descended; their pieces are taken), per
// table its lines (see RangeRows): each batch of rows of them all read in one round trip,
// and their lookups in one more. The lines of a table that a side does not keep in key
// order (inKeyOrder false) are then put in that side's scan order, all tables' in one more.
std::vector<std::array<ScriptLines, 2>> rowFiguresTogether(Progress& progress, std::vector<Descent>& descents,
                                                           db::Connection& a, db::Connection& b, const Choices& choices,
                                                           const std::vector<bool>& inKeyOrder) {
    std::vector<std::unique_ptr<RangeRows>> tables;
    for (Descent& descent : descents) {
        tables.push_back(std::make_unique<RangeRows>(*descent.table, a, b, std::move(descent.pieces), choices));
    }
    db::Connection* sides[2] = {&a, &b};
    const auto ahead = [&](const std::function<std::vector<std::string>(RangeRows&, int)>& statements) {
        std::vector<db::Ahead> asked;
        std::size_t count = 0;
        for (int s = 0; s < 2; ++s) {
            db::Ahead& one = asked.emplace_back(db::Ahead{sides[s], {}});
            for (auto& table : tables) {
                if (table->done()) continue;
                for (auto& statement : statements(*table, s)) one.statements.push_back(std::move(statement));
            }
            count += one.statements.size();
        }
        if (count > 0) db::askAhead(asked);
    };
    for (;;) {
        std::vector<RangeRows*> due;
        for (auto& table : tables) {
            if (!table->done()) due.push_back(table.get());
        }
        if (due.empty()) break;
        ahead([](RangeRows& table, int s) { return std::vector<std::string>{table.readStatement(s)}; });
        for (RangeRows* table : due) table->compare();
        a.dropAhead();
        b.dropAhead();
        ahead([](RangeRows& table, int s) { return table.lookupStatements(s); });
        for (RangeRows* table : due) table->finish();
        a.dropAhead();
        b.dropAhead();
        progress.processEvents();
    }
    // Per table and side, the statement that orders its lines (empty where none is needed).
    std::vector<std::array<std::string, 2>> ordering(tables.size());
    std::vector<db::Ahead> asked{db::Ahead{sides[0], {}}, db::Ahead{sides[1], {}}};
    for (std::size_t t = 0; t < tables.size() && t < inKeyOrder.size(); ++t) {
        if (inKeyOrder[t]) continue;
        for (int s = 0; s < 2; ++s) {
            std::string& statement = ordering[t][static_cast<std::size_t>(s)];
            statement = tables[t]->scanOrderStatement(s);
            if (!statement.empty()) asked[static_cast<std::size_t>(s)].statements.push_back(statement);
        }
    }
    if (!asked[0].statements.empty() || !asked[1].statements.empty()) db::askAhead(asked);
    for (std::size_t t = 0; t < tables.size(); ++t) {
        for (int s = 0; s < 2; ++s) tables[t]->putInScanOrder(s, ordering[t][static_cast<std::size_t>(s)]);
    }
    a.dropAhead();
    b.dropAhead();
    std::vector<std::array<ScriptLines, 2>> lines;
    for (auto& table : tables) lines.push_back(std::move(table->lines));
    return lines;
}

// The figures' way for one table alone, from its descent on.
std::array<ScriptLines, 2> rowFigures(Progress& progress, const FiguresTable& figured, db::Connection& a, db::Connection& b,
                                      std::uint64_t estimatedRows, const Choices& choices, bool inKeyOrder) {
    std::vector<Descent> descents{Descent{&figured, integerSpan(a, b, figured), estimatedRows, {}}};
    descendAll(progress, a, b, descents, Grain::rows);
    return std::move(rowFiguresTogether(progress, descents, a, b, choices, {inKeyOrder}).front());
}

// The facts of one table for its changed rows (Route.h), found out as the decision asks.
class TableChangeFacts final : public ChangeFacts {
public:
    TableChangeFacts(ScanState& state, const std::string& table, const std::vector<std::string>& keys,
                     db::Connection& source, db::Connection& target,
                     const DeclaredColumns& columns)
        : state_(state), table_(table), keys_(keys), source_(source), target_(target), columns_(columns) {}

    bool perRow() override { return state_.mode == CheckMode::PerRow; }
    bool kept() override {
        return state_.changes && state_.changes->kept.count(table_) && state_.changes->holdsFor(source_, target_);
    }
    bool keysAlike() override {
        if (!compare::keysAlike(source_, target_, table_, keys_)) return false;
        for (const auto& key : keys_) {
            const auto here = collationOf(source_, key);
            if (!here || here != collationOf(target_, key)) return false;
        }
        return true;
    }
    bool valuesAlike() override { return !hashed().empty(); }
    bool sameRows() override {
        return state_.changes && state_.changes->sameRows.count(table_) && state_.changes->holdsFor(source_, target_);
    }
    KeyOrder sharedOrder() override { return keyOrderOf(state_, source_, target_, table_, keys_); }
    bool primaryOnBoth() override { return compare::primaryOnBoth(state_, source_, target_, table_, keys_); }
    bool scanReadsTable() override { return compare::scannedByKeys(state_, source_, target_, table_, keys_); }

    // The columns the figures hash: every column both sides hold, declared alike, none
    // computed by the server; empty where one is not so, or the connections do not read
    // utf8mb4.
    const std::vector<std::string>& hashed() {
        if (hashed_) return *hashed_;
        hashed_.emplace();
        if (!source_.speaksUtf8mb4() || !target_.speaksUtf8mb4()) return *hashed_;
        const auto& types = source_.declaredTypes(source_.database, table_);
        const auto& extras = source_.declaredExtras(source_.database, table_);
        const auto& otherTypes = target_.declaredTypes(target_.database, table_);
        const auto& otherExtras = target_.declaredExtras(target_.database, table_);
        std::vector<std::string> names;
        std::vector<bool> stored;
        std::vector<bool> notNull;
        for (const auto& [name, type] : types) {
            const std::string* otherType = db::declaredTypeOf(otherTypes, name);
            if (!otherType) continue;
            // A column left out is not compared, so it takes no part in the figures either;
            // a key column always does, for the hash of a row holds its key.
            const bool key = std::any_of(keys_.begin(), keys_.end(),
                                         [&](const std::string& k) { return db::lowered(k) == db::lowered(name); });
            if (!key && state_.choices.ignoresColumn(table_, name)) continue;
            const auto generatedIn = [&](const std::map<std::string, std::string>& of) {
                const std::string* extra = db::declaredTypeOf(of, name);
                return extra && db::isGeneratedColumn(*extra);
            };
            // A column either server computes is not compared (comparedColumns).
            const bool generated = generatedIn(extras) || generatedIn(otherExtras);
            // The hash of a row takes its key from the hashed columns.
            if (generated && key) return *hashed_;
            if (generated) continue;
            if (type != *otherType) return *hashed_;
            const DeclaredColumn* here = declared(source_, name);
            const DeclaredColumn* there = declared(target_, name);
            if (!valueFiguresApply(type) || !here || !there || here->collation != there->collation) return *hashed_;
            names.push_back(name);
            // A text's collation names its character set first.
            stored.push_back(here->collation.rfind("utf8mb4_", 0) == 0);
            notNull.push_back(here->notNull && there->notNull);
        }
        hashed_ = std::move(names);
        utf8mb4_ = std::move(stored);
        notNull_ = std::move(notNull);
        return *hashed_;
    }
    // The figures' table of the hashed columns (empty values where they are not alike).
    FiguresTable figuresTable() { return FiguresTable{table_, keys_, hashed(), utf8mb4_, notNull_}; }

private:
    const DeclaredColumn* declared(db::Connection& side, const std::string& column) const {
        const auto tables = columns_.find(&side);
        if (tables == columns_.end()) return nullptr;
        const auto columns = tables->second.find(table_);
        if (columns == tables->second.end()) return nullptr;
        for (const auto& [name, facts] : columns->second) {
            if (db::lowered(name) == db::lowered(column)) return &facts;
        }
        return nullptr;
    }
    std::optional<std::string> collationOf(db::Connection& side, const std::string& column) const {
        const DeclaredColumn* facts = declared(side, column);
        return facts ? std::optional(facts->collation) : std::nullopt;
    }

    ScanState& state_;
    const std::string& table_;
    const std::vector<std::string>& keys_;
    db::Connection& source_;
    db::Connection& target_;
    const DeclaredColumns& columns_;
    std::optional<std::vector<std::string>> hashed_;
    std::vector<bool> utf8mb4_;
    std::vector<bool> notNull_;
};

std::string columnsStatement(db::Connection& side) {
    return "SELECT " + side.ownSchema(side.database) +
           ", `TABLE_NAME`, `COLUMN_NAME`, IFNULL(`COLLATION_NAME`, ''), `IS_NULLABLE` = 'NO'"
           " FROM `information_schema`.`COLUMNS` WHERE `TABLE_SCHEMA` = " + quoteText(side.database, side);
}

// Takes side's answer to columnsStatement (asked ahead, or not) into columns.
void takeColumns(db::Connection& side, DeclaredColumns& columns) {
    auto& ofSide = columns[&side];
    side.forEachRow(columnsStatement(side), [&](const char* const* v, const unsigned long* n) {
        if (v[1] && v[2] && v[3] && v[4] && db::Connection::isOwnSchema(v[0], n[0])) {
            ofSide[std::string(v[1], n[1])][std::string(v[2], n[2])] =
                DeclaredColumn{std::string(v[3], n[3]), n[4] == 1 && v[4][0] == '1'};
        }
    });
}

std::string estimatesStatement(db::Connection& side) {
    return "SELECT " + side.ownSchema(side.database) + ", `TABLE_NAME`, `TABLE_ROWS`"
           " FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = " + quoteText(side.database, side);
}

} // namespace

ChangedPass RegistroAlterado(ScanState& state, db::Connection& bancoA, db::Connection& source,
                             db::Connection& target) {
    try {
        ChangedPass pass;
        const bool fromA = &source == &bancoA;
        const bool batched = state.mode == CheckMode::Batched;
        db::Query sourceTables(&source);
        db::Query targetTables(&target);
        sourceTables.setSql({tablesStatement(source)});
        targetTables.setSql({tablesStatement(target)});
        // Each column's collation and nullability on both sides, and the source's estimated
        // rows per table, in the round trip of the table lists.
        DeclaredColumns columns;
        std::map<std::string, std::uint64_t> estimates;
        if (batched) {
            db::askAhead({{&source, {sourceTables.statementText(), columnsStatement(source), estimatesStatement(source)}},
                          {&target, {targetTables.statementText(), columnsStatement(target)}}});
            db::openSideBySide({&sourceTables, &targetTables});
            try {
                for (db::Connection* side : {&source, &target}) takeColumns(*side, columns);
                source.forEachRow(estimatesStatement(source), [&](const char* const* v, const unsigned long* n) {
                    if (v[1] && v[2] && db::Connection::isOwnSchema(v[0], n[0])) {
                        estimates[std::string(v[1], n[1])] = std::strtoull(std::string(v[2], n[2]).c_str(), nullptr, 10);
                    }
                });
            } catch (const std::exception&) {
                // Without them every table is looked up row by row.
                if (endsThePass(source, target)) throw;
                columns.clear();
            }
            source.dropAhead();
            target.dropAhead();
        } else {
            sourceTables.open();
            targetTables.open();
        }
        const bool utc = alignTimeZones(source, target);
        pass.lines = {"SET @exec_trigger = 1;", "SET unique_checks = 0;", "SET foreign_key_checks = 0;"};
        if (utc) pass.lines.insert(pass.lines.end(), std::begin(kUtcScriptStart), std::end(kUtcScriptStart));

        Progress& progress = state.progress;
        // The compared tables with their keys, in the source's order.
        std::vector<std::pair<std::string, std::vector<std::string>>> tables;
        db::Query keyColumns(&bancoA);
        for (sourceTables.first(); !sourceTables.eof(); sourceTables.next()) {
            const std::string table = sourceTables.fieldByName("TABLE_NAME").text();
            if (!targetTables.locate("TABLE_NAME", table) || !state.choices.comparesTable(table)) continue;
            std::optional<std::vector<std::string>> keys;
            if (batched) keys = plannedKeys(state, bancoA, table);
            if (!keys) {
                keyColumns.setSql({keyColumnsStatement(bancoA, table)});
                keyColumns.open();
                keys.emplace();
                for (keyColumns.first(); !keyColumns.eof(); keyColumns.next()) {
                    keys->push_back(keyColumns.fieldByName("COLUMN_NAME").text());
                }
            }
            tables.emplace_back(table, std::move(*keys));
        }

        // The first pass: the whole figures of small tables, both sides at once.
        std::shared_ptr<ChangeState> fresh;
        if (batched && fromA && !columns.empty()) {
            fresh = std::make_shared<ChangeState>();
            fresh->a = &source;
            fresh->b = &target;
            try {
                std::vector<FiguresTable> small;
                for (const auto& [table, keys] : tables) {
                    const auto estimate = estimates.find(table);
                    if (keys.empty() || estimate == estimates.end() || estimate->second > kSmallTableRows) continue;
                    TableChangeFacts facts(state, table, keys, source, target, columns);
                    if (facts.keysAlike() && facts.valuesAlike()) {
                        small.push_back(facts.figuresTable());
                    }
                }
                if (!small.empty()) {
                    const auto [here, there] = tableFiguresOnBoth(source, target, small);
                    for (std::size_t i = 0; i < small.size(); ++i) {
                        if (here[i] == there[i]) fresh->sameRows.insert(small[i].name);
                        else fresh->otherRows[small[i].name] = {here[i], there[i]};
                    }
                }
            } catch (const std::exception&) {
                if (endsThePass(source, target)) throw;
                fresh->sameRows.clear();
                fresh->otherRows.clear();
            }
            fresh->generations = {source.readGeneration(), target.readGeneration()};
            state.changes = fresh;
        }

        // Each table's way, decided before any is taken: the tables the figures answer
        // descend side by side, every level of them all in the same round trips.
        std::vector<std::unique_ptr<TableChangeFacts>> facts;
        std::vector<ChangeRoute> routes;
        // Each route's reason, for the trace.
        std::vector<const char*> reasons;
        std::vector<FiguresTable> figured;
        // The descents point into figured: it never grows past this.
        figured.reserve(tables.size());
        std::vector<Descent> descents;
        // Per descent, whether both sides keep its table's rows in key order.
        std::vector<bool> inKeyOrder;
        // What the figures found, per table, both directions.
        std::map<std::string, std::array<ScriptLines, 2>> found;
        // The rounds of each table's descent, for its trace.
        std::map<std::string, std::vector<std::size_t>> levels;
        for (const auto& [table, keys] : tables) {
            auto& tableFacts = facts.emplace_back(std::make_unique<TableChangeFacts>(state, table, keys, source, target, columns));
            ChangeRoute& route = routes.emplace_back(ChangeRoute::RowByRow);
            const char*& why = reasons.emplace_back("sem chave");
            if (keys.empty()) continue;
            try {
                const auto decided = changeRouteOf(*tableFacts);
                route = decided.way;
                why = decided.why;
            } catch (const std::exception&) {
                if (endsThePass(source, target)) throw;
                why = "um dado da decisão não pôde ser lido";
            }
            if (route == ChangeRoute::RowFigures) {
                figured.push_back(tableFacts->figuresTable());
                const auto estimate = estimates.find(table);
                Descent& descent = descents.emplace_back(
                    Descent{&figured.back(), std::nullopt, estimate == estimates.end() ? 0 : estimate->second, {}});
                descent.levels = &levels[table];
                inKeyOrder.push_back(tableFacts->sharedOrder() != KeyOrder::None);
                // The first level the existence check asked by these very figures, in this
                // snapshot: the descent goes on from it.
                const auto level = state.rowLevels.find(table);
                if (level != state.rowLevels.end() && level->second.holdsFor(source, target) &&
                    level->second.table == figured.back()) {
                    descent.pieces = std::move(level->second.pieces);
                } else if (fresh && fresh->otherRows.count(table) && fresh->holdsFor(source, target)) {
                    const auto& [here, there] = fresh->otherRows.at(table);
                    descent.pieces = {Piece{KeyRange{}, here, there, false}};
                }
            }
        }
        state.rowLevels.clear();
        // What the tables the figures answer cost side by side (their levels, their rows read
        // and looked up), counted to the first of them, as the missing rows' are.
        TableTrace together;
        const std::string firstTogether = descents.empty() ? std::string() : descents.front().table->name;
        const TraceMeter togetherMeter(bancoA, fromA ? target : source);
        if (!descents.empty()) {
            try {
                std::vector<const FiguresTable*> asked;
                for (const Descent& descent : descents) asked.push_back(descent.table);
                const auto spans = integerSpans(source, target, asked);
                for (std::size_t d = 0; d < descents.size(); ++d) descents[d].span = spans[d];
                descendAll(progress, source, target, descents, Grain::rows);
                auto lines = rowFiguresTogether(progress, descents, source, target, state.choices, inKeyOrder);
                for (std::size_t d = 0; d < descents.size(); ++d) found[descents[d].table->name] = std::move(lines[d]);
            } catch (const std::exception&) {
                if (endsThePass(source, target)) throw;
                // Each table then goes its own way.
                found.clear();
            }
        }
        togetherMeter.stop(together);
        const bool foundTogether = descents.size() > 1 && !found.empty();
        progress.tablesStart(static_cast<int>(sourceTables.recordCount()));
        for (std::size_t t = 0; t < tables.size(); ++t) {
            const auto& [table, keys] = tables[t];
            std::uint64_t& updates = pass.counts.emplace_back(table, 0).second;
            const TraceMeter meter(bancoA, fromA ? target : source);
            TableTrace trace;
            trace.check = TableTrace::Check::Changed;
            trace.pass = fromA ? 1 : 2;
            trace.table = table;
            if (keys.empty()) {
                if (fromA) pass.leftOut.push_back({table, "sem chave"});
                trace.steps.push_back({"Nenhuma", reasons[t]});
                meter.stop(trace);
                progress.tableRead(trace);
                progress.tableDone();
                progress.processEvents();
                continue;
            }
            // Each column once: the pass from A names what either side lacks.
            if (fromA) {
                const auto [onlyHere, onlyThere] = onlyOneSide(source, target, table);
                for (const auto& column : onlyHere) pass.leftOut.push_back({table, "coluna " + column + " só na origem"});
                for (const auto& column : onlyThere) pass.leftOut.push_back({table, "coluna " + column + " só no destino"});
                const auto [computedHere, computedThere] = generatedOnOneSide(source, target, table);
                for (const auto& column : computedHere) pass.leftOut.push_back({table, "coluna " + column + " gerada na origem"});
                for (const auto& column : computedThere) pass.leftOut.push_back({table, "coluna " + column + " gerada no destino"});
                for (const auto& [column, type] : source.declaredTypes(source.database, table)) {
                    if (db::declaredTypeOf(target.declaredTypes(target.database, table), column) &&
                        state.choices.ignoresColumn(table, column)) {
                        pass.leftOut.push_back({table, "coluna " + column + " ignorada"});
                    }
                }
            }
            trace.steps.push_back({nameOf(routes[t]), reasons[t]});
            if (const auto rounds = levels.find(table); rounds != levels.end()) trace.levels = rounds->second;
            switch (routes[t]) {
            case ChangeRoute::KeptRows: {
                ScriptLines& kept = state.changes->kept.at(table);
                updates = kept.size();
                for (auto& line : kept) pass.lines.push_back(std::move(line));
                state.changes->kept.erase(table);
                break;
            }
            case ChangeRoute::SameRows: break;
            case ChangeRoute::RowFigures:
                try {
                    auto figures = found.find(table);
                    if (figures != found.end() && foundTogether) {
                        trace.alongside = trace.answeredAlongside = descents.size();
                    }
                    if (figures == found.end()) {
                        const auto estimate = estimates.find(table);
                        const FiguresTable figured = facts[t]->figuresTable();
                        figures = found.emplace(table, rowFigures(progress, figured, source, target,
                                                                  estimate == estimates.end() ? 0 : estimate->second,
                                                                  state.choices,
                                                                  facts[t]->sharedOrder() != KeyOrder::None))
                                      .first;
                    }
                    auto& [here, there] = figures->second;
                    updates = here.size();
                    for (auto& line : here) pass.lines.push_back(std::move(line));
                    if (fresh && fresh->holdsFor(source, target)) fresh->kept[table] = std::move(there);
                    found.erase(figures);
                    break;
                } catch (const std::exception&) {
                    if (endsThePass(source, target)) throw;
                }
                trace.steps.push_back({nameOf(ChangeRoute::RowByRow), "as figuras das linhas não responderam"});
                [[fallthrough]];
            case ChangeRoute::RowByRow:
                updates = rowByRow(state, table, keys, source, target, fromA, pass.lines, pass.leftOut);
                break;
            }
            meter.stop(trace);
            if (!firstTogether.empty() && table == firstTogether) {
                for (std::size_t side = 0; side < trace.sides.size(); ++side) trace.sides[side] += together.sides[side];
                trace.seconds += together.seconds;
            }
            progress.tableRead(trace);
            TrimWorkingSet(progress);
            progress.tableDone();
            progress.processEvents();
        }
        if (utc) pass.lines.push_back(kUtcScriptEnd);
        return pass;
    } catch (const std::exception& error) {
        throw db::Error(db::wrapError("RegistroFaltando", error.what()));
    }
}

std::optional<FiguresTable> rowFiguresOf(ScanState& state, const std::string& table,
                                         const std::vector<std::string>& keys, db::Connection& a, db::Connection& b) {
    if (!state.changesWanted || state.mode != CheckMode::Batched || keys.empty()) return std::nullopt;
    if (!state.changeColumns) {
        state.changeColumns = std::make_shared<ChangeColumns>();
        DeclaredColumns& columns = state.changeColumns->columns;
        try {
            db::askAhead({{&a, {columnsStatement(a)}}, {&b, {columnsStatement(b)}}});
            takeColumns(a, columns);
            takeColumns(b, columns);
        } catch (const std::exception&) {
            if (endsThePass(a, b)) throw;
            columns.clear();
            // What the other side answered stays unread: it must not answer a later ask.
            a.dropAhead();
            b.dropAhead();
        }
    }
    if (state.changeColumns->columns.empty()) return std::nullopt;
    TableChangeFacts facts(state, table, keys, a, b, state.changeColumns->columns);
    try {
        if (changeRouteOf(facts).way != ChangeRoute::RowFigures) return std::nullopt;
    } catch (const std::exception&) {
        if (endsThePass(a, b)) throw;
        return std::nullopt;
    }
    return facts.figuresTable();
}

} // namespace compare
