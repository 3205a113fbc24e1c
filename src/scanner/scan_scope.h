#pragma once
// The scan scope: what decides which lines of which sessions the archive takes. When its digest
// changes between scans every file is read again from just after its header.

#include <string>
#include <string_view>

#include "store/collection_windows.h"
#include "store/settings.h"

namespace qm {

// Changing this text makes the next scan read every file again.
inline constexpr std::string_view kSanitizerVersion = "browser-request-attachments-v7";
inline constexpr std::string_view kScanScopeKey = "scan_scope";

// {"projects":{key:cutoff,…},"conversations":{…}}: keys in ascending byte order, each cutoff RFC
// 3339 in UTC with "Z" and a fraction only when it is not zero. Appended to `out`.
void scope_json(const CollectionCutoffs& cutoffs, std::string& out);

// [sanitiser version, cutoffs, enabled projects, enabled conversations] without spaces; each list
// holds [key, look-back hours or null] sorted by key bytes, then null first, then hours.
std::string scan_scope_text(const Settings& settings, const CollectionCutoffs& cutoffs,
                            std::string_view sanitizer_version = kSanitizerVersion);

// sha256_hex of scan_scope_text.
std::string scan_scope_digest(const Settings& settings, const CollectionCutoffs& cutoffs);

// A cutoff as the scope text writes it.
std::string scope_instant_text(Instant t);

}  // namespace qm
