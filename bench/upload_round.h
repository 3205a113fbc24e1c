#pragma once
// One upload run of many prompts against the local test collection server.

#include <filesystem>

namespace qm::bench {

// Builds an archive of `prompts` pending prompts under `dir`, uploads them in one run and prints
// the requests per second beside the rate of bare identity requests over the same kind of client.
void upload_round(const std::filesystem::path& dir, int prompts);

}  // namespace qm::bench
