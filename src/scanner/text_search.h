#pragma once
// Plain substring search and replacement over bytes (no case folding, no normalisation).

#include <string>
#include <string_view>

namespace qm {

bool text_contains(std::string_view text, std::string_view needle);

// Every non-overlapping occurrence of `needle`, left to right, replaced. An empty needle changes
// nothing.
std::string text_replace(std::string_view text, std::string_view needle, std::string_view replacement);

}  // namespace qm
