#include "service/update_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/archive_fixture.h"
#include "store/store.h"
#include "support/env_var.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::at_ms;
using test::kNowMs;

constexpr const char* kServer = "https://collector.test/";

// A real archive file, a Codex folder, one project folder and the key file of the at-rest
// protection in the test's own folder.
class UpdateSettings : public ::testing::Test {
protected:
    UpdateSettings() {
        fs::create_directories(a.dir() / "codex");
        fs::create_directories(a.dir() / "proj");
        // The fresh service asks for a sync; clear it so a save is seen to ask again.
        service.take_sync_request();
    }

    Settings page(std::string key, std::string server = kServer) {
        Settings s = default_settings();
        s.codex_home = (a.dir() / "codex").string();
        s.server_url = std::move(server);
        s.collector_token = std::move(key);
        s.projects = {{(a.dir() / "proj").string() + "/", " Proj ", true, 24}};
        return s;
    }
    Result<Settings> save(Settings s) { return update_settings(service, std::move(s), at_ms(kNowMs)); }
    Settings stored() { return load_settings(a.store()).value(); }
    std::string stored_text() { return meta_get(a.store(), "config").value().value_or("<none>"); }
    std::string windows() { return a.rows("SELECT kind,rule_key,hours FROM collection_windows"); }

    test::Archive a;
    test::EnvVar config{"XDG_CONFIG_HOME", (a.dir() / "config").c_str()};
    Service service{a.dir() / "quillmarsh.sqlite"};
};

TEST_F(UpdateSettings, StoresTheCanonicalRecordAndReturnsTheViewWithoutTheKey) {
    a.add_prompt("p1", "f1", "/elsewhere", "s1", kNowMs, "contains a Secret word");
    a.add_prompt("p2", "f2", "/elsewhere", "s1", kNowMs, "harmless");
    Settings s = page("qmk_key");
    s.excluded_keywords = {" secret ", "SECRET"};
    s.conversations = {{"gone", "", false, 48}};

    auto view = save(s);
    ASSERT_TRUE(view.ok()) << view.error().chain();
    EXPECT_EQ(view->collector_token, "");
    EXPECT_TRUE(view->token_configured);
    EXPECT_TRUE(view->auto_upload);
    EXPECT_TRUE(view->start_at_login);

    const std::string proj = fs::canonical(a.dir() / "proj").string();
    Settings expected = *view;
    expected.collector_token = "qmk_key";
    expected.token_configured = false;  // never stored
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(expected.projects.at(0).path, proj);
    EXPECT_EQ(expected.projects.at(0).name, "Proj");
    EXPECT_EQ(expected.excluded_keywords, std::vector<std::string>{"secret"});
    EXPECT_TRUE(expected.conversations.empty());
    EXPECT_EQ(stored_text().find("qmk_key"), std::string::npos);  // protected at rest

    EXPECT_EQ(a.rows("SELECT fingerprint,excluded,decision FROM fingerprints ORDER BY 1"), "f1|1|keyword;f2|0|");
    EXPECT_EQ(windows(), "project|" + proj + "|24");
    EXPECT_TRUE(service.sync_requested());
    EXPECT_EQ(service.status_text(), "设置已保存；配置完成后自动增量同步");
    EXPECT_FALSE(service.is_busy());
}

TEST_F(UpdateSettings, AnEmptyKeyKeepsTheStoredOneOnlyForTheSameServer) {
    // Without any stored key an empty one saves without a key, not ready for upload.
    auto keyless = save(page(""));
    ASSERT_TRUE(keyless.ok()) << keyless.error().chain();
    EXPECT_FALSE(keyless->token_configured);
    EXPECT_FALSE(keyless->auto_upload);
    EXPECT_EQ(stored().collector_token, "");

    ASSERT_TRUE(save(page("qmk_old")).ok());

    // The same server written differently keeps the stored key.
    auto same = save(page("", " https://COLLECTOR.test:443 "));
    ASSERT_TRUE(same.ok()) << same.error().chain();
    EXPECT_TRUE(same->token_configured);
    EXPECT_EQ(same->collector_token, "");
    EXPECT_EQ(stored().collector_token, "qmk_old");
    EXPECT_EQ(stored().server_url, kServer);

    // Another server without a new key: refused, and nothing of the old record changes, so the
    // old key stays bound to the old server only.
    service.take_sync_request();
    const std::string before_text = stored_text();
    const std::string before_windows = windows();
    for (const char* other : {"https://other.test/", "https://collector.test/x/", "http://127.0.0.1:9/"}) {
        SCOPED_TRACE(other);
        Settings moved = page("", other);
        moved.projects.clear();
        auto refused = save(moved);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), "更换服务端网址后，请重新填写本人的采集密钥；旧设置未更改");
    }
    EXPECT_EQ(stored_text(), before_text);
    EXPECT_EQ(windows(), before_windows);
    EXPECT_FALSE(service.sync_requested());

    // An unusable new address is reported as such before any key decision.
    auto bad = save(page("", "ftp://collector.test/"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "公网服务端必须使用 HTTPS；HTTP 仅允许本机回环地址");

    // A new key goes with the new server.
    auto moved = save(page("qmk_new", "https://other.test/"));
    ASSERT_TRUE(moved.ok()) << moved.error().chain();
    EXPECT_EQ(stored().collector_token, "qmk_new");
    EXPECT_EQ(stored().server_url, "https://other.test/");
}

TEST_F(UpdateSettings, RefusalsStoreNothing) {
    ASSERT_TRUE(save(page("qmk_key")).ok());
    const std::string before_text = stored_text();
    const std::string before_windows = windows();
    a.add_prompt("p1", "f1", "/elsewhere", "s1", kNowMs, "secret");
    service.take_sync_request();
    service.set_status_text("");

    // Busy: refused at once, the flag stays with its holder.
    {
        auto guard = service.try_begin_busy();
        ASSERT_TRUE(guard.ok());
        Settings s = page("qmk_key");
        s.excluded_keywords = {"secret"};
        auto busy = save(s);
        ASSERT_FALSE(busy.ok());
        EXPECT_EQ(busy.error().message(), "正在扫描、上传或安装更新，请稍后重试");
        EXPECT_TRUE(service.is_busy());
    }

    // Validation failing late (after keywords and earlier projects passed).
    Settings invalid = page("qmk_key");
    invalid.excluded_keywords = {"secret"};
    invalid.projects.push_back({"/other", "", true, std::nullopt});
    invalid.conversations = {{"s1", "", true, 0}};
    auto refused = save(invalid);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "对话的回溯时长必须大于 0，或选择全部历史");
    EXPECT_FALSE(service.is_busy());

    EXPECT_EQ(stored_text(), before_text);
    EXPECT_EQ(windows(), before_windows);
    EXPECT_EQ(a.rows("SELECT excluded,decision FROM fingerprints"), "0|");
    EXPECT_FALSE(service.sync_requested());
    EXPECT_EQ(service.status_text(), "");
}

TEST_F(UpdateSettings, AnUnreadableStoredRecordCanBeReplacedWithoutAKey) {
    ASSERT_TRUE(meta_set(a.store(), "config", "{\"auto_upload\":1}").ok());
    ASSERT_FALSE(load_settings(a.store()).ok());

    auto view = save(page(""));
    ASSERT_TRUE(view.ok()) << view.error().chain();
    EXPECT_FALSE(view->token_configured);
    auto now_stored = load_settings(a.store());
    ASSERT_TRUE(now_stored.ok());
    EXPECT_EQ(now_stored->collector_token, "");
}

}  // namespace
}  // namespace qm
