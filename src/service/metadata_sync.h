#pragma once
// Source-type metadata: tells the server, for every uploaded prompt of the tracked scope, whether
// it was collected through a project or a single conversation.

#include <string>

#include "common/error.h"
#include "common/instant.h"

namespace qm {

class Store;
class ServerClient;
struct Settings;

inline constexpr int kMetadataBatchSize = 200;

// Sends unconfirmed rows in batches of 200 until none is left, committing each confirmed batch
// before the next request. The first failure ends it; batches confirmed before stay confirmed.
Status sync_source_metadata(Store& store, const Settings& settings, const ServerClient& client,
                            const std::string& identity, Instant now);

}  // namespace qm
