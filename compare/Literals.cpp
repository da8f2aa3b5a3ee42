#include "compare/Literals.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "db/Connection.h"
#include "db/Error.h"

namespace compare {

namespace {

// Largest count of ten-thousandths a signed 64-bit integer holds.
constexpr long double kMaxTenThousandths = 9223372036854775807.0L;

// "<sign><int>.<4 digits>0" from an integer part and four decimals, leaving out the sign of
// a zero; 15 integer digits keep only three decimals (18 significant digits at most).
std::optional<std::string> fixedFromParts(bool negative, std::string integer, std::string decimals) {
    while (integer.size() > 1 && integer.front() == '0') integer.erase(0, 1);
    if (integer.empty()) integer = "0";
    if (integer.size() > 15) return std::nullopt;
    if (integer.size() == 15) {
        if (decimals[3] != '0') return std::nullopt;
        if (integer > "922337203685477" || (integer == "922337203685477" && decimals > "5807")) return std::nullopt;
    }
    const bool zero = integer == "0" && decimals == "0000";
    return std::string(negative && !zero ? "-" : "") + integer + "." + decimals + "0";
}

// Fixed text of an exact binary value, rounded to four decimals with ties to even (the
// C library prints the exact binary value, so its rounding is exact).
std::optional<std::string> fixedFromBinary(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (std::fabs(static_cast<long double>(value)) * 10000.0L > kMaxTenThousandths) return std::nullopt;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    std::string text(buffer);
    const bool negative = text.front() == '-';
    if (negative) text.erase(0, 1);
    const auto point = text.find('.');
    return fixedFromParts(negative, text.substr(0, point), text.substr(point + 1));
}

// Fixed text of a decimal number given as digits, if it equals the number exactly (no
// digit beyond the fourth decimal).
std::optional<std::string> fixedFromDecimalText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto point = text.find('.');
    const std::string_view integer = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    for (char c : integer) if (c < '0' || c > '9') return std::nullopt;
    for (char c : fraction) if (c < '0' || c > '9') return std::nullopt;
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    if (fraction.size() > 4) return std::nullopt;
    std::string decimals(fraction);
    decimals.resize(4, '0');
    return fixedFromParts(negative, std::string(integer), decimals);
}

std::string shortestSingle(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace

std::string floatLiteral(std::string_view text, db::Storage storage) {
    const std::string owned(text);
    switch (storage) {
    case db::Storage::Decimal:
        if (auto fixed = fixedFromDecimalText(text)) return *fixed;
        return owned;
    case db::Storage::Single: {
        const float value = std::strtof(owned.c_str(), nullptr);
        if (auto fixed = fixedFromBinary(value); fixed && std::strtof(fixed->c_str(), nullptr) == value) return *fixed;
        return shortestSingle(value);
    }
    case db::Storage::Double:
    case db::Storage::Other:
        break;
    }
    const double value = std::strtod(owned.c_str(), nullptr);
    if (auto fixed = fixedFromBinary(value); fixed && std::strtod(fixed->c_str(), nullptr) == value) return *fixed;
    return owned;
}

std::string quoteText(std::string_view text, db::Connection& target) {
    return "'" + target.escape(text) + "'";
}

std::string FormatFieldValue(const db::Field& field, db::Connection& target) {
    using db::FieldKind;
    if (field.isNull()) return "NULL";
    switch (field.kind()) {
    case FieldKind::ftString:
    case FieldKind::ftMemo:
        return quoteText(field.bytes(), target);
    case FieldKind::ftSmallint:
    case FieldKind::ftInteger:
    case FieldKind::ftLargeint:
        return field.text();
    case FieldKind::ftFloat:
        return floatLiteral(field.bytes(), field.storage());
    case FieldKind::ftDate:
    case FieldKind::ftTime:
    case FieldKind::ftDateTime:
        // The server's own text keeps fractions, zero dates and long times as stored.
        return "'" + field.text() + "'";
    default:
        break;
    }
    throw db::Error(std::string("Tipo não existente.") + db::fieldKindName(field.kind()));
}

} // namespace compare
