#pragma once
// Multi-pattern substring search (Aho–Corasick) over UTF-8 bytes, ASCII letters matched without
// regard to case; every other byte, and so every non-ASCII character, must match exactly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qm {

class KeywordMatcher {
public:
    // Every pattern's bytes together may not exceed this.
    static constexpr std::size_t kMaxPatternBytes = std::size_t{1} << 20;

    struct Match {
        std::size_t pattern = 0;  // index into the patterns given to build
        std::size_t end = 0;      // byte offset just past the match
        bool operator==(const Match&) const = default;
    };

    // Fails for an empty pattern or more than kMaxPatternBytes in all. Repeats are allowed.
    static Result<KeywordMatcher> build(std::span<const std::string> patterns);

    // Whether any pattern occurs in `text`; stops at the first occurrence.
    bool contains_any(std::string_view text) const;
    // Every occurrence, overlapping ones included, by end offset (and, at one end, longest first).
    std::vector<Match> find_all(std::string_view text) const;

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    struct Edge {
        std::uint8_t byte;
        std::uint32_t to;
    };
    struct Node {
        std::vector<Edge> edges;          // sorted by byte
        std::uint32_t fail = 0;           // longest proper suffix that is also a trie node
        std::uint32_t output = kNone;     // nearest node on the fail chain (itself included) ending a pattern
        std::vector<std::uint32_t> ends;  // patterns ending exactly here
    };

    KeywordMatcher() = default;
    std::uint32_t child(std::uint32_t node, std::uint8_t byte) const;
    std::uint32_t step(std::uint32_t state, std::uint8_t byte) const;

    std::vector<Node> nodes_;
    std::array<std::uint32_t, 256> root_next_{};  // dense transitions of the root, the busiest state
};

}  // namespace qm
