#include "compare/Literals.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "db/Connection.h"
#include "db/Error.h"

namespace compare {

namespace {

// Largest count of ten-thousandths a signed 64-bit integer holds.
constexpr long double kMaxTenThousandths = 9223372036854775807.0L;

// A value with 15 integer digits keeps only three decimals (18 significant digits at
// most): its fourth decimal is rounded away half up, carrying leftwards, and 0 takes its
// place. The result may differ from the value; the caller decides whether it may be used.
void keepEighteenDigits(std::string& integer, std::string& decimals) {
    if (integer.size() < 15 || decimals[3] == '0') return;
    const bool up = decimals[3] >= '5';
    decimals[3] = '0';
    if (!up) return;
    std::string digits = integer + decimals.substr(0, 3);
    std::size_t at = digits.size();
    while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
    if (at == 0) digits.insert(0, "1");
    else ++digits[at - 1];
    integer = digits.substr(0, digits.size() - 3);
    decimals = digits.substr(digits.size() - 3) + "0";
}

// "<sign><int>.<4 digits>0" from an integer part and four decimals, leaving out the sign of
// a zero; nothing beyond 922337203685477.5807, the most ten-thousandths a signed 64-bit
// integer counts.
std::optional<std::string> fixedFromParts(bool negative, std::string integer, std::string decimals) {
    while (integer.size() > 1 && integer.front() == '0') integer.erase(0, 1);
    if (integer.empty()) integer = "0";
    if (integer.size() > 15) return std::nullopt;
    if (integer.size() == 15 &&
        (integer > "922337203685477" || (integer == "922337203685477" && decimals > "5807"))) {
        return std::nullopt;
    }
    keepEighteenDigits(integer, decimals);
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
    auto fixed = fixedFromParts(negative, std::string(integer), decimals);
    // Cutting to 18 digits always changes the fourth decimal, so the text is the number
    // exactly when it ends in the number's own four decimals.
    if (fixed && !fixed->ends_with("." + decimals + "0")) return std::nullopt;
    return fixed;
}

// Whether a literal stored into a FLOAT column gives value back. The server reads the
// literal as a DOUBLE (or a DECIMAL, which it turns into one), refuses one beyond the
// largest single as out of range, and otherwise rounds it to the nearest single.
bool readsBackAsSingle(const std::string& literal, float value) {
    const double read = std::strtod(literal.c_str(), nullptr);
    return std::fabs(read) <= static_cast<double>(std::numeric_limits<float>::max()) &&
           static_cast<float>(read) == value;
}

// The single's shortest text, where it reads back so; otherwise that of the single's own
// value as a double, which always does: near the largest single, the shortest text rounds
// up beyond it.
std::string singleText(float value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (readsBackAsSingle(text, value)) return text;
    result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value));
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
        if (auto fixed = fixedFromBinary(value); fixed && readsBackAsSingle(*fixed, value)) return *fixed;
        return singleText(value);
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

std::string hexLiteral(std::string_view bytes) {
    if (bytes.empty()) return "''";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    text.reserve(2 + 2 * bytes.size());
    for (unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string FormatFieldValue(const db::Field& field, db::Connection& target, bool binarios) {
    if (binarios && !field.isNull()) {
        switch (field.kind()) {
        case db::FieldKind::ftBoolean:
            return quoteText(field.bytes(), target);
        case db::FieldKind::ftBytes:
        case db::FieldKind::ftBlob:
            // A hexadecimal literal is a binary string whatever the client's character set,
            // and the server takes one for BIT and geometry columns too (geometry in its
            // stored form, as SELECT returns it).
            return hexLiteral(field.bytes());
        default:
            break;
        }
    }
    return FormatFieldValue(field, target);
}

} // namespace compare
