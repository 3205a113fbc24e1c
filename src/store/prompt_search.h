#pragma once
// The search index's side of the list search: the index narrows a search down to the prompts that
// may match, and the search's own condition then decides, so the index never changes an answer.

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// A query of the search index (prompt_search) for the prompts whose title or text may contain
// `text` under the list search's rule: quoted pieces of three characters, all of which any such
// prompt holds. None when the text gives no piece the index can vouch for: fewer than three
// characters, not valid UTF-8, or a NUL in it; every prompt must then be looked at.
std::optional<std::string> search_index_query(std::string_view text);

}  // namespace qm
