/*
 * Checks the built access rules both as data and through lookup: how many commands each group
 * holds and grants by default, that allow and deny permissions pair up, and what a given window
 * and origin may call. The tests share one rule set, built by rules() on first use and only read
 * afterwards, so they can run in any order. shell_command_key() is tested apart from it, as the
 * step that turns a call name into the kind of key allows() looks up.
 */
#include "desktop/access_rules.h"

#include <gtest/gtest.h>

#include <map>

namespace qm {
namespace {

const AccessRules& rules() {
    static const AccessRules r = build_access_rules().value();
    return r;
}

TEST(AccessRulesTest, GroupsCountsAndGrantsAreThoseOfTheDefaultSets) {
    // group -> (commands, granted)
    const std::map<std::string, std::pair<int, int>> expected = {
        {"app", {16, 8}},       {"event", {4, 4}},   {"image", {5, 5}},   {"menu", {22, 22}},
        {"path", {8, 8}},       {"resources", {1, 1}}, {"tray", {12, 12}}, {"webview", {18, 4}},
        {"window", {79, 28}},   {"autostart", {3, 0}}, {"opener", {3, 0}}, {"updater", {4, 0}},
    };
    // Equal sizes, together with each expected group being found below, mean that a group added to
    // the rules fails here until it gets a row.
    ASSERT_EQ(rules().manifests.size(), expected.size());
    std::map<std::string, int> granted;
    for (const ResolvedRule& rule : rules().rules) {
        ++granted[rule.key.group];
        ASSERT_EQ(rule.grants.size(), 1u);
        EXPECT_EQ(rule.grants[0].windows, std::vector<std::string>{"main"});
        EXPECT_TRUE(rule.grants[0].webviews.empty());
        EXPECT_EQ(rule.grants[0].origin, OriginKind::local);
    }
    // 92 is the sum of the granted column: 8+4+5+22+8+1+12+4+28, and 0 for the last three groups.
    // A change to a default set needs both its row and this total changed.
    EXPECT_EQ(rules().rules.size(), 92u);
    for (const auto& [group, counts] : expected) {
        const Manifest* m = rules().manifest(group);
        ASSERT_NE(m, nullptr) << group;
        int commands = 0;
        for (const Permission& p : m->permissions) commands += static_cast<int>(p.allow.size());
        EXPECT_EQ(commands, counts.first) << group;
        // A group without rules has no entry yet; the subscript adds it as 0, the value autostart,
        // opener and updater expect.
        EXPECT_EQ(granted[group], counts.second) << group;
    }
    EXPECT_EQ(rules().core_default.id, "core:default");
    EXPECT_EQ(rules().core_default.permissions.size(), 9u);
}

// Tallies each command as (times allowed, times denied) within its manifest. A command named by
// two allow permissions would give (2, 1) and fail. A permission with neither list, such as the
// opener scope below, adds nothing to the tally.
TEST(AccessRulesTest, EveryCommandHasOneAllowAndOneDenyPermission) {
    for (const Manifest& m : rules().manifests) {
        std::map<std::string, std::pair<int, int>> seen;
        for (const Permission& p : m.permissions) {
            for (const std::string& c : p.allow) ++seen[c].first;
            for (const std::string& c : p.deny) ++seen[c].second;
        }
        for (const auto& [command, counts] : seen) EXPECT_EQ(counts, std::make_pair(1, 1)) << m.group << "." << command;
        for (const std::string& id : m.default_set.permissions) EXPECT_NE(m.find(id), nullptr) << id;
    }
    const Permission* scope = rules().manifest("opener")->find("opener:allow-default-urls");
    ASSERT_NE(scope, nullptr);
    EXPECT_TRUE(scope->allow.empty());
    EXPECT_EQ(scope->scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

// Each refused row differs from a granted one in a single respect where it can: "main2" and "Main"
// show that the label is compared whole and by case, and the remote row that the right label is
// not enough. The get_config row has an empty command and no rule, so it is refused like an
// ungranted one.
TEST(AccessRulesTest, LookupGrantsOnlyTheMainWindowsOwnPageTheHarmlessDefaults) {
    struct Case {
        CommandKey key;
        std::string window;
        OriginKind origin;
        bool allowed;
    };
    const Case cases[] = {
        {{"window", "inner_size"}, "main", OriginKind::local, true},
        {{"window", "title"}, "main", OriginKind::local, true},
        {{"event", "listen"}, "main", OriginKind::local, true},
        {{"window", "set_size"}, "main", OriginKind::local, false},
        {{"window", "set_title"}, "main", OriginKind::local, false},
        {{"window", "close"}, "main", OriginKind::local, false},
        {{"webview", "create_webview_window"}, "main", OriginKind::local, false},
        {{"app", "exit"}, "main", OriginKind::local, false},
        {{"autostart", "is_enabled"}, "main", OriginKind::local, false},
        {{"opener", "open_url"}, "main", OriginKind::local, false},
        {{"updater", "check"}, "main", OriginKind::local, false},
        {{"window", "title"}, "other", OriginKind::local, false},
        {{"window", "title"}, "main2", OriginKind::local, false},
        {{"window", "title"}, "Main", OriginKind::local, false},
        {{"window", "title"}, "main", OriginKind::remote, false},
        {{"get_config", ""}, "main", OriginKind::local, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules().allows(c.key, c.window, c.origin), c.allowed) << c.key.group << "|" << c.key.command;
}

// The part after the exact prefix "plugin:" is split at the bar. Without a bar the whole rest is
// the group and the command stays empty; without the prefix, or with a capital in it, there is no
// key at all.
TEST(AccessRulesTest, ShellCommandNames) {
    EXPECT_EQ(shell_command_key("plugin:window|inner_size"), (CommandKey{"window", "inner_size"}));
    EXPECT_EQ(shell_command_key("plugin:autostart|enable"), (CommandKey{"autostart", "enable"}));
    EXPECT_EQ(shell_command_key("plugin:window"), (CommandKey{"window", ""}));
    EXPECT_FALSE(shell_command_key("get_config"));
    EXPECT_FALSE(shell_command_key("Plugin:window|title"));
}

}  // namespace
}  // namespace qm
