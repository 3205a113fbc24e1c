#pragma once
// The preparation every review body shares: its own connection, the stored settings, and the
// connection's scope tables filled for one instant, which is also the visible query's ?1.

#include <cstdint>

#include "common/error.h"
#include "desktop/commands/command_context.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm::commands {

struct ReviewScope {
    Store store;
    Settings settings;
    Instant now;
    std::int64_t now_ms = 0;
};

Result<ReviewScope> open_review_scope(CommandContext& ctx);

}  // namespace qm::commands
