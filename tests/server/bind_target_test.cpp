/*
 * Runs bind_target against a real database in a temporary folder and checks how collection windows
 * pass from the key made of the settings' binding to the key made of a server identity. Windows
 * are first put under the old key, through reconcile_windows or put_window; then the test binds
 * and looks under both keys, which the fixture works out itself with key_of. Two tests make the
 * call fail and expect none of its writes to remain.
 */
#include "server/bind_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/digest.h"
#include "store/collection_target.h"
#include "store/collection_windows.h"
#include "store/normalize_path.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/target_binding.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

constexpr const char* kBase = "https://collect.example/";
constexpr const char* kOwner = "5f0c6b2e-8d4a-4c1e-9a3b-2d7e6f1a0b9c";

struct Fixture {
    Fixture() {
        // A constructor cannot hold gtest's ASSERT macros, which return from the function, so a
        // failed open is only reported here.
        auto opened = open_store(dir / "archive.db");
        EXPECT_TRUE(opened.ok()) << opened.error().chain();
        store.emplace(std::move(opened).value());
        settings = default_settings();
        settings.codex_home = (dir / "codex").string();
        settings.server_url = kBase;
        settings.collector_token = "qmk_first_key";
        settings.projects = {{(dir / "proj").string(), "proj", true, 48}};
        settings.conversations = {{"session-1", "one", true, std::nullopt}};
    }

    // A target key hashes the normalized Codex folder with an owner, which is the binding before
    // the call and the identity after it.
    std::string key_of(std::string_view owner) {
        return sha256_hex_parts({normalize_path(settings.codex_home), owner});
    }
    // Computed anew from the current settings, so changing the collector token changes what
    // f.binding() means from there on.
    std::string binding() { return target_binding(settings).value(); }
    std::vector<CollectionWindow> windows(const std::string& target) {
        auto rows = collection_windows_of(*store, target);
        EXPECT_TRUE(rows.ok()) << rows.error().chain();
        return rows.ok() ? rows.value() : std::vector<CollectionWindow>{};
    }
    void put_window(const std::string& target, const std::string& rule_key, const std::string& hours,
                    std::int64_t cutoff_ms) {
        auto st = store->db().prepare("INSERT INTO collection_windows VALUES(?1,'project',?2,?3,?4)");
        ASSERT_TRUE(st.ok());
        ASSERT_TRUE(st->bind(1, std::string_view(target)).ok());
        ASSERT_TRUE(st->bind(2, std::string_view(rule_key)).ok());
        ASSERT_TRUE(st->bind(3, std::string_view(hours)).ok());
        ASSERT_TRUE(st->bind(4, cutoff_ms).ok());
        ASSERT_TRUE(st->run().ok());
    }
    std::optional<std::string> meta(std::string_view key) { return meta_get(*store, key).value(); }
    std::optional<std::string> bound_identity(const std::string& binding) {
        auto st = store->db().prepare("SELECT identity FROM collection_targets WHERE binding=?1");
        EXPECT_TRUE(st->bind(1, std::string_view(binding)).ok());
        // No row means the binding has not been tied to an identity.
        return st->step().value() ? std::optional(st->column_text(0)) : std::nullopt;
    }

    test::TempDir dir;
    // Declared after dir, so the store is destroyed first, while the folder object it lives in
    // still exists.
    std::optional<Store> store;
    Settings settings;
    const std::string identity = sha256_hex_parts({kBase, kOwner});
};

// Taking the vector by value leaves the caller's rows untouched; with only the target replaced,
// the comparison demands that look-back and start survive the move unchanged.
std::vector<CollectionWindow> retargeted(std::vector<CollectionWindow> windows, const std::string& target) {
    for (auto& w : windows) w.target = target;
    return windows;
}

TEST(BindTarget, MovesTheBindingsWindowsToTheIdentityAndRecordsIt) {
    Fixture f;
    const Instant now = Instant::from_ms(1'700'000'000'000).value();
    ASSERT_TRUE(reconcile_windows(*f.store, f.settings, now).ok());
    const std::string old_key = f.key_of(f.binding());
    const auto before = f.windows(old_key);
    // One project and one conversation in the settings give two windows.
    ASSERT_EQ(before.size(), 2u);

    // The second call finds nothing left under the old key and changes nothing.
    for (int call = 0; call < 2; ++call) {
        ASSERT_TRUE(bind_target(*f.store, f.settings, f.identity).ok());
        EXPECT_EQ(f.windows(f.key_of(f.identity)), retargeted(before, f.key_of(f.identity)));
        EXPECT_TRUE(f.windows(old_key).empty());
        EXPECT_EQ(f.bound_identity(f.binding()), f.identity);
        EXPECT_EQ(f.meta("server_identity"), f.identity);
        EXPECT_EQ(f.meta("server_binding"), f.binding());
        EXPECT_EQ(collection_target_key(*f.store, f.settings).value(), f.key_of(f.identity));
    }

    // A new key of the same account finds the windows under the identity.
    f.settings.collector_token = "qmk_second_key";
    // The new token gives a new binding with no identity recorded for it, so it has to be bound as
    // well before the lookup can reach the existing windows.
    ASSERT_TRUE(bind_target(*f.store, f.settings, f.identity).ok());
    EXPECT_EQ(collection_target_key(*f.store, f.settings).value(), f.key_of(f.identity));
    EXPECT_EQ(f.windows(f.key_of(f.identity)), retargeted(before, f.key_of(f.identity)));
    EXPECT_EQ(f.meta("server_binding"), f.binding());
}

TEST(BindTarget, MergesWithWindowsTheIdentityAlreadyHas) {
    Fixture f;
    const std::string old_key = f.key_of(f.binding());
    const std::string new_key = f.key_of(f.identity);
    // Same look-back: the earlier start wins, whichever side holds it.
    f.put_window(old_key, "a", "48", 100);
    f.put_window(new_key, "a", "48", 200);
    f.put_window(old_key, "b", "48", 300);
    f.put_window(new_key, "b", "48", 50);
    // Different look-back: the binding's window wins, start and look-back.
    f.put_window(old_key, "c", "24", 900);
    // This start is far earlier than 900, yet it must lose: the earlier-start rule holds only for
    // equal look-backs.
    f.put_window(new_key, "c", "all", -8334601315200000);
    // Only on one side: kept as it is.
    f.put_window(new_key, "d", "12", 7);

    ASSERT_TRUE(bind_target(*f.store, f.settings, f.identity).ok());
    const std::vector<CollectionWindow> expected = {
        {new_key, "project", "a", "48", 100},
        {new_key, "project", "b", "48", 50},
        {new_key, "project", "c", "24", 900},
        {new_key, "project", "d", "12", 7},
    };
    EXPECT_EQ(f.windows(new_key), expected);
    EXPECT_TRUE(f.windows(old_key).empty());
}

TEST(BindTarget, KeepsTheWindowsWhenTheKeyIsTheAccountsUuid) {
    Fixture f;
    // A collector key equal to the owner UUID text makes the binding equal the identity, and so
    // the old target key equal the new one.
    f.settings.collector_token = kOwner;
    // Guards the premise: the binding hashes the address with the token just as the identity
    // hashes it with the owner, so equal texts give equal hashes.
    ASSERT_EQ(f.binding(), f.identity);
    const Instant now = Instant::from_ms(1'700'000'000'000).value();
    ASSERT_TRUE(reconcile_windows(*f.store, f.settings, now).ok());
    const auto before = f.windows(f.key_of(f.identity));
    ASSERT_EQ(before.size(), 2u);

    ASSERT_TRUE(bind_target(*f.store, f.settings, f.identity).ok());
    // Moving rows from a key to itself must not end in deleting them as leftovers of the old key.
    EXPECT_EQ(f.windows(f.key_of(f.identity)), before);
    EXPECT_EQ(f.bound_identity(f.binding()), f.identity);
}

TEST(BindTarget, IsAllOrNothing) {
    Fixture f;
    const Instant now = Instant::from_ms(1'700'000'000'000).value();
    ASSERT_TRUE(reconcile_windows(*f.store, f.settings, now).ok());
    const std::string old_key = f.key_of(f.binding());
    const auto before = f.windows(old_key);
    // The last write fails.
    ASSERT_TRUE(f.store->db()
                    .exec("CREATE TEMP TRIGGER refuse_binding BEFORE INSERT ON main.meta "
                          "WHEN NEW.key='server_binding' BEGIN SELECT RAISE(ABORT,'refused'); END")
                    .ok());

    // The TEMP trigger belongs to this connection and aborts the insert of server_binding; the
    // checks below expect whatever the call wrote before that to be rolled back.
    const Status bound = bind_target(*f.store, f.settings, f.identity);
    ASSERT_FALSE(bound.ok());
    EXPECT_NE(bound.error().message().find("refused"), std::string::npos) << bound.error().chain();
    EXPECT_EQ(f.windows(old_key), before);
    EXPECT_TRUE(f.windows(f.key_of(f.identity)).empty());
    EXPECT_EQ(f.bound_identity(f.binding()), std::nullopt);
    EXPECT_EQ(f.meta("server_identity"), std::nullopt);
}

TEST(BindTarget, AnInvalidAddressWritesNothing) {
    Fixture f;
    // Plain HTTP is accepted only for loopback hosts, so the address alone makes the call fail.
    f.settings.server_url = "http://collect.example/";
    const Status bound = bind_target(*f.store, f.settings, f.identity);
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().message(), "公网服务端必须使用 HTTPS；HTTP 仅允许本机回环地址");
    EXPECT_EQ(f.meta("server_identity"), std::nullopt);
}

}  // namespace
}  // namespace qm
