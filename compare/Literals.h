#pragma once

#include <string>
#include <string_view>

#include "db/Query.h"

namespace db { class Connection; }

namespace compare {

// The SQL literal that writes field's value into a repair script run against target:
// every literal reads back on the target as exactly the value the source holds.
// Throws "Tipo não existente.<kind>" for kinds a script cannot carry.
std::string FormatFieldValue(const db::Field& field, db::Connection& target);

// The same, and with binarios the values of kinds refused above that a script can carry
// byte for byte: BINARY, VARBINARY, the BLOBs, BIT and geometry (ftBytes, ftBlob) as
// hexadecimal literals (0x...; an empty value as ''), enum('Y','N') (ftBoolean) as its text.
std::string FormatFieldValue(const db::Field& field, db::Connection& target, bool binarios);

// bytes as a hexadecimal literal, 0x and two digits a byte; '' for none (0x alone is no
// literal to the server).
std::string hexLiteral(std::string_view bytes);

// A number of a float column: the fixed five-decimal text (12.5 -> 12.50000) when that
// text is the same value under storage's rules, otherwise an exact text of the value.
// text is the server's text of the value (for FLOAT, of its exact double).
std::string floatLiteral(std::string_view text, db::Storage storage);

// text as a string literal for target.
std::string quoteText(std::string_view text, db::Connection& target);

} // namespace compare
