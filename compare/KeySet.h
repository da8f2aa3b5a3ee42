#pragma once

// A set of byte strings built once and then only searched: the key values of one target
// table. Keys live in fixed-size blocks (never moved once written) and an open-addressing
// table of indexes into (hash, pointer, length) entries finds them in about two cache misses, where a node-based
// set would take three or more; with a million keys per table that is most of the check's time.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace compare {

class KeySet {
public:
    // Copies key in; call freeze() after the last add() and before any search.
    void add(std::string_view key);
    void freeze();
    bool contains(std::string_view key) const;

    // contains() for keys searched in about the order they were added, as when both sides
    // return a table in the order of the same primary key: the key after the last one found
    // is tried first, so the common case reads memory in sequence and hashes nothing.
    // cursor starts at 0 and is kept by the caller between calls.
    bool containsFrom(std::string_view key, std::size_t& cursor) const;

private:
    struct Entry {
        std::uint64_t hash;
        const char* data;
        std::size_t length;
    };
    static bool holds(const Entry& entry, std::string_view key);
    static std::uint64_t hashOf(std::string_view key);

    // Index of key in entries_, or entries_.size() when absent.
    std::size_t find(std::string_view key) const;
    const char* store(std::string_view key);

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t blockUsed_ = 0;
    std::size_t blockSize_ = 0;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_; // 1 + index into entries_; 0 marks an empty slot
    std::size_t mask_ = 0;
};

} // namespace compare
