#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Fuzz.h"

namespace {

// A fixed set of cases for every test run; scripts/fuzz runs any number more. Cases that once
// found a difference between the check modes stay in the list: case 45 is a table whose
// second pass took the keys its own group check had just read of the other side for its own.
class DifferentialCase : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(DifferentialCase, BatchedEndsAsPerRowEnds) {
    EXPECT_EQ(fuzz::difference(GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(Fixed, DifferentialCase, ::testing::Range<std::uint64_t>(1, 61),
                         [](const auto& info) { return "case" + std::to_string(info.param); });
// A key column missing from B's table after a table answered without lookups: the error
// chain names the lookup before.
INSTANTIATE_TEST_SUITE_P(Found, DifferentialCase, ::testing::Values<std::uint64_t>(911),
                         [](const auto& info) { return "case" + std::to_string(info.param); });

// The same cases with the changed rows: both Alterados scripts, their counts and what they
// left alone, as the row-by-row lookups give them.
class ChangedRowsCase : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ChangedRowsCase, BatchedEndsAsPerRowEnds) {
    EXPECT_EQ(fuzz::difference(GetParam(), fuzz::Mode::Changed), "");
}

INSTANTIATE_TEST_SUITE_P(Fixed, ChangedRowsCase, ::testing::Range<std::uint64_t>(1, 41),
                         [](const auto& info) { return "case" + std::to_string(info.param); });
// An empty table looked up row by row: its columns are taken from the result, which has no
// row to take fields from. Case 847: a ZEROFILL key column, whose zeros a UNION of lookups
// lost.
INSTANTIATE_TEST_SUITE_P(Found, ChangedRowsCase, ::testing::Values<std::uint64_t>(90, 847),
                         [](const auto& info) { return "case" + std::to_string(info.param); });

} // namespace
