/*
 * Pins down which Settings records validate_settings refuses, how it rewrites the ones it accepts,
 * and when is_collection_ready says yes. The fixture builds a passing record on real folders in a
 * temporary directory; the tests copy it, change a few fields and look at the outcome. Validation
 * works in place, so an accepted record comes back trimmed, deduplicated and with auto_upload and
 * start_at_login recomputed. Refusals are compared by their full message, so rewording one in the
 * validator means changing it here too.
 */
#include "store/settings_validation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A record that passes: an existing Codex folder and one existing project folder.
class SettingsValidation : public ::testing::Test {
protected:
    // proj is made canonical because validated project paths come back with links resolved;
    // comparing with the raw path would fail wherever the temporary directory itself lies behind a
    // link.
    SettingsValidation() {
        fs::create_directories(dir / "codex");
        fs::create_directories(dir / "proj");
        proj = fs::canonical(dir / "proj").string();
        base = default_settings();
        base.codex_home = (dir / "codex").string();
        base.server_url = "https://collector.test/";
        base.collector_token = "qmk_key";
        base.projects = {{proj, "Proj", true, 48}};
    }

    test::TempDir dir;
    std::string proj;
    Settings base;
};

// n counts copies of unit, not bytes: 128 copies of 字 are 128 characters but 384 bytes in UTF-8,
// which lets the tests tell a character limit from a byte limit.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// The name stays empty, so validation has to derive one from the path. An hours value of
// std::nullopt stands for the whole history, while 0 is refused.
Project project(std::string path, bool enabled = true, Lookback hours = 48) {
    return {std::move(path), "", enabled, hours};
}

Conversation conversation(std::string id, Lookback hours = 48) { return {std::move(id), "", true, hours}; }

TEST_F(SettingsValidation, RefusesWithTheFirstFailingCheck) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        std::string message;
    };
    // The expected messages also reveal the order of work. 201 equal keywords are refused although
    // they would collapse to one, so counting comes before deduplication. " s1 " clashes with
    // "s1", so ids are trimmed before they are compared, whereas the key is not trimmed and fails
    // on its trailing space. "/gone/x" and "/gone/x//" clash although neither exists on disk, so
    // trailing slashes do not count.
    const std::vector<Case> cases = {
        {"501 enabled projects",
         [](Settings& s) {
             s.projects.clear();
             for (int i = 0; i < 501; ++i) s.projects.push_back(project("/p" + std::to_string(i)));
         },
         "白名单最多 500 个项目"},
        {"relative codex home", [](Settings& s) { s.codex_home = " codex "; }, "Codex 数据目录请填写绝对路径"},
        {"empty codex home", [](Settings& s) { s.codex_home = ""; }, "Codex 数据目录请填写绝对路径"},
        {"missing codex home", [&](Settings& s) { s.codex_home = (dir / "nowhere").string(); }, "Codex 数据目录不存在"},
        {"codex home is a file",
         [&](Settings& s) {
             test::write_file(dir / "file", "x");
             s.codex_home = (dir / "file").string();
         },
         "Codex 数据目录不存在"},
        {"empty server", [](Settings& s) { s.server_url = " "; }, "服务端地址无效"},
        {"plain http to a public host", [](Settings& s) { s.server_url = "http://collector.test/"; },
         "公网服务端必须使用 HTTPS；HTTP 仅允许本机回环地址"},
        {"key with a space", [](Settings& s) { s.collector_token = "qmk key"; }, "个人采集密钥格式无效"},
        {"key with a trailing space", [](Settings& s) { s.collector_token = "qmk_key "; }, "个人采集密钥格式无效"},
        {"key not ASCII", [](Settings& s) { s.collector_token = "密钥"; }, "个人采集密钥格式无效"},
        {"key of 8193 bytes", [](Settings& s) { s.collector_token = std::string(8193, 'k'); }, "个人采集密钥格式无效"},
        {"201 equal keywords", [](Settings& s) { s.excluded_keywords.assign(201, "same"); }, "最多设置 200 个排除关键词"},
        {"keyword of 129 characters", [](Settings& s) { s.excluded_keywords = {repeat("字", 129)}; },
         "排除关键词最长 128 字，且不能包含控制字符"},
        {"keyword with an inner tab", [](Settings& s) { s.excluded_keywords = {"two\twords"}; },
         "排除关键词最长 128 字，且不能包含控制字符"},
        {"keyword with an inner C1 control", [](Settings& s) { s.excluded_keywords = {"a\u0085b"}; },
         "排除关键词最长 128 字，且不能包含控制字符"},
        {"project look-back 0", [](Settings& s) { s.projects[0].lookback_hours = 0; },
         "项目的回溯时长必须大于 0，或选择全部历史"},
        {"relative project path", [](Settings& s) { s.projects.push_back(project("  work/proj ")); },
         "项目请填写绝对路径：work/proj"},
        {"same project with a trailing slash", [&](Settings& s) { s.projects.push_back(project(proj + "/")); },
         "项目白名单有重复路径"},
        {"same missing project with a trailing slash",
         [](Settings& s) { s.projects = {project("/gone/x"), project("/gone/x//")}; }, "项目白名单有重复路径"},
        {"same project through a link",
         [&](Settings& s) {
             // As text the link's path differs from proj, so the duplicate stays hidden until the
             // link is resolved.
             fs::create_directory_symlink(proj, dir / "link");
             s.projects.push_back(project((dir / "link").string()));
         },
         "项目白名单有重复路径"},
        {"conversation id of spaces", [](Settings& s) { s.conversations = {conversation("   ")}; }, "对话 ID 无效"},
        {"conversation id of 1025 bytes",
         [](Settings& s) { s.conversations = {conversation(std::string(1025, 'a'))}; }, "对话 ID 无效"},
        {"conversation id with a control", [](Settings& s) { s.conversations = {conversation("a\x01z")}; },
         "对话 ID 无效"},
        {"same conversation twice", [](Settings& s) { s.conversations = {conversation("s1"), conversation(" s1 ")}; },
         "对话追踪列表有重复 ID"},
        {"conversation look-back 0", [](Settings& s) { s.conversations = {conversation("s1", 0)}; },
         "对话的回溯时长必须大于 0，或选择全部历史"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy keeps one case's change out of the next. Files and links made in dir do
        // stay, so cases that create them need distinct names.
        Settings s = base;
        c.change(s);
        Status result = validate_settings(s);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), c.message);
    }
}

TEST_F(SettingsValidation, LimitsThatPass) {
    // The key, the keywords and the conversation id sit exactly on their limits, one step inside
    // the refusals above: 8192 bytes against 8193, 200 entries against 201, 128 characters against
    // 129, 1024 bytes against 1025.
    Settings s = base;
    s.collector_token = std::string(8192, '~');
    s.excluded_keywords.assign(199, "same");
    s.excluded_keywords.push_back(repeat("字", 128));
    s.conversations = {conversation(std::string(1024, 'a'), std::nullopt)};
    s.projects[0].lookback_hours = std::nullopt;
    ASSERT_TRUE(validate_settings(s).ok());
    EXPECT_EQ(s.excluded_keywords, (std::vector<std::string>{"same", repeat("字", 128)}));

    // 600 projects of which 100 are disabled: the 500 enabled ones stay, in order; disabled
    // entries are dropped before anything looks at them.
    Settings many = base;
    many.projects.clear();
    // i % 6 is 0 for 0, 6, ... 594, which disables 100 entries. The first enabled path is
    // therefore /p1 and the last /p599, as 599 % 6 is 5.
    for (int i = 0; i < 600; ++i) many.projects.push_back(project("/p" + std::to_string(i), i % 6 != 0, 48));
    // If enabled, this entry would fail on its relative path and on its look-back of 0; the
    // conversation below would fail on its empty id.
    many.projects.push_back(project("relative", false, 0));
    many.conversations = {{"", "", false, 0}};
    ASSERT_TRUE(validate_settings(many).ok());
    ASSERT_EQ(many.projects.size(), 500u);
    EXPECT_EQ(many.projects.front().path, "/p1");
    EXPECT_EQ(many.projects.back().path, "/p599");
    EXPECT_TRUE(many.conversations.empty());
}

TEST_F(SettingsValidation, BringsTheRecordIntoCanonicalForm) {
    fs::create_directory_symlink(proj, dir / "link");
    Settings s = base;
    s.codex_home = "  " + (dir / "codex").string() + "\t";
    // Validation lowers the host's case, drops the default port 443 and adds the final slash, but
    // keeps the path /base.
    s.server_url = "  https://Collector.TEST:443/base ";
    s.collector_token = "qmk_key";
    // Duplicates are found after trimming and without regard to ASCII case, and the first spelling
    // wins: Foo, foo and FOO leave Foo. Ünï and ünï both stay because letters outside ASCII are
    // not folded.
    s.excluded_keywords = {"Foo", " foo ", "FOO", "", "\tbar\t", "Ünï", "ünï"};
    // "/gone/.." passes beside "/" without counting as a duplicate, so a missing path is not
    // shortened through its ".." part.
    s.projects = {
        {(dir / "link").string() + "/ ", "  ", true, 24},
        {" /gone/deeper/leaf/ ", "", true, std::nullopt},
        {"/", std::string(150, 'n'), true, 1},
        {"/gone/..", "", true, 1},
        // Names taken from the path are display names as well.
        {"/gone/" + repeat("名", 120), "", true, 1},
        {"/gone/tail /", "", true, 1},
        // A cut that ends on a space leaves it out.
        {"/gone/x", std::string(99, 'c') + "  tail", true, 1},
    };
    s.conversations = {{" s1 ", " ", true, 2}, {"s2", repeat("题", 150), true, 3}, {std::string(150, 'i'), "", true, 4}};
    s.auto_upload = s.start_at_login = false;

    ASSERT_TRUE(validate_settings(s).ok());
    EXPECT_EQ(s.codex_home, (dir / "codex").string());
    EXPECT_EQ(s.server_url, "https://collector.test/base/");
    EXPECT_EQ(s.excluded_keywords, (std::vector<std::string>{"Foo", "bar", "Ünï", "ünï"}));

    ASSERT_EQ(s.projects.size(), 7u);
    EXPECT_EQ(s.projects[0].path, proj);  // the link resolved, the slash gone
    // The blank name falls back to the last part of the resolved path, hence proj and not link.
    EXPECT_EQ(s.projects[0].name, "proj");
    EXPECT_EQ(s.projects[1].path, "/gone/deeper/leaf/");  // missing: kept as trimmed
    EXPECT_EQ(s.projects[1].name, "leaf");
    EXPECT_EQ(s.projects[2].path, "/");
    EXPECT_EQ(s.projects[2].name, std::string(100, 'n'));
    EXPECT_EQ(s.projects[3].name, "项目");
    EXPECT_EQ(s.projects[4].name, repeat("名", 100));
    EXPECT_EQ(s.projects[5].name, "tail");
    // The first 100 characters are 99 c's and one of the two spaces, so trimming after the cut
    // leaves 99.
    EXPECT_EQ(s.projects[6].name, std::string(99, 'c'));

    EXPECT_EQ(s.conversations[0].session_id, "s1");
    EXPECT_EQ(s.conversations[0].title, "s1");
    EXPECT_EQ(s.conversations[1].title, repeat("题", 100));
    EXPECT_EQ(s.conversations[2].title, std::string(100, 'i'));
    EXPECT_TRUE(s.auto_upload);
    EXPECT_TRUE(s.start_at_login);

    // Already canonical: validating again changes nothing.
    Settings again = s;
    ASSERT_TRUE(validate_settings(again).ok());
    EXPECT_EQ(again, s);
}

TEST_F(SettingsValidation, ReadinessNeedsKeyServerAndAnEnabledEntry) {
    EXPECT_TRUE(is_collection_ready(base));
    Settings no_key = base;
    no_key.collector_token.clear();
    Settings blank_server = base;
    blank_server.server_url = " \t";
    Settings nothing_enabled = base;
    nothing_enabled.projects[0].enabled = false;
    nothing_enabled.conversations = {{"s1", "", false, 48}};
    Settings conversation_only = base;
    conversation_only.projects.clear();
    conversation_only.conversations = {conversation("s1")};
    EXPECT_FALSE(is_collection_ready(no_key));
    EXPECT_FALSE(is_collection_ready(blank_server));
    EXPECT_FALSE(is_collection_ready(nothing_enabled));
    EXPECT_TRUE(is_collection_ready(conversation_only));

    // Validation stores the derived flags, also when they turn off.
    no_key.auto_upload = no_key.start_at_login = true;
    // An empty key passes validation, unlike a malformed one. It leaves the record not ready, and
    // that clears both flags.
    ASSERT_TRUE(validate_settings(no_key).ok());
    EXPECT_FALSE(no_key.auto_upload);
    EXPECT_FALSE(no_key.start_at_login);
}

}  // namespace
}  // namespace qm
