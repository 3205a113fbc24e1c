#include "store/prompt_search.h"

#include <algorithm>
#include <vector>

#include "common/utf8.h"

namespace qm {
namespace {

// Enough pieces to make a search selective; each one more costs a walk of its list in the index.
constexpr std::size_t kMaxPieces = 12;

}  // namespace

std::optional<std::string> search_index_query(std::string_view text) {
    std::vector<std::size_t> starts;  // where each character begins, then the end
    for (std::size_t pos = 0; pos < text.size();) {
        starts.push_back(pos);
        char32_t c = 0;
        // The index's tokenizer stops at a NUL.
        if (!decode_utf8(text, pos, c) || c == 0) return std::nullopt;
    }
    starts.push_back(text.size());
    std::size_t chars = starts.size() - 1;
    // In a stored text the match may be followed by stray continuation bytes, which the index's
    // decoder reads into the match's last character; a last character outside ASCII is left out.
    if (chars > 0 && static_cast<unsigned char>(text[starts[chars - 1]]) >= 0x80) --chars;
    if (chars < 3) return std::nullopt;

    std::vector<std::string_view> pieces;
    for (std::size_t i = 0; i + 3 <= chars; ++i) {
        const std::string_view piece = text.substr(starts[i], starts[i + 3] - starts[i]);
        if (std::find(pieces.begin(), pieces.end(), piece) == pieces.end()) pieces.push_back(piece);
    }
    if (pieces.size() > kMaxPieces) {
        std::vector<std::string_view> spread;
        for (std::size_t k = 0; k < kMaxPieces; ++k) spread.push_back(pieces[k * (pieces.size() - 1) / (kMaxPieces - 1)]);
        pieces = std::move(spread);
    }

    std::string query;
    for (const std::string_view piece : pieces) {
        if (!query.empty()) query += ' ';
        query += '"';
        for (const char ch : piece) {
            if (ch == '"') query += '"';
            query += ch;
        }
        query += '"';
    }
    return query;
}

}  // namespace qm
