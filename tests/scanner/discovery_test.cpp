#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "scan_bed.h"
#include "scanner/discover_conversations.h"
#include "scanner/discover_projects.h"
#include "common/time_text.h"
#include "scanner/timestamp_value.h"
#include "store/settings.h"

// Index rows name only the columns each case is about; the others stay NULL.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qm {
namespace {

// The expected time of a conversation for which the index gives none. Nanoseconds are cut to whole
// milliseconds, not rounded, and the code under test must cut the same way or the comparison fails
// on some runs.
std::string modification_text(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return rfc3339_millis(*Instant::from_ms(st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000));
}

using test::CodexHome;
using test::meta_in;
using test::ThreadRow;

std::string paths(const std::vector<Project>& projects) {
    std::string out;
    for (const Project& p : projects) out += (out.empty() ? "" : ";") + p.path + "=" + p.name;
    return out;
}

std::string listed(const std::vector<DiscoveredConversation>& list) {
    std::string out;
    for (const auto& c : list) {
        out += (out.empty() ? "" : ";") + c.session_id + "|" + c.title + "|" + c.project + "|" + c.updated_at;
    }
    return out;
}

// The source defaults to cli because a row whose source is NULL yields no project; the null-source
// case therefore builds its ThreadRow by hand.
ThreadRow project_row(std::string cwd, std::string source = "cli") {
    ThreadRow row;
    row.cwd = std::move(cwd);
    row.source = std::move(source);
    return row;
}

TEST(DiscoverProjects, FromTheIndexAndTheSessionHeaders) {
    test::TempDir dir;
    CodexHome home(dir / "codex");
    // Eight rows give three folders. The trailing slash makes the first two one project,
    // backslashes become slashes, and D:/ keeps its slash and serves as its own name. The helper,
    // review, empty and NULL source rows give none.
    home.index(1)
        .add(project_row("/srv/alpha/"))
        .add(project_row("/srv/alpha"))
        .add(project_row("\\srv\\gamma"))
        .add(project_row("D:/"))
        .add(project_row("/srv/helper", "subagent_review"))
        .add(project_row("/srv/review", "review"))
        .add(project_row(""))
        .add(ThreadRow{.cwd = "/srv/null-source"});
    // Of five session files, the first adds beta and the archived one repeats alpha, which must
    // not make a second entry. The sub-agent header, the unfinished line and the text that is not
    // JSON add nothing and do not make discovery fail.
    home.session().header(meta_in("/srv/beta"));
    home.session("2025-03-02T10:00:00", true).header(meta_in("/srv/alpha"));
    auto sub = meta_in("/srv/sub");
    sub.thread_source = "subagent";
    home.session().header(sub);
    home.session().truncated_line({{"type", "session_meta"}, {"payload", {{"cwd", "/srv/unfinished"}}}});
    home.session().raw("not json\n");

    const auto projects = discover_projects_in(home.root());
    EXPECT_EQ(paths(projects), "/srv/alpha=alpha;/srv/beta=beta;/srv/gamma=gamma;D:/=D:/");
    for (const Project& p : projects) {
        EXPECT_FALSE(p.enabled);
        EXPECT_EQ(p.lookback_hours, Lookback(48));
    }
    EXPECT_EQ(discovered_projects_json({projects[0]}),
              R"([{"path":"/srv/alpha","name":"alpha","enabled":false,"lookback_hours":48}])");
}

TEST(DiscoverProjects, TheListStopsAtFiveThousandFolders) {
    DiscoveredProjects map;
    add_discovered_project(map, "/srv/first");
    // The folder first takes one place, so p0 to p4998 fill the other 4,999 and p4999 is the first
    // one refused.
    for (int i = 0; i < 5100; ++i) add_discovered_project(map, "/srv/p" + std::to_string(i));
    EXPECT_EQ(map.size(), kMaxDiscoveredProjects);
    EXPECT_TRUE(map.contains("/srv/p4998"));
    EXPECT_FALSE(map.contains("/srv/p4999"));
    // With the map full, a folder already in it is still recognised: its trailing slash is
    // dropped, and neither the size nor the name changes.
    add_discovered_project(map, "/srv/first/");
    EXPECT_EQ(map.size(), kMaxDiscoveredProjects);
    EXPECT_EQ(map.at("/srv/first").name, "first");
}

TEST(DiscoverConversations, IndexTitlesHeaderTitlesAndIds) {
    test::TempDir dir;
    CodexHome home(dir / "codex");
    // This session has two titles, and the one from the index wins. A blank index title counts as
    // none, and with no title at all the session id stands in.
    auto titled = home.session();
    auto titled_meta = meta_in("/srv/alpha");
    titled_meta.title = "Header title";
    titled.header(titled_meta);
    auto blank = home.session();
    blank.header(meta_in("/srv/beta"));
    auto unindexed = home.session();
    auto unindexed_meta = meta_in("/srv/gamma/");
    unindexed_meta.title = "Walked title";
    unindexed.header(unindexed_meta);
    // helper and agent have ordinary headers; only their index rows mark them as sub-agents. The
    // files lie where the walk finds them, so the index's word must keep them out there too.
    auto helper = home.session();
    helper.header(meta_in("/srv/alpha"));
    auto agent = home.session();
    agent.header(meta_in("/srv/alpha"));
    auto outside = home.session();
    outside.header(meta_in("/srv/alpha"));
    // The index row points at this file after it has left the Codex folder. The row must not list
    // it, although the file exists and its header is good.
    const auto moved = dir / "elsewhere" / outside.path().filename();
    std::filesystem::create_directories(moved.parent_path());
    std::filesystem::rename(outside.path(), moved);

    home.index(1)
        .add({.id = titled.uuid(), .rollout_path = titled.path().string(), .title = "Index title", .source = "cli",
              .updated_at_ms = std::int64_t{1700000000000}})
        .add({.id = blank.uuid(), .rollout_path = blank.path().string(), .title = "  ", .source = "cli",
              .updated_at = "2025-03-01T16:00:00+08:00"})
        .add({.id = helper.uuid(), .rollout_path = helper.path().string(), .source = "cli",
              .thread_source = "subagent"})
        .add({.id = agent.uuid(), .rollout_path = agent.path().string(), .source = "cli",
              .agent_path = "/root/worker"})
        .add({.id = "outside", .rollout_path = moved.string(), .source = "cli"});

    const auto list = discover_conversations_in(home.root());
    ASSERT_EQ(list.size(), 3u) << listed(list);
    // Newest first: this file has just been written, so its modification time is later than both
    // index times.
    EXPECT_EQ(list[0].session_id, unindexed.uuid());
    EXPECT_EQ(list[0].title, "Walked title");
    EXPECT_EQ(list[0].project, "/srv/gamma");
    EXPECT_EQ(list[0].updated_at, modification_text(unindexed.path()));
    EXPECT_EQ(listed({list[1], list[2]}), blank.uuid() + "|" + blank.uuid() + "|/srv/beta|2025-03-01T08:00:00.000Z;" +
                                              titled.uuid() + "|Index title|/srv/alpha|2023-11-14T22:13:20.000Z");
    EXPECT_EQ(discovered_conversations_json({list[2]}),
              R"([{"session_id":")" + titled.uuid() +
                  R"(","title":"Index title","project":"/srv/alpha","updated_at":"2023-11-14T22:13:20.000Z"}])");
}

TEST(DiscoverConversations, OnlyTheColumnsTheIndexHasAreRead) {
    test::TempDir dir;
    CodexHome home(dir / "codex");
    auto file = home.session();
    auto meta = meta_in("/srv/alpha");
    meta.title = "From the header";
    file.header(meta);
    // The index has no title, source or update columns here. The title comes from the header and
    // the time from created_at, taken as seconds; that this time is used shows that the missing
    // source column does not keep the row out.
    home.index(1, {"id", "rollout_path", "created_at"})
        .add({.id = file.uuid(), .rollout_path = file.path().string(), .created_at = std::int64_t{1700000000}});
    EXPECT_EQ(listed(discover_conversations_in(home.root())),
              file.uuid() + "|From the header|/srv/alpha|2023-11-14T22:13:20.000Z");

    // A value that is not text leaves the row out; the walk then finds the file without the index's time.
    test::TempDir dir2;
    CodexHome home2(dir2 / "codex");
    auto f2 = home2.session();
    f2.header(meta_in("/srv/alpha"));
    home2.index(1).add({.id = std::int64_t{5}, .rollout_path = f2.path().string(), .source = "cli",
                        .updated_at_ms = std::int64_t{1700000000000}});
    const auto list = discover_conversations_in(home2.root());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].updated_at, modification_text(f2.path()));
}

TEST(DiscoverConversations, OneSessionInBothFoldersIsOneEntry) {
    test::TempDir dir;
    CodexHome home(dir / "codex");
    // Both files carry the same id. The live one has no folder and no title, the archived one has
    // both, and the live row has the later time, so the single entry is made from parts of each.
    auto live = home.session("2025-03-01T08:15:30", false, "shared-id");
    live.header(meta_in(""));
    auto archived = home.session("2025-03-01T08:15:30", true, "shared-id");
    auto archived_meta = meta_in("/srv/alpha");
    archived_meta.title = "Real title";
    archived.header(archived_meta);
    home.index(1)
        .add({.id = "shared-id", .rollout_path = live.path().string(), .source = "cli",
              .updated_at = "2025-05-01T00:00:00Z"})
        .add({.id = "shared-id", .rollout_path = archived.path().string(), .source = "cli",
              .updated_at = "2025-04-01T00:00:00Z"});
    EXPECT_EQ(listed(discover_conversations_in(home.root())),
              "shared-id|Real title|/srv/alpha|2025-05-01T00:00:00.000Z");
}

TEST(DiscoverConversations, TheIndexAndTheCodexFolderMeetThroughLinks) {
    for (const bool settings_name_link : {true, false}) {
        SCOPED_TRACE(settings_name_link ? "the settings name the link" : "the index names the link");
        test::TempDir dir;
        CodexHome home(dir / "codex");
        const auto link = dir / "codex-link";
        std::filesystem::create_directory_symlink(home.root(), link);
        const auto& index_home = settings_name_link ? home.root() : link;
        auto typed = home.session();
        typed.header(meta_in("/srv/alpha"));
        auto helper = home.session();
        helper.header(meta_in("/srv/alpha"));
        auto under = [&](const test::SessionFile& f) {
            return (index_home / f.path().lexically_relative(home.root())).string();
        };
        home.index(1)
            .add({.id = typed.uuid(), .rollout_path = under(typed), .title = "Index title", .source = "cli",
                  .updated_at = "2025-05-01T00:00:00Z"})
            .add({.id = helper.uuid(), .rollout_path = under(helper), .source = "cli", .thread_source = "subagent"});
        EXPECT_EQ(listed(discover_conversations_in(settings_name_link ? link : home.root())),
                  typed.uuid() + "|Index title|/srv/alpha|2025-05-01T00:00:00.000Z");
    }

    // A year of sessions moved to another disk, a link left in its place.
    test::TempDir dir;
    CodexHome home(dir / "codex");
    auto moved = home.session();
    moved.header(meta_in("/srv/alpha"));
    std::filesystem::create_directories(dir / "disk");
    std::filesystem::rename(home.sessions_dir() / "2025", dir / "disk" / "2025");
    std::filesystem::create_directory_symlink(dir / "disk" / "2025", home.sessions_dir() / "2025");
    home.index(1).add({.id = moved.uuid(), .rollout_path = moved.path().string(), .title = "Moved", .source = "cli",
                       .updated_at = "2025-05-01T00:00:00Z"});
    EXPECT_EQ(listed(discover_conversations_in(home.root())),
              moved.uuid() + "|Moved|/srv/alpha|2025-05-01T00:00:00.000Z");
    EXPECT_EQ(paths(discover_projects_in(home.root())), "/srv/alpha=alpha");
}

TEST(DiscoverConversations, MergeAndOrder) {
    DiscoveredConversations map;
    // A title equal to the id counts as no title and is replaced by Title, which then holds
    // against Later title. The first folder that is not empty is kept, so /srv/a holds against
    // /srv/b. The latest time wins, and an empty one does not.
    merge_discovered_conversation(map, {"s", "s", "", "2025-01-01T00:00:00.000Z"});
    merge_discovered_conversation(map, {"s", "s", "/srv/a", "2024-01-01T00:00:00.000Z"});
    merge_discovered_conversation(map, {"s", "Title", "/srv/b", "2026-01-01T00:00:00.000Z"});
    merge_discovered_conversation(map, {"s", "Later title", "", ""});
    EXPECT_EQ(map.at("s"), (DiscoveredConversation{"s", "Title", "/srv/a", "2026-01-01T00:00:00.000Z"}));

    // Sorted by time, newest first, then title, then id: d is newest, c has the earlier title, and
    // a comes before b on the id alone.
    const std::vector<DiscoveredConversation> list = {
        {"b", "same", "", "2025-01-01T00:00:00.000Z"},
        {"a", "same", "", "2025-01-01T00:00:00.000Z"},
        {"c", "alpha", "", "2025-01-01T00:00:00.000Z"},
        {"d", "zed", "", "2026-01-01T00:00:00.000Z"},
    };
    std::string order;
    for (const auto& c : sort_discovered_conversations(list)) order += c.session_id;
    EXPECT_EQ(order, "dcab");

    std::set<std::filesystem::path> seen;
    // True means the path was already there. Paths compare by their components, so the doubled
    // slash does not hide the repeat.
    EXPECT_FALSE(insert_seen_path(seen, "/a/b/rollout-x.jsonl"));
    EXPECT_TRUE(insert_seen_path(seen, "/a//b/rollout-x.jsonl"));
    EXPECT_FALSE(insert_seen_path(seen, "/a/b/rollout-y.jsonl"));
}

TEST(DiscoverConversations, TimestampValues) {
    const std::string expected = "2023-11-14T22:13:20.000Z";
    struct Case {
        IndexValue value;
        std::optional<std::string> text;
    };
    // Whole numbers up to 100000000000 are seconds, larger ones milliseconds: 100000000000 lands
    // in the year 5138, one more in 1973. Negative numbers go by their size in the same way.
    // Fractions round half away from zero, so -0.5 becomes -1 second. Text made of digits with an
    // optional sign follows the integer rule, but an exponent, a leading space or a number too big
    // for 64 bits gives no time.
    const Case cases[] = {
        {std::int64_t{1700000000}, expected},
        {std::int64_t{1700000000000}, expected},
        {std::int64_t{1700000000123}, "2023-11-14T22:13:20.123Z"},
        {std::int64_t{-1500}, "1969-12-31T23:35:00.000Z"},
        {std::int64_t{100000000000}, "5138-11-16T09:46:40.000Z"},
        {std::int64_t{100000000001}, "1973-03-03T09:46:40.001Z"},
        {std::int64_t{-100000000001}, "1966-10-31T14:13:19.999Z"},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt},
        {1700000000.4, expected},
        {1699999999.5, expected},
        {-0.5, "1969-12-31T23:59:59.000Z"},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {1e300, std::nullopt},
        {std::string("1700000000"), expected},
        {std::string("+1700000000000"), expected},
        {std::string("-1"), "1969-12-31T23:59:59.000Z"},
        {std::string("2023-11-15T06:13:20+08:00"), expected},
        {std::string("2023-11-14 22:13:20Z"), expected},
        {std::string("2023-11-14t22:13:20.000z"), expected},
        {std::string("99999999999999999999"), std::nullopt},
        {std::string(""), std::nullopt},
        {std::string("-"), std::nullopt},
        {std::string("17e8"), std::nullopt},
        {std::string(" 1700000000"), std::nullopt},
        {std::string("17000\xff"), std::nullopt},
        {std::monostate{}, std::nullopt},
        {BlobValue{}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(parse_timestamp_value(cases[i].value), cases[i].text) << "case " << i;
    }
}

TEST(DiscoverConversations, NoCodexFolderAndTheStoredSettings) {
    test::TempDir dir;
    EXPECT_TRUE(discover_projects_in(dir / "none").empty());
    EXPECT_TRUE(discover_conversations_in(dir / "none").empty());

    test::Archive archive;
    // The folder is built at the path the settings name, and the settings are saved before
    // discovery, because discover_projects gets only the database path and has to learn the Codex
    // folder from there.
    CodexHome home(archive.settings().codex_home);
    home.session().header(meta_in("/srv/alpha"));
    ASSERT_TRUE(save_settings_json(archive.store(), archive.settings()).ok());
    const auto db_path = archive.dir() / "quillmarsh.sqlite";
    auto projects = discover_projects(db_path);
    ASSERT_TRUE(projects.ok()) << projects.error().chain();
    EXPECT_EQ(paths(*projects), "/srv/alpha=alpha");
    auto conversations = discover_conversations(db_path);
    ASSERT_TRUE(conversations.ok());
    EXPECT_EQ(conversations->size(), 1u);

    // A file that is no database is an error, unlike the missing folder above, which just gives
    // empty lists.
    test::write_file(dir / "not-a-database", std::string(4096, 'x'));
    EXPECT_FALSE(discover_projects(dir / "not-a-database").ok());
}

}  // namespace
}  // namespace qm
