#pragma once
// Fetching, page by page, the prompts the user withdrew on the server's website.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "server/server_client.h"
#include "store/store.h"

namespace qm {

inline constexpr std::size_t kWithdrawalPageLimit = 200;
inline constexpr std::size_t kWithdrawalBodyLimit = 262144;
inline constexpr int kWithdrawalPagesPerCall = 10;

// The query of one page request: "after=<cursor>&limit=200".
std::string withdrawal_query(std::int64_t after);

// Records the identity's withdrawals from its stored cursor on, one transaction per page; the
// cursor only moves forward and a page that fails its checks writes nothing. True when all are
// synced, false when the server does not offer withdrawal sync (404). After ten pages with more
// to come it fails; the next call goes on from the stored cursor.
Result<bool> sync_withdrawals(Store& store, const ServerClient& client, std::string_view identity);

}  // namespace qm
