#pragma once

// The differential check of the two check modes over generated pairs of databases: from a
// case number, a random pair of schemas and rows (key shapes, engines, sizes around every
// size the batched engine switches on, rows that differ only under the server's comparison
// rules, column types the scripts refuse or the client cannot read) is built on a test
// server, and a whole comparison runs once in CheckMode::PerRow, the reference, and once
// batched. Both must end alike: the same two script files byte for byte, or the same error
// chain with the same files left behind. The changed rows' reference looks each source row
// up on the other side by its key and compares the texts.

#include <cstdint>
#include <string>

namespace fuzz {

// What a case runs: the comparison, or the comparison with the changed rows too (both
// Alterados scripts and what they left alone must then end alike as well).
enum class Mode { Missing, Changed };

// Runs one case. Returns an empty text when both modes ended alike, and otherwise a short
// account of the first difference (the case, what was built, the first differing line of
// each script or both error chains). Some cases use a second server of their own, started
// once per program, whose max_allowed_packet is 1 MB.
std::string difference(std::uint64_t number, Mode mode = Mode::Missing);

// What the case builds, one line per table, for the account above.
std::string describe(std::uint64_t number);

} // namespace fuzz
