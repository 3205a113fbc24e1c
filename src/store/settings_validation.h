#pragma once
// Checking a settings record before it is stored or used, and bringing it into its canonical form.

#include <cstddef>

#include "common/error.h"
#include "store/settings.h"

namespace qm {

inline constexpr std::size_t kMaxEnabledProjects = 500;
inline constexpr std::size_t kMaxExcludedKeywords = 200;
inline constexpr std::size_t kMaxKeywordChars = 128;
inline constexpr std::size_t kMaxCollectorKeyBytes = 8192;
inline constexpr std::size_t kMaxSessionIdBytes = 1024;
inline constexpr std::size_t kMaxDisplayNameChars = 100;

// Drops disabled entries, trims texts, canonicalises project paths and the server address,
// de-duplicates keywords and re-derives `auto_upload` and `start_at_login`. Stops at the first
// failing check with the text shown to the user; the record may then be partly rewritten.
Status validate_settings(Settings& settings);

// A collector key, a server address and at least one enabled project or conversation.
bool is_collection_ready(const Settings& settings);

}  // namespace qm
