/*
 * Checks how a client policy is written as JSON text, stored in the archive's meta table and read
 * back for one server address. cached_policy_text() makes the text, store_cached_policy() writes
 * it only if the archive's settings still name that server, read_cached_policy_text() fetches it,
 * and parse_cached_policy() turns it into a policy or nullopt. PolicyArchive gives the storage
 * tests a real database in a temporary directory, with triggers that count writes to the policy
 * row.
 */
#include "server/policy_cache.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/server_address.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

// In normalised form, with the trailing slash; parsing refuses a text whose base lacks it.
constexpr const char* kBaseText = "https://collector.test/x/";
constexpr const char* kText =
    R"({"base":"https://collector.test/x/","policy":{"minimum_version":"v1.0.0","latest_version":"1.2.0-rc.1"}})";

// Only for addresses known to normalise, since value() is taken without a check.
Url url(std::string_view address) { return normalize_server_url(address).value(); }

TEST(CachedPolicyText, IsCompactWithFixedKeyOrder) {
    EXPECT_EQ(cached_policy_text({kBaseText, {"v1.0.0", "1.2.0-rc.1"}}).value(), kText);
    EXPECT_EQ(cached_policy_text({kBaseText, {"0.9.0", std::nullopt}}).value(),
              R"({"base":"https://collector.test/x/","policy":{"minimum_version":"0.9.0","latest_version":null}})");

    // The path fills the text to exactly kMaxPolicyCacheBytes: head and tail are the fixed parts
    // of the JSON, and each 'p' adds one byte because it needs no escaping. The limit itself is
    // allowed, and one more 'p' gives the error.
    const std::string head = R"({"base":"https://collector.test/)";
    const std::string tail = R"(","policy":{"minimum_version":"0.9.0","latest_version":null}})";
    const std::string path(kMaxPolicyCacheBytes - head.size() - tail.size(), 'p');
    EXPECT_EQ(cached_policy_text({"https://collector.test/" + path, {"0.9.0", std::nullopt}})->size(),
              kMaxPolicyCacheBytes);
    EXPECT_EQ(cached_policy_text({"https://collector.test/" + path + "p", {"0.9.0", std::nullopt}}).error().message(),
              "版本策略缓存过大");
}

TEST(ParseCachedPolicy, AppliesOnlyToAValidTextOfTheSameServer) {
    const Url base = url(kBaseText);
    const ClientPolicy policy{"v1.0.0", "1.2.0-rc.1"};
    // White space around the JSON is accepted, so a valid text followed by this padding can be
    // refused for its size alone.
    const std::string pad(kMaxPolicyCacheBytes, ' ');
    struct Case {
        std::string name;
        std::optional<std::string> text;
        bool applies;
    };
    const std::vector<Case> cases = {
        {"the text written", kText, true},
        {"white space around, other keys skipped",
         "\n {\"x\":1,\"policy\":{\"latest_version\":\"1.2.0-rc.1\",\"y\":null,\"minimum_version\":\"v1.0.0\"},"
         "\"base\":\"https://collector.test/x/\",\"x\":2} ",
         true},
        {"no text", std::nullopt, false},
        {"base without the trailing slash",
         R"({"base":"https://collector.test/x","policy":{"minimum_version":"v1.0.0","latest_version":"1.2.0-rc.1"}})", false},
        {"another server",
         R"({"base":"https://other.test/x/","policy":{"minimum_version":"v1.0.0","latest_version":"1.2.0-rc.1"}})", false},
        {"base twice",
         R"({"base":"https://collector.test/x/","base":"https://collector.test/x/","policy":{"minimum_version":"v1.0.0"}})",
         false},
        {"no policy", R"({"base":"https://collector.test/x/"})", false},
        {"no base", R"({"policy":{"minimum_version":"v1.0.0"}})", false},
        {"base not a string", R"({"base":1,"policy":{"minimum_version":"v1.0.0"}})", false},
        {"policy as an array", R"({"base":"https://collector.test/x/","policy":["v1.0.0","1.2.0-rc.1"]})", false},
        {"the whole text an array", R"(["https://collector.test/x/",{"minimum_version":"v1.0.0"}])", false},
        {"policy without a minimum", R"({"base":"https://collector.test/x/","policy":{"latest_version":"1.0.0"}})", false},
        {"invalid minimum", R"({"base":"https://collector.test/x/","policy":{"minimum_version":"1.0"}})", false},
        {"invalid latest",
         R"({"base":"https://collector.test/x/","policy":{"minimum_version":"1.0.0","latest_version":"vv1.0.0"}})", false},
        {"trailing text", std::string(kText) + "x", false},
        {"over the size limit", std::string(kText) + pad, false},
        {"not JSON", "desktop_update_policy", false},
    };
    for (const Case& c : cases) {
        const auto got = parse_cached_policy(c.text, base);
        EXPECT_EQ(got.has_value(), c.applies) << c.name;
        // A policy that should not have been accepted is already reported by the line above, so
        // its content is compared only where one was expected.
        if (got && c.applies) {
            EXPECT_EQ(*got, policy) << c.name;
        }
    }
    // A latest_version that is left out reads the same as one written as null.
    EXPECT_EQ(parse_cached_policy(std::string(R"({"base":"https://collector.test/x/","policy":{"minimum_version":"0.1.0"}})"),
                                  base),
              (ClientPolicy{"0.1.0", std::nullopt}));
}

// An archive whose configured server is `server_url`, with a count of the writes to the policy row.
class PolicyArchive {
public:
    // Passing nullopt leaves the settings row unwritten, which gives an archive that names no
    // server at all.
    explicit PolicyArchive(std::optional<std::string> server_url = "https://collector.test/x") {
        Store store = open_store(path()).value();
        if (server_url) {
            Settings settings = default_settings();
            settings.server_url = *server_url;
            EXPECT_TRUE(save_settings_json(store, settings).ok());
        }
        EXPECT_TRUE(execute_sql(store, "CREATE TABLE policy_writes(n INTEGER)").ok());
        // Both events are needed, because the first store inserts the row and a later one may
        // update it. The WHEN clause keeps other meta rows, such as the settings, out of the
        // count. Each counted write adds one row to policy_writes.
        for (const char* event : {"INSERT", "UPDATE"}) {
            EXPECT_TRUE(execute_sql(store, std::string("CREATE TRIGGER policy_") + event + " AFTER " + event +
                                               " ON meta WHEN new.key='desktop_update_policy' "
                                               "BEGIN INSERT INTO policy_writes VALUES(1); END")
                            .ok());
        }
    }

    std::filesystem::path path() const { return dir_ / "quillmarsh.sqlite"; }

    std::optional<std::string> stored() const { return read_cached_policy_text(path()).value(); }

    std::int64_t writes() const {
        Store store = open_store(path()).value();
        auto query = store.db().prepare("SELECT count(*) FROM policy_writes").value();
        EXPECT_TRUE(query.step().value());
        return query.column_int64(0);
    }

    // Writes the raw text under the settings key without going through save_settings_json(), so a
    // test can plant settings that do not parse.
    void set_config(std::string_view text) const {
        Store store = open_store(path()).value();
        ASSERT_TRUE(meta_set(store, "config", text).ok());
    }

private:
    // Members are built before the constructor body runs, so path() already works there; the
    // directory has to last as long as the archive is used.
    test::TempDir dir_;
};

TEST(StoreCachedPolicy, RoundTripsForTheConfiguredServerOnly) {
    PolicyArchive archive;
    // Given without the trailing slash, unlike the base inside kText; the two match only because
    // normalising adds it.
    const Url base = url("https://collector.test/x");
    EXPECT_EQ(archive.stored(), std::nullopt);

    store_cached_policy(archive.path(), base, kText);
    EXPECT_EQ(archive.stored(), kText);
    EXPECT_EQ(parse_cached_policy(archive.stored(), base), (ClientPolicy{"v1.0.0", "1.2.0-rc.1"}));
    EXPECT_EQ(parse_cached_policy(archive.stored(), url("https://other.test/x/")), std::nullopt);

    // The same text again leaves the row untouched; a new one replaces it.
    store_cached_policy(archive.path(), base, kText);
    // The triggers saw one write after two calls, so the second call did not rewrite the row with
    // equal content.
    EXPECT_EQ(archive.writes(), 1);
    const std::string newer = cached_policy_text({kBaseText, {"1.1.0", std::nullopt}}).value();
    store_cached_policy(archive.path(), base, newer);
    EXPECT_EQ(archive.stored(), newer);
    EXPECT_EQ(archive.writes(), 2);
}

TEST(StoreCachedPolicy, WritesNothingUnlessTheArchiveStillNamesTheServer) {
    const Url base = url(kBaseText);
    struct Case {
        std::string name;
        std::optional<std::string> server_url;
        std::optional<std::string> raw_config;
        // Only the size limit case sets its own text; the others use a valid one, so the refusal
        // must come from the settings.
        std::string text = kText;
    };
    const std::vector<Case> cases = {
        {"another server configured", "https://other.test/x/", std::nullopt},
        {"the same host without the path", "https://collector.test/", std::nullopt},
        {"no settings row", std::nullopt, std::nullopt},
        {"settings unreadable", std::nullopt, "{not json"},
        {"address does not normalise", "ftp://collector.test/x/", std::nullopt},
        {"text over the size limit", "https://collector.test/x/", std::nullopt,
         std::string(kText) + std::string(kMaxPolicyCacheBytes, ' ')},
    };
    for (const Case& c : cases) {
        PolicyArchive archive(c.server_url);
        // Has to come before the store call, which reads the configured address from this row.
        if (c.raw_config) archive.set_config(*c.raw_config);
        // Nothing is returned here to check, so the outcome is read back from the archive: a
        // refused store leaves no row, which stored() gives as nullopt.
        store_cached_policy(archive.path(), base, c.text);
        EXPECT_EQ(archive.stored(), std::nullopt) << c.name;
    }

    // The configured address is compared after normalising: white space and case fall away.
    PolicyArchive typed(" HTTPS://Collector.TEST/x ");
    store_cached_policy(typed.path(), base, kText);
    EXPECT_EQ(typed.stored(), kText);
}

TEST(ReadCachedPolicyText, ReportsAnArchiveThatDoesNotOpen) {
    test::TempDir dir;
    // "file" is a regular file, so no database can be opened or created beneath it. That must come
    // back as an error, which is different from the nullopt of an archive that opens but holds no
    // policy.
    test::write_file(dir / "file", "x");
    EXPECT_FALSE(read_cached_policy_text(dir / "file" / "quillmarsh.sqlite").ok());
}

}  // namespace
}  // namespace qm
