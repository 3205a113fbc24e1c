/*
 * Builds a trie of the folded patterns and joins its nodes by fail links, so that a text is
 * searched for all patterns in one pass. Both searches feed each folded byte through step, which
 * moves from state to state, and then look at the state's output link to see whether a pattern
 * ends there. Nodes refer to each other by index into one vector, with the root at 0.
 */
#include "store/keyword_matcher.h"

#include <algorithm>
#include <deque>

namespace qm {
namespace {

// Only A to Z change; bytes of multi-byte UTF-8 characters are all 0x80 or above and pass through
// as they are.
constexpr std::uint8_t fold(char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + ('a' - 'A')) : b;
}

}  // namespace

Result<KeywordMatcher> KeywordMatcher::build(std::span<const std::string> patterns) {
    std::size_t total = 0;
    for (const std::string& p : patterns) {
        if (p.empty()) return Error("排除关键词不能为空");
        total += p.size();
        // The limit also bounds the trie, at most one node per byte plus the root, so an index
        // fits 32 bits and never equals kNone.
        if (total > kMaxPatternBytes) return Error("排除关键词过多或过长，无法建立匹配");
    }

    KeywordMatcher m;
    m.nodes_.reserve(total + 1);
    m.nodes_.emplace_back();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        std::uint32_t node = 0;
        for (char c : patterns[i]) {
            const std::uint8_t b = fold(c);
            std::uint32_t next = m.child(node, b);
            if (next == kNone) {
                next = static_cast<std::uint32_t>(m.nodes_.size());
                m.nodes_.emplace_back();
                // Taken only after the new node is appended, since growing the vector could
                // invalidate a reference into it.
                auto& edges = m.nodes_[node].edges;
                edges.insert(std::lower_bound(edges.begin(), edges.end(), b,
                                              [](const Edge& e, std::uint8_t v) { return e.byte < v; }),
                             Edge{b, next});
            }
            node = next;
        }
        m.nodes_[node].ends.push_back(static_cast<std::uint32_t>(i));
    }

    // Breadth first: a fail target is shallower, so it is finished before the nodes that point at it.
    // The root ends no pattern (none is empty) and keeps no output.
    m.root_next_.fill(0);
    std::deque<std::uint32_t> queue;
    for (const Edge& e : m.nodes_[0].edges) {
        m.root_next_[e.byte] = e.to;
        queue.push_back(e.to);
    }
    while (!queue.empty()) {
        const std::uint32_t node = queue.front();
        queue.pop_front();
        Node& n = m.nodes_[node];
        const std::uint32_t via_fail = m.nodes_[n.fail].output;
        // A node that ends a pattern is its own output; any other inherits the nearest one along
        // its fail chain, so a search need not walk the chain.
        n.output = !n.ends.empty() ? node : via_fail;
        for (const Edge& e : n.edges) {
            m.nodes_[e.to].fail = m.step(n.fail, e.byte);
            queue.push_back(e.to);
        }
    }
    return m;
}

std::uint32_t KeywordMatcher::child(std::uint32_t node, std::uint8_t byte) const {
    const auto& edges = nodes_[node].edges;
    auto it = std::lower_bound(edges.begin(), edges.end(), byte,
                               [](const Edge& e, std::uint8_t v) { return e.byte < v; });
    return it != edges.end() && it->byte == byte ? it->to : kNone;
}

// Falls back to ever shorter suffixes until one continues with this byte. The root always has an
// answer, itself if no pattern starts with the byte.
std::uint32_t KeywordMatcher::step(std::uint32_t state, std::uint8_t byte) const {
    while (state != 0) {
        const std::uint32_t next = child(state, byte);
        if (next != kNone) return next;
        state = nodes_[state].fail;
    }
    return root_next_[byte];
}

bool KeywordMatcher::contains_any(std::string_view text) const {
    std::uint32_t state = 0;
    for (char c : text) {
        state = step(state, fold(c));
        if (nodes_[state].output != kNone) return true;
    }
    return false;
}

// For patterns "he", "she", "hers" and the text "ushers", the state after four bytes is "she": it
// gives {1,4}, then its fail link leads to "he" and {0,4}. The last byte gives {2,6}.
std::vector<KeywordMatcher::Match> KeywordMatcher::find_all(std::string_view text) const {
    std::vector<Match> matches;
    std::uint32_t state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        state = step(state, fold(text[i]));
        for (std::uint32_t out = nodes_[state].output; out != kNone; out = nodes_[nodes_[out].fail].output) {
            for (std::uint32_t p : nodes_[out].ends) matches.push_back({p, i + 1});
        }
    }
    return matches;
}

}  // namespace qm
