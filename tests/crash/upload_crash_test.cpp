// An upload run killed at random moments, with new prompts arriving between runs, against the real
// HTTPS test server in this process: once a run finishes, the server holds every chosen prompt
// exactly once, under its own id, and the archive marks each uploaded exactly once.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <set>

#include "crash_fixture.h"
#include "kill_loop.h"
#include "support/collection_server.h"
#include "support/env_var.h"

namespace qm::test {
namespace {

TEST(UploadCrash, KilledUploadsStoreEveryPromptOnce) {
    CollectionServer server;
    TempDir dir;
    EnvVar config("XDG_CONFIG_HOME", (dir / "config").c_str());  // where the worker finds the key's protector
    GrowingCodex codex(dir);
    Settings settings = codex.settings();
    settings.server_url = server.base_url();
    settings.collector_token = std::string(CollectionServer::kDefaultCollectorKey);
    const auto archive = dir / "archive.sqlite";
    GrowingCodex::prepare_archive(archive, settings);
    for (int i = 0; i < 3; ++i) codex.add_prompts(codex.new_session(), 20);

    const std::vector<std::string> upload{"upload", archive.string(), now_argument(), server.ca_file().string()};
    KillLoop kills(dir / "worker.log", std::chrono::milliseconds(500));
    const int wanted = wanted_kills(30);
    for (int attempt = 0; kills.kills() < wanted && attempt < 4 * wanted; ++attempt) {
        if (attempt > 0) codex.grow(kills.random(), 0);
        if (kills.run_killed(upload)) {
            ASSERT_EQ(integrity(archive), "ok") << "after kill " << kills.kills() << "; " << kills.figures();
        }
    }
    kills.run_to_end(upload);

    const std::vector<std::string> bodies = server.prompt_bodies();
    std::cout << "[ upload crash ] " << kills.figures() << ", " << codex.complete_prompts() << " prompts, "
              << bodies.size() << " upload requests\n";
    RecordProperty("kills", kills.kills());

    // The chosen prompts: every prompt of the tracked project.
    EXPECT_EQ(archive_rows(archive, "SELECT count(*) FROM prompts"), std::to_string(codex.complete_prompts()));
    std::string stored;
    std::set<std::string> stored_ids;
    auto on_server = server.stored_prompts();
    std::sort(on_server.begin(), on_server.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    for (const auto& p : on_server) {
        EXPECT_TRUE(stored_ids.insert(p.id).second) << "stored twice: " << p.id;
        stored += (stored.empty() ? "" : ";") + p.id + "|" + p.fingerprint + "|" + p.content;
    }
    EXPECT_TRUE(same_rows(stored, archive_rows(archive, "SELECT id,fingerprint,content FROM prompts ORDER BY id")));

    // A prompt sent again after a kill went under its own id, never a new one.
    std::set<std::string> sent_ids;
    for (const std::string& body : bodies) sent_ids.insert(nlohmann::json::parse(body).at("id").get<std::string>());
    EXPECT_EQ(sent_ids, stored_ids);

    EXPECT_EQ(integrity(archive), "ok");
    EXPECT_EQ(archive_rows(archive, "SELECT count(DISTINCT identity),count(*) FROM server_receipts"),
              "1|" + std::to_string(codex.complete_prompts()));
    EXPECT_EQ(archive_rows(archive, "SELECT count(*) FROM prompts p WHERE NOT EXISTS "
                                    "(SELECT 1 FROM server_receipts r WHERE r.id=p.id AND r.fingerprint=p.fingerprint)"),
              "0");
    EXPECT_EQ(archive_rows(archive, "SELECT count(*) FROM server_withdrawals"), "0");
}

}  // namespace
}  // namespace qm::test
