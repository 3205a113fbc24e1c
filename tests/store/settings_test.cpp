/*
 * Checks how settings travel between JSON text, the `config` row of the store and the `Settings`
 * struct. The parsing tests work on text alone, while the storage tests save through
 * `save_settings_json`, read the raw row with `stored_config` and load it again, so that what is
 * written and what is understood are checked apart. The fixture points the environment at a
 * temporary folder before it opens the store, because both the defaults and the protection of the
 * collector key depend on it. The last test covers the binding derived from the server address and
 * the key.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/json_parse.h"
#include "platform/secret_protector.h"
#include "store/store.h"
#include "store/target_binding.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using test::EnvVar;

// Every test gets its own config folder (the key file) and a fixed Codex folder.
class SettingsTest : public ::testing::Test {
protected:
    // Declared first because `config` and `db` build their paths from it. Members are destroyed in
    // reverse order, so the store is closed before the folder object goes away.
    test::TempDir dir;
    EnvVar config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    EnvVar codex{"CODEX_HOME", "/codex"};
    std::filesystem::path db = dir / "data" / "quillmarsh.sqlite";

    Store store() { return std::move(open_store(db).value()); }
    std::string stored_config() { return meta_get(*store_, "config").value().value_or("<none>"); }
    // Optional so that the store is opened in `SetUp`, after the environment variables and the
    // path are in place.
    std::optional<Store> store_;
    void SetUp() override { store_.emplace(store()); }
};

TEST_F(SettingsTest, DefaultsWhenNothingIsStored) {
    Settings s = load_settings(*store_).value();
    EXPECT_EQ(s, default_settings());
    EXPECT_EQ(s.codex_home, "/codex");
    EXPECT_EQ(s.server_url, "https://quillmarsh.example/");
    EXPECT_EQ(s.cli_path, "lark-cli");
    EXPECT_EQ(s.daily_time, "21:00");
    EXPECT_TRUE(s.auto_install_updates);
    // One check covers the three flags: the expression is false only if each of them is false.
    EXPECT_FALSE(s.auto_upload || s.start_at_login || s.token_configured);

    {
        // A null value stands for an unset variable, and only then is the folder derived from
        // `HOME`, giving `/home/u/.codex`. The inner scope ends both overrides before the next
        // case.
        EnvVar unset("CODEX_HOME", nullptr);
        EnvVar home("HOME", "/home/u");
        EXPECT_EQ(default_settings().codex_home, "/home/u/.codex");
    }
    // Set but empty differs from unset: the empty value is taken as it is, with no fallback to
    // `HOME`.
    EnvVar empty("CODEX_HOME", "");
    EXPECT_EQ(default_settings().codex_home, "");
}

TEST_F(SettingsTest, ReadsObjectAndArrayForms) {
    Settings only_flag = settings_from_json(" {\"auto_install_updates\":false}\n").value();
    Settings expected = default_settings();
    expected.auto_install_updates = false;
    EXPECT_EQ(only_flag, expected);
    EXPECT_EQ(settings_from_json("{}").value(), default_settings());
    // Unknown keys are skipped whatever their value and may even repeat. A repeated known key is
    // an error, as the malformed cases show.
    EXPECT_EQ(settings_from_json("{\"future\":[1,{\"x\":null}],\"future\":2}").value(), default_settings());

    // The array form goes by position, in the order in which the keys are written out. Four
    // elements fill the fields up to `server_url`; the fields after it keep their defaults.
    Settings arr = settings_from_json(R"(["/c",[["/p","P",true]],[],"https://s/"])").value();
    EXPECT_EQ(arr.codex_home, "/c");
    ASSERT_EQ(arr.projects.size(), 1u);
    // The three-element project has no lookback, so it gets 48.
    EXPECT_EQ(arr.projects[0], (Project{"/p", "P", true, 48}));
    EXPECT_EQ(arr.server_url, "https://s/");
    EXPECT_EQ(arr.cli_path, "lark-cli");

    // An absent lookback becomes 48, an explicit null becomes no value, and 0 stays 0, so these
    // three must not be merged. 4294967295 is the largest value a u32 holds. Keys may come in
    // another order, and projects in object and array form may be mixed in one list.
    Settings lookbacks = settings_from_json(R"({"projects":[
        {"path":"/a","name":"A","enabled":true},
        {"path":"/b","name":"B","enabled":false,"lookback_hours":null},
        {"path":"/c","name":"C","enabled":true,"lookback_hours":0},
        {"lookback_hours":4294967295,"enabled":true,"name":"D","path":"/d","extra":[]},
        ["/e","E",true,null], ["/f","F",false,7]],
      "conversations":[{"session_id":"s1","title":"T","enabled":true,"lookback_hours":null}]})")
                             .value();
    ASSERT_EQ(lookbacks.projects.size(), 6u);
    EXPECT_EQ(lookbacks.projects[0].lookback_hours, 48u);
    EXPECT_EQ(lookbacks.projects[1].lookback_hours, std::nullopt);
    EXPECT_EQ(lookbacks.projects[2].lookback_hours, 0u);
    EXPECT_EQ(lookbacks.projects[3].lookback_hours, 4294967295u);
    EXPECT_EQ(lookbacks.projects[4], (Project{"/e", "E", true, std::nullopt}));
    EXPECT_EQ(lookbacks.projects[5], (Project{"/f", "F", false, 7}));
    EXPECT_EQ(lookbacks.conversations[0], (Conversation{"s1", "T", true, std::nullopt}));
}

TEST_F(SettingsTest, RejectsEveryMalformedShape) {
    // Only the start of each message is compared, so text that follows it, such as a position, may
    // vary. The numeric cases sit at the edges: -1 and 4294967296 are integers just outside u32,
    // hence an invalid value, while 1.5 is an invalid type. A project array must have three or
    // four elements, and a settings array at most thirteen.
    struct Case {
        const char* text;
        const char* message_start;
    } cases[] = {
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {"{} x", "trailing characters"},
        {"\"settings\"", "invalid type: string \"settings\", expected struct Settings"},
        {"null", "invalid type: null"},
        {R"({"server_url":null})", "invalid type: null, expected a string"},
        {R"({"auto_upload":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"excluded_keywords":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"excluded_keywords":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"projects":null})", "invalid type: null, expected a sequence"},
        {R"({"server_url":"a","server_url":"b"})", "duplicate field `server_url`"},
        {R"({"projects":[{"name":"A","enabled":true}]})", "missing field `path`"},
        {R"({"projects":[{"path":"/a","name":"A","enabled":true,"lookback_hours":-1}]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"projects":[{"path":"/a","name":"A","enabled":true,"lookback_hours":1.5}]})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"projects":[{"path":"/a","name":"A","enabled":true,"lookback_hours":4294967296}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"projects":[{"path":"/a","name":"A","enabled":true,"lookback_hours":"48"}]})",
         "invalid type: string \"48\", expected u32"},
        {R"({"projects":[{"path":"/a","path":"/b","name":"A","enabled":true}]})", "duplicate field `path`"},
        {R"({"projects":[["/a","A"]]})", "invalid length 2, expected struct Project"},
        {R"({"projects":[["/a","A",true,1,2]]})", "invalid length 5, expected struct Project"},
        {R"({"projects":[7]})", "invalid type: integer `7`, expected struct Project"},
        {R"({"conversations":[{"title":"T","enabled":true}]})", "missing field `session_id`"},
        {R"(["a",[],[],"u","k",false,[],"","","",false,false,true,"extra"])", "invalid length 14"},
    };
    for (const Case& c : cases) {
        auto r = settings_from_json(c.text);
        // Has to stop the test on an accepted input, because the next line reads the error.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_TRUE(r.error().message().starts_with(c.message_start)) << c.text << " → " << r.error().message();
    }
}

TEST_F(SettingsTest, WritesAllKeysAndReadsBackEqual) {
    Settings s = default_settings();
    // The lookbacks cover a number, null and zero, and the names include a quote, a newline and
    // non-ASCII text, so the round trip below also tests escaping.
    s.projects = {{"/p/a", "A", true, 48}, {"/p/b", "B", false, std::nullopt}, {"/p/c", "引号\"", true, 0}};
    s.conversations = {{"019a-id", "标题\n", true, 12}};
    s.excluded_keywords = {"secret", "密码"};
    s.document_url = "https://doc/";
    s.auto_upload = s.start_at_login = true;
    std::string text = settings_to_json(s);
    // Works as a test for compact output because none of the values set above contains a space.
    EXPECT_EQ(text.find(' '), std::string::npos);
    // The start and the end are compared as text to fix the key order, which the array form relies
    // on; reading back alone would not notice a reordering. A missing lookback is written as null,
    // since leaving it out would read back as 48.
    EXPECT_TRUE(text.starts_with(R"({"codex_home":"/codex","projects":[{"path":"/p/a","name":"A","enabled":true,)"
                                 R"("lookback_hours":48},{"path":"/p/b","name":"B","enabled":false,"lookback_hours":null})"))
        << text;
    EXPECT_TRUE(text.ends_with(R"("document_url":"https://doc/","cli_path":"lark-cli","daily_time":"21:00",)"
                               R"("auto_upload":true,"start_at_login":true,"auto_install_updates":true})"))
        << text;
    EXPECT_EQ(settings_from_json(text).value(), s);
    // Empty and default values are written too, not left out.
    EXPECT_EQ(settings_to_json(default_settings()),
              R"({"codex_home":"/codex","projects":[],"conversations":[],"server_url":"https://quillmarsh.example/",)"
              R"("collector_token":"","token_configured":false,"excluded_keywords":[],"document_url":"",)"
              R"("cli_path":"lark-cli","daily_time":"21:00","auto_upload":false,"start_at_login":false,)"
              R"("auto_install_updates":true})");
}

TEST_F(SettingsTest, CollectorKeyIsProtectedAtRest) {
    Settings s = default_settings();
    s.collector_token = "qmk_live_0123456789";
    ASSERT_TRUE(save_settings_json(*store_, s).ok());
    // Looks at the raw row, since loading would open the key again and hide whether it was stored
    // in plain form.
    std::string stored = stored_config();
    EXPECT_EQ(stored.find("qmk_live_0123456789"), std::string::npos);
    EXPECT_NE(stored.find(platform::SecretProtector::kPrefix), std::string::npos);
    EXPECT_EQ(load_settings(*store_).value().collector_token, "qmk_live_0123456789");

    // A key stored in plain form by an older build reads unchanged and is protected at the next save.
    Settings plain = default_settings();
    plain.collector_token = "plain-key";
    // Goes around `save_settings_json`: `settings_to_json` writes the key as it stands, which puts
    // a plain key in the row.
    ASSERT_TRUE(meta_set(*store_, "config", settings_to_json(plain)).ok());
    Settings loaded = load_settings(*store_).value();
    EXPECT_EQ(loaded.collector_token, "plain-key");
    ASSERT_TRUE(save_settings_json(*store_, loaded).ok());
    EXPECT_EQ(stored_config().find("plain-key"), std::string::npos);
    EXPECT_EQ(load_settings(*store_).value().collector_token, "plain-key");

    // A protected key that can no longer be opened reads as no key; the rest still loads.
    std::filesystem::remove_all(dir / "config");
    // The folder just removed held the key file, so the stored key can't be opened. Loading still
    // succeeds, with an empty key and the other fields intact.
    Settings lost = load_settings(*store_).value();
    EXPECT_EQ(lost.collector_token, "");
    EXPECT_EQ(lost.server_url, "https://quillmarsh.example/");
}

TEST_F(SettingsTest, KeyThatCannotBeProtectedIsNotStored) {
    ASSERT_TRUE(save_settings_json(*store_, default_settings()).ok());
    std::string before = stored_config();
    // A regular file at this path keeps the key file from being created below it. The save above
    // carried an empty key, so the path must still be free here.
    test::write_file(dir / "config", "a file where the config folder belongs");
    Settings s = default_settings();
    s.collector_token = "qmk_secret";
    Status saved = save_settings_json(*store_, s);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message(), "无法加密保存采集密钥");
    // A failed save leaves the earlier row untouched, with neither a plain key nor a partial
    // update.
    EXPECT_EQ(stored_config(), before);
}

TEST_F(SettingsTest, LoadReportsInvalidStoredText) {
    ASSERT_TRUE(meta_set(*store_, "config", R"({"auto_upload":1})").ok());
    auto r = load_settings(*store_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "本地配置格式无效");
    // The outer message is the general one for the user; the parser's detail is in the inner
    // error, which must exist before it is read below.
    ASSERT_NE(r.error().inner(), nullptr);
    EXPECT_TRUE(r.error().inner()->message().starts_with("invalid type: integer `1`"));
}

TEST_F(SettingsTest, ViewHidesTheKeyAndDerivesTokenConfigured) {
    Settings s = default_settings();
    s.collector_token = "qmk_secret";
    ASSERT_TRUE(save_settings_json(*store_, s).ok());
    // Takes the database path, not the open store, so it sees what was saved while `store_` is
    // still open.
    Settings view = load_settings_view(db).value();
    EXPECT_EQ(view.collector_token, "");
    EXPECT_TRUE(view.token_configured);

    // A stored `token_configured` is ignored.
    ASSERT_TRUE(meta_set(*store_, "config", R"({"token_configured":true})").ok());
    // The stored text has no key, so the flag comes out false although the row says true.
    EXPECT_FALSE(load_settings_view(db).value().token_configured);

    test::write_file(dir / "file", "");
    // `file` is a regular file, so no database can be created beneath it, and the failure is
    // returned as an error.
    EXPECT_FALSE(load_settings_view(dir / "file" / "x.sqlite").ok());
}

TEST_F(SettingsTest, ListsFromAnArgumentValue) {
    // Kept in a variable because `find` gives pointers that are used in the checks below.
    json::Value args = json::parse(R"({"projects":[["/a","A",true]],"conversations":[{"session_id":"s",
        "title":"","enabled":false,"lookback_hours":null}]})")
                           .value();
    // The lists follow the same rules as full settings: both forms are accepted, and an absent
    // lookback gives 48 while null gives none.
    EXPECT_EQ(project_list_from_value(*args.find("projects")).value(), (std::vector<Project>{{"/a", "A", true, 48}}));
    EXPECT_EQ(conversation_list_from_value(*args.find("conversations")).value(),
              (std::vector<Conversation>{{"s", "", false, std::nullopt}}));
    auto bad = project_list_from_value(json::parse(R"([{"name":"A","enabled":true}])").value());
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().message().starts_with("missing field `path`"));
}

TEST_F(SettingsTest, TargetBindingFollowsAddressAndKey) {
    Settings s = default_settings();
    s.server_url = "  HTTPS://Example.COM:443/x";
    s.collector_token = "k1";
    std::string binding = target_binding(s).value();
    // The address is normalized before hashing: outer spaces go, scheme and host become lower
    // case, the default port 443 is dropped and the path gains a final slash. Spellings that
    // normalize alike therefore give the same binding. The prune tests compare this value with the
    // stored `server_binding`.
    EXPECT_EQ(binding, sha256_hex_parts({"https://example.com/x/", "k1"}));
    s.collector_token = "k2";
    // The address is unchanged, so the difference comes from the key alone.
    EXPECT_NE(target_binding(s).value(), binding);
    // Plain HTTP to a host other than loopback yields an error and no binding, so callers must
    // check the result before using it.
    s.server_url = "http://example.com/";
    EXPECT_EQ(target_binding(s).error().message(), "公网服务端必须使用 HTTPS；HTTP 仅允许本机回环地址");
}

}  // namespace
}  // namespace qm
