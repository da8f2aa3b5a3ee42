#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/KeySet.h"

namespace {

TEST(KeySet, FindsExactlyTheKeysAddedInAnyOrder) {
    compare::KeySet keys;
    std::vector<std::string> added = {"", "a", std::string("a\0b", 3), "ab", "b"};
    for (int i = 0; i < 2000; ++i) added.push_back("k" + std::to_string(i));
    added.push_back("a"); // a target key that is not unique
    for (const auto& key : added) keys.add(key);
    keys.freeze();

    for (const auto& key : added) EXPECT_TRUE(keys.contains(key)) << key;
    for (const std::string& absent : std::vector<std::string>{"A", "a ", std::string("a\0", 2), "k2000", "k-1", "ba"}) {
        EXPECT_FALSE(keys.contains(absent)) << absent;
    }

    // In stream order, out of order, with gaps and with absent keys between: the cursor
    // only speeds the search up, it never changes an answer.
    std::size_t cursor = 0;
    const std::vector<std::pair<std::string, bool>> walk = {
        {"", true}, {"a", true}, {"zz", false}, {"ab", true}, {"k5", true}, {"k6", true},
        {"k4", true}, {"k1999", true}, {"k2000", false}, {"", true}, {"b", true}};
    for (const auto& [key, expected] : walk) EXPECT_EQ(keys.containsFrom(key, cursor), expected) << key;
}

TEST(KeySet, EmptySetHoldsNothing) {
    compare::KeySet keys;
    keys.freeze();
    std::size_t cursor = 0;
    EXPECT_FALSE(keys.contains(""));
    EXPECT_FALSE(keys.containsFrom("x", cursor));
}

} // namespace
