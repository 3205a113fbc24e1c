/*
 * Checks how the tracking settings become the scope tables that queries read. Both tests write
 * settings and a few stored rows into a temporary archive, run apply_tracking_scope at a fixed
 * time and compare whole tables as text. The first covers the identity in active_target, the
 * second the allowed projects and conversations with their cutoffs. For cutoffs the order matters:
 * reconcile_windows runs first, at an earlier time, and apply_tracking_scope then has to respect
 * what it stored.
 */
#include "store/tracking_scope.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive_fixture.h"
#include "store/collection_windows.h"
#include "store/normalize_path.h"
#include "store/target_binding.h"

namespace qm {
namespace {

using test::at_ms;
using test::kHourMs;
using test::kNowMs;

TEST(TrackingScope, ActiveTargetIdentity) {
    const std::string token = "collector-key";
    const struct {
        const char* name;
        bool with_token;
        bool store_binding;  // server_binding = the settings' binding (else some other one)
        bool store_identity;
        const char* expected;  // "<unverified>" stands for "unverified:" and the binding
    } cases[] = {
        {"no key", false, true, true, ""},
        {"bound", true, true, true, "id-7"},
        {"other binding", true, false, true, "<unverified>"},
        {"no identity", true, true, false, "<unverified>"},
    };
    for (const auto& c : cases) {
        test::Archive a;
        if (c.with_token) a.settings().collector_token = token;
        // The binding is needed in the case without a key too, so it must not depend on
        // collector_token being set.
        const std::string binding = *target_binding(a.settings());
        ASSERT_TRUE(meta_set(a.store(), "server_binding", c.store_binding ? binding : std::string(64, 'f')).ok());
        if (c.store_identity) {
            ASSERT_TRUE(meta_set(a.store(), "server_identity", "id-7").ok());
        }

        for (int round = 0; round < 2; ++round) {  // refilling keeps exactly one row
            ASSERT_TRUE(apply_tracking_scope(a.store(), a.settings(), at_ms(kNowMs)).ok()) << c.name;
        }
        // Without a key the identity is empty. With one, the stored id counts only if the stored
        // binding matches the settings, otherwise the binding itself is shown as unverified.
        const std::string expected =
            std::string(c.expected) == "<unverified>" ? "unverified:" + binding : std::string(c.expected);
        EXPECT_EQ(a.rows("SELECT identity FROM active_target"), expected) << c.name;
        EXPECT_EQ(binding.size(), 64u);
    }
}

TEST(TrackingScope, AllowedRowsCarryEffectiveCutoffs) {
    test::Archive a;
    std::filesystem::create_directories(a.dir() / "p");
    const std::string key = normalize_path((a.dir() / "p").string());
    // Two spellings of one folder: one row, the later name, the earlier cutoff.
    a.settings().projects = {{(a.dir() / "p").string(), "first", true, 24},
                             {(a.dir() / "p/").string(), "second", true, 12},
                             {(a.dir() / "q").string(), "off", false, 24}};
    a.settings().conversations = {{"s1", "Chat", true, std::nullopt}, {"s2", "", true, 6}};
    // Stored ten hours before now, the 24-hour window starts at now minus 34 hours and the 12-hour
    // one at now minus 22. The merged row must keep the 34.
    ASSERT_TRUE(reconcile_windows(a.store(), a.settings(), at_ms(kNowMs - 10 * kHourMs)).ok());
    // A leftover row that no setting backs, which the refill has to remove.
    a.exec("INSERT INTO allowed_projects VALUES('stale','x',0)");

    ASSERT_TRUE(apply_tracking_scope(a.store(), a.settings(), at_ms(kNowMs)).ok());
    // The 24-hour window stored ten hours ago still reaches back further than now minus 24 hours.
    EXPECT_EQ(a.rows("SELECT * FROM allowed_projects"),
              key + "|second|" + std::to_string(kNowMs - 34 * kHourMs));
    // The conversation without hours gets a large negative cutoff. The 6-hour one keeps its stored
    // start, 10 + 6 = 16 hours before now, and its empty title stays empty.
    EXPECT_EQ(a.rows("SELECT * FROM allowed_conversations ORDER BY session_id"),
              "s1|Chat|-8334601315200000;s2||" + std::to_string(kNowMs - 16 * kHourMs));
}

}  // namespace
}  // namespace qm
