#pragma once
// A folder path as a project key.

#include <string>
#include <string_view>

namespace qm {

// The canonical form where the path resolves (else the text as given), then the text rules below.
std::string normalize_path(std::string_view path);

// The text rules alone: backslashes become slashes, the long-form prefixes "//?/UNC/" (to "//")
// and "//?/" are removed, and trailing slashes are dropped except the one of a drive root "D:/".
std::string normalize_path_text(std::string text);

}  // namespace qm
