/*
 * Checks how look-back hours become collection start times, which are stored per target and kept
 * until a rule's hours change. The fixture edits the settings of a temporary archive, and the
 * tests hand each call an explicit time, so no result depends on the real clock. After each rule
 * change the first test reads the cutoff before it reconciles, because a read must be right even
 * while the stored row is stale. Later tests cover merged rules, stored values out of range,
 * failed and delayed writes, and the key that separates one target's rows from another's.
 */
#include "store/collection_windows.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/archive_fixture.h"
#include "support/held_write_lock.h"
#include "common/digest.h"
#include "store/collection_target.h"
#include "store/normalize_path.h"
#include "store/prune.h"
#include "store/target_binding.h"
#include "store/tracking_scope.h"

namespace qm {
namespace {

using test::at_ms;
using test::kHourMs;
using test::kNowMs;
using test::now_plus_hours;

// Must equal Instant::earliest(), which a test below asserts. The same number is written out in
// the SQL of the range test, where one millisecond less has to be refused.
constexpr std::int64_t kAllHistoryMs = -8334601315200000;

class CollectionWindows : public ::testing::Test {
protected:
    // The folder is created before its path is normalized: an existing path takes its canonical
    // form, a missing one only the text rules, so the key could otherwise differ from the one the
    // store computes.
    CollectionWindows() {
        std::filesystem::create_directories(a.dir() / "proj");
        project_key = normalize_path((a.dir() / "proj").string());
    }

    // The trailing slash makes the configured path differ from project_key, so a match depends on
    // normalization. The returned reference points into the vector and dies with the next
    // push_back or clear.
    Project& track(Lookback hours) {
        a.settings().projects.push_back({(a.dir() / "proj").string() + "/", "Proj", true, hours});
        return a.settings().projects.back();
    }
    // Reads the cutoff without writing windows. A failed read is recorded as a test failure and
    // gives a default Instant; a project without a rule makes at() throw.
    Instant project_cutoff(Instant now) {
        auto cutoffs = collection_cutoffs(a.store(), a.settings(), now);
        EXPECT_TRUE(cutoffs.ok()) << cutoffs.error().message();
        return cutoffs.ok() ? cutoffs->projects.at(project_key) : Instant();
    }
    void reconcile(Instant now) {
        Status s = reconcile_windows(a.store(), a.settings(), now);
        ASSERT_TRUE(s.ok()) << s.error().message();
    }
    // The target key is left out of the columns and there is no filter on it, so rows of other
    // targets appear here too.
    std::string windows() { return a.rows("SELECT kind,rule_key,hours,cutoff_ms FROM collection_windows ORDER BY 1,2"); }
    std::string window(Lookback hours, std::int64_t cutoff_ms) {
        return "project|" + project_key + "|" + lookback_text(hours) + "|" + std::to_string(cutoff_ms);
    }

    test::Archive a;
    std::string project_key;
};

TEST_F(CollectionWindows, StartIsAnchoredAndRestartsOnlyWhenTheLookBackChanges) {
    Project& p = track(48);
    const Instant t0 = at_ms(kNowMs);
    reconcile(t0);
    // The start is a fixed instant, not a distance from the present: an hour later it lies 49
    // hours back, and the stored row still says 48.
    const std::int64_t start = kNowMs - 48 * kHourMs;
    EXPECT_EQ(windows(), window(48, start));

    // An hour later the start has not moved with the clock, and reconciling keeps it.
    EXPECT_EQ(project_cutoff(now_plus_hours(1)).ms(), start);
    reconcile(now_plus_hours(1));
    EXPECT_EQ(windows(), window(48, start));

    // A shorter look-back applies at once, before the stored window is rewritten.
    p.lookback_hours = 24;
    // Two hours on, a 24-hour look-back starts at kNowMs - 22 h. The stored row still holds kNowMs
    // - 48 h for 48 hours, and the differing hours are what make it not apply.
    EXPECT_EQ(project_cutoff(now_plus_hours(2)).ms(), kNowMs + 2 * kHourMs - 24 * kHourMs);
    reconcile(now_plus_hours(2));
    EXPECT_EQ(windows(), window(24, kNowMs + 2 * kHourMs - 24 * kHourMs));

    // Going back to 48 hours starts over; the first start is not restored.
    p.lookback_hours = 48;
    // Counted from the third hour, 48 hours reach back to kNowMs - 45 h, not to the first start at
    // kNowMs - 48 h.
    EXPECT_EQ(project_cutoff(now_plus_hours(3)).ms(), kNowMs + 3 * kHourMs - 48 * kHourMs);
    reconcile(now_plus_hours(3));
    EXPECT_EQ(windows(), window(48, kNowMs + 3 * kHourMs - 48 * kHourMs));

    // Removing the rule drops its window, but never another target's.
    a.exec("INSERT INTO collection_windows VALUES('other','project','x','48',5)");
    // Ends the life of the reference p, which must not be used after this.
    a.settings().projects.clear();
    reconcile(now_plus_hours(4));
    EXPECT_EQ(windows(), "project|x|48|5");
}

TEST_F(CollectionWindows, AllHistoryAndLookBacksBeyondTheRange) {
    EXPECT_EQ(Instant::earliest().ms(), kAllHistoryMs);
    const struct {
        Lookback hours;
        std::int64_t cutoff_ms;
        const char* text;
    } cases[] = {
        {std::nullopt, kAllHistoryMs, "all"},
        {4294967295u, kAllHistoryMs, "4294967295"},
        {48, kNowMs - 48 * kHourMs, "48"},
        {0, kNowMs, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cutoff_from_hours(c.hours, at_ms(kNowMs)).ms(), c.cutoff_ms) << c.text;
        EXPECT_EQ(lookback_text(c.hours), c.text);
    }
    // Near the start of the range even a small look-back leaves it.
    EXPECT_EQ(cutoff_from_hours(2, at_ms(kAllHistoryMs + kHourMs)).ms(), kAllHistoryMs);

    track(std::nullopt);
    a.settings().conversations = {{"s-big", "", true, 4294967295u}};
    reconcile(at_ms(kNowMs));
    // The conversation row comes first because the query sorts by kind, then by rule key.
    EXPECT_EQ(windows(), "conversation|s-big|4294967295|" + std::to_string(kAllHistoryMs) + ";" +
                             window(std::nullopt, kAllHistoryMs));
    EXPECT_EQ(project_cutoff(now_plus_hours(5)).ms(), kAllHistoryMs);
}

TEST_F(CollectionWindows, RulesMergeRepeatsIntoTheWiderLookBack) {
    // The first two entries are one folder spelled differently and must share a key. The third is
    // switched off and must give neither a rule nor a cutoff, although it asks for all history.
    a.settings().projects = {{(a.dir() / "proj").string(), "A", true, 24},
                             {(a.dir() / "proj").string() + "//", "B", true, 72},
                             {(a.dir() / "off").string(), "C", false, std::nullopt}};
    a.settings().conversations = {{"s1", "", true, 24}, {"s1", "", true, std::nullopt}, {"s0", "", true, 5}};
    const TrackingRules rules = tracking_rules(a.settings());
    std::vector<TrackingRule> got;
    for (const auto& [id, rule] : rules) got.push_back(rule);
    // 24 and 72 hours merge to 72, and 24 hours with all history merges to all history. The
    // expected order, conversations before projects and s0 before s1, is the order in which the
    // rules are iterated.
    EXPECT_EQ(got, (std::vector<TrackingRule>{{"conversation", "s0", 5},
                                              {"conversation", "s1", std::nullopt},
                                              {"project", project_key, 72}}));

    // Cutoffs of repeated entries keep the earliest one.
    auto cutoffs = collection_cutoffs(a.store(), a.settings(), at_ms(kNowMs));
    ASSERT_TRUE(cutoffs.ok());
    EXPECT_EQ(cutoffs->projects.size(), 1u);
    EXPECT_EQ(cutoffs->projects.at(project_key).ms(), kNowMs - 72 * kHourMs);
    EXPECT_EQ(cutoffs->conversations.at("s1").ms(), kAllHistoryMs);

    // rule_cutoff_for: the earlier of the two that are tracked.
    const struct {
        // A missing project or session is nullopt, while "elsewhere" and "nope" are given but have
        // no rule; both contribute nothing. An ms of nullopt means that neither side is tracked.
        std::optional<std::string_view> project, session;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {project_key, "s0", kNowMs - 72 * kHourMs},
        {project_key, "s1", kAllHistoryMs},
        {"elsewhere", "s0", kNowMs - 5 * kHourMs},
        {project_key, std::nullopt, kNowMs - 72 * kHourMs},
        {std::nullopt, "s1", kAllHistoryMs},
        {"elsewhere", "nope", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got_cutoff = rule_cutoff_for(*cutoffs, c.project, c.session);
        EXPECT_EQ(got_cutoff ? std::optional(got_cutoff->ms()) : std::nullopt, c.ms)
            << c.project.value_or("-") << " " << c.session.value_or("-");
    }
}

TEST_F(CollectionWindows, StoredStartOutsideTheRangeFailsUntilRewritten) {
    Project& p = track(48);
    reconcile(at_ms(kNowMs));
    // In turn: one millisecond before the earliest instant, a number too far the other way, a text
    // and a fraction. The UPDATE needs no WHERE because the table holds a single row.
    for (const char* bad : {"-8334601315200001", "8210266876800000", "'soon'", "1.5"}) {
        a.exec(std::string("UPDATE collection_windows SET cutoff_ms=") + bad);
        auto cutoffs = collection_cutoffs(a.store(), a.settings(), at_ms(kNowMs));
        ASSERT_FALSE(cutoffs.ok()) << bad;
        EXPECT_EQ(cutoffs.error().message(), "本机采集起点无效");
        EXPECT_EQ(apply_tracking_scope(a.store(), a.settings(), at_ms(kNowMs)).error().message(), "本机采集起点无效");
    }
    // The earliest instant itself is a valid start.
    a.exec("UPDATE collection_windows SET cutoff_ms=-8334601315200000");
    EXPECT_EQ(project_cutoff(at_ms(kNowMs)).ms(), kAllHistoryMs);

    a.exec("UPDATE collection_windows SET cutoff_ms=-8334601315200001");
    p.lookback_hours = 24;  // the bad row no longer counts, and the next reconcile rewrites it
    EXPECT_EQ(project_cutoff(at_ms(kNowMs)).ms(), kNowMs - 24 * kHourMs);
    reconcile(at_ms(kNowMs));
    EXPECT_EQ(windows(), window(24, kNowMs - 24 * kHourMs));
}

TEST_F(CollectionWindows, ReconcileLeavesNothingBehindOnFailure) {
    track(48);
    // The stale row is filed under the present target's key, so reconciling has to delete it;
    // under another key it would be left alone and the trigger would never fire.
    a.exec("INSERT INTO collection_windows VALUES('" + *collection_target_key(a.store(), a.settings()) +
           "','project','gone','48',5)");
    a.exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.collection_windows BEGIN SELECT RAISE(ABORT,'no'); END");
    EXPECT_FALSE(reconcile_windows(a.store(), a.settings(), at_ms(kNowMs)).ok());
    // The tracked project has no row either: whatever the failed call had inserted for it was
    // undone.
    EXPECT_EQ(windows(), "project|gone|48|5");
}

// Reconciling reads the target before it writes: while another connection writes, it waits for it.
TEST_F(CollectionWindows, ReconcileWaitsForAnotherWriter) {
    track(48);
    test::HeldWriteLock other(a.dir() / "quillmarsh.sqlite");
    reconcile(at_ms(kNowMs));
    EXPECT_TRUE(other.released());
    EXPECT_EQ(windows(), window(48, kNowMs - 48 * kHourMs));
}

TEST_F(CollectionWindows, TargetKeyFollowsCodexFolderBindingAndIdentity) {
    auto key = [&] {
        auto k = collection_target_key(a.store(), a.settings());
        EXPECT_TRUE(k.ok()) << k.error().message();
        return k.ok() ? *k : std::string();
    };
    std::filesystem::create_directories(a.dir() / "codex");
    const std::string codex = normalize_path(a.settings().codex_home);
    const std::string binding = *target_binding(a.settings());
    // The key hashes the normalized codex folder together with the binding, so a change to either
    // gives a new key.
    EXPECT_EQ(key(), sha256_hex_parts({codex, binding}));
    a.settings().codex_home += "/";  // the same folder
    EXPECT_EQ(key(), sha256_hex_parts({codex, binding}));

    // Once an identity is recorded for the binding, it takes the binding's place in the hash.
    a.exec("INSERT INTO collection_targets VALUES('" + binding + "','identity-1')");
    EXPECT_EQ(key(), sha256_hex_parts({codex, "identity-1"}));

    a.settings().collector_token = "key";
    const std::string keyed = *target_binding(a.settings());
    EXPECT_NE(keyed, binding);
    // The token changed the binding, and the recorded identity belongs to the former one, so the
    // new binding itself is hashed again.
    EXPECT_EQ(key(), sha256_hex_parts({codex, keyed}));

    // An invalid address fails every operation that needs the scope with the address error.
    a.settings().server_url = "http://collector.test/";
    // The expected text is taken from target_binding, so the checks below require the same error
    // to be passed on unchanged, whatever its wording.
    const std::string address_error = target_binding(a.settings()).error().message();
    const Instant now = at_ms(kNowMs);
    EXPECT_EQ(collection_target_key(a.store(), a.settings()).error().message(), address_error);
    EXPECT_EQ(collection_cutoffs(a.store(), a.settings(), now).error().message(), address_error);
    EXPECT_EQ(reconcile_windows(a.store(), a.settings(), now).error().message(), address_error);
    EXPECT_EQ(apply_tracking_scope(a.store(), a.settings(), now).error().message(), address_error);
    EXPECT_EQ(prune_archive(a.store(), a.settings(), now).error().message(), address_error);
}

}  // namespace
}  // namespace qm
