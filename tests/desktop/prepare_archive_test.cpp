/*
 * Runs the start-up preparation of the archive against real SQLite files in a temporary folder.
 * Each test points the environment variables there, calls prepare_archive(), and then reads the
 * folder, the file modes or the rows it left. Some tests first write an archive through
 * open_store(), which creates the tables without the desktop migrations, and close it before
 * preparing. The meta table carries the state that matters between starts: the settings and one
 * marker for each finished migration.
 */
#include "desktop/prepare_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/settings.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using test::EnvVar;

class PrepareArchiveTest : public ::testing::Test {
protected:
    // Must come first: the variables below are given paths inside this folder while the fixture is
    // being constructed.
    test::TempDir dir;
    EnvVar config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    EnvVar data_home{"XDG_DATA_HOME", (dir / "xdg-data").c_str()};
    EnvVar codex{"CODEX_HOME", "/codex"};

    // An absent key gives an empty optional, which the tests use to tell a migration that was not
    // marked from one that was.
    static std::optional<std::string> meta(Store& s, const char* key) { return meta_get(s, key).value(); }
};

TEST_F(PrepareArchiveTest, FirstStartCreatesFolderArchiveAndDefaultSettings) {
    // None of the three levels exists yet, so the preparation has to create the parents too.
    EnvVar data("QUILLMARSH_DATA_DIR", (dir / "a" / "b" / "data").c_str());
    auto prepared = prepare_archive();
    ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
    EXPECT_EQ(prepared->database_path, dir / "a" / "b" / "data" / "quillmarsh.sqlite");
    EXPECT_TRUE(std::filesystem::is_regular_file(prepared->database_path));
    EXPECT_FALSE(std::filesystem::exists(dir / "xdg-data"));  // resolved, not created
    Store& store = prepared->store;
    // A new archive has nothing to migrate but is marked all the same, and its settings are stored
    // in full rather than left to be filled in later.
    EXPECT_EQ(meta(store, "desktop_private_titles_v1"), "1");
    EXPECT_EQ(meta(store, "desktop_server_v1"), "1");
    EXPECT_EQ(meta(store, "config"), settings_to_json(default_settings()));
}

// The archive holds every prompt the user typed: nobody else may read it, whatever the umask lets
// through. A folder the user named and made keeps the mode the user gave it.
TEST_F(PrepareArchiveTest, TheArchiveIsPrivateToItsUser) {
    struct Case {
        const char* name;
        bool folder_exists;
        unsigned folder_mode;
    };
    // The umask belongs to the whole process, so the destructor puts the old one back even when an
    // assertion leaves the test early. Under 022 a plainly created folder would get 0755 and a
    // file 0644; the expected 0700 and 0600 can therefore only come from the preparation itself.
    struct Umask {
        mode_t old = ::umask(022);
        ~Umask() { ::umask(old); }
    } usual_umask;
    for (const Case& c : {Case{"created", false, 0700}, Case{"chosen and existing", true, 0755}}) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = dir / c.name / "data";
        if (c.folder_exists) {
            std::filesystem::create_directories(folder);
            // Set explicitly, because the mode given at creation depends on the umask.
            std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(c.folder_mode));
        }
        EnvVar data("QUILLMARSH_DATA_DIR", folder.c_str());
        auto prepared = prepare_archive();
        ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
        // A write makes SQLite create the "-wal" and "-shm" files beside the database. They are
        // checked while the store is still open, since closing the last connection normally
        // removes them.
        ASSERT_TRUE(prepared->store.db().exec("INSERT INTO meta VALUES('probe','1')").ok());
        auto mode = [](const std::filesystem::path& p) {
            return static_cast<unsigned>(std::filesystem::status(p).permissions());
        };
        EXPECT_EQ(mode(folder), c.folder_mode) << std::oct << mode(folder);
        // The empty suffix stands for the database file itself; the other two hold archive data or
        // its index and need the same mode.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            SCOPED_TRACE(suffix);
            EXPECT_EQ(mode(folder / (std::string(kArchiveFileName) + suffix)), 0600u);
        }
    }
}

TEST_F(PrepareArchiveTest, DefaultFolderWithoutTheVariable) {
    // Null leaves the variable unset, so the folder comes from XDG_DATA_HOME and the program's
    // identifier.
    EnvVar data("QUILLMARSH_DATA_DIR", nullptr);
    auto prepared = prepare_archive();
    ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
    EXPECT_EQ(prepared->database_path, dir / "xdg-data" / "io.quillmarsh.desktop" / "quillmarsh.sqlite");
}

TEST_F(PrepareArchiveTest, MigrationsRunOnceAndRunMessagesAreRewrittenEveryStart) {
    EnvVar data("QUILLMARSH_DATA_DIR", (dir / "data").c_str());
    {
        // An archive written before the desktop migrations existed.
        Store s = std::move(open_store(dir / "data" / "quillmarsh.sqlite").value());
        // Each row exercises one rule. Prompt p1 has a manually excluded fingerprint, so its
        // session should be carried over, and p2's should not. Runs r1 and r3 are uncertain with a
        // wiki or docx address, r1 in capitals; r2 is uncertain without an address; r4 has a wiki
        // address but failed, so its message must stay. The settings hold one known key and one
        // unknown.
        ASSERT_TRUE(s.db().exec(R"(
            INSERT INTO fingerprints VALUES('f1',1,'pending','t','manual_excluded'),('f2',0,'pending','t','');
            INSERT INTO prompts VALUES('p1','f1','/p','s-excluded','', 't',1,'c','c',1,'x'),
                                      ('p2','f2','/p','s-kept','', 't',1,'c','c',1,'x');
            INSERT INTO runs VALUES('r1','t','uncertain',1,'old','https://x.example/WIKI/abc'),
                                   ('r2','t','uncertain',1,'old',''),
                                   ('r3','t','uncertain',1,'old','https://x.example/docx/1'),
                                   ('r4','t','failed',1,'kept','https://x.example/wiki/1');
            INSERT INTO meta VALUES('config','{"auto_install_updates":false,"unknown":1}');
        )").ok());
    }
    {
        auto prepared = prepare_archive();
        ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
        Store& s = prepared->store;
        auto stmt = s.db().prepare("SELECT group_concat(session_id) FROM keyword_sessions").value();
        ASSERT_TRUE(stmt.step().value());
        EXPECT_EQ(stmt.column_text(0), "s-excluded");
        // The stored value false survives, the unknown key is dropped and the keys that were
        // missing are written with their defaults.
        Settings expected = default_settings();
        expected.auto_install_updates = false;
        EXPECT_EQ(meta(s, "config"), settings_to_json(expected));

        auto runs = s.db().prepare("SELECT id, status, message FROM runs ORDER BY id").value();
        std::vector<std::string> got;
        while (runs.step().value()) got.push_back(runs.column_text(0) + " " + runs.column_text(1) + " " + runs.column_text(2));
        const std::string legacy = "旧版目标的上传结果未核实；历史状态已保留，新版本不会继续写入旧目标。";
        const std::string missing = "上次同步未收到完整回执；本机记录仍保留，服务端按相同记录 ID 查重。";
        // The address chooses between the two texts, and the status decides whether a message is
        // rewritten at all; the status itself stays as it was.
        EXPECT_EQ(got, (std::vector<std::string>{"r1 uncertain " + legacy, "r2 uncertain " + missing,
                                                 "r3 uncertain " + legacy, "r4 failed kept"}));

        // Later changes must not be redone by a second start.
        ASSERT_TRUE(s.db().exec("DELETE FROM keyword_sessions; UPDATE runs SET message='x' WHERE id='r2';"
                                "INSERT INTO meta VALUES('probe','1') ON CONFLICT DO NOTHING;"
                                "UPDATE meta SET value='{}' WHERE key='config'")
                        .ok());
    }
    // The first store was closed at the end of its block, so this is a true second start on the
    // same file. The markers keep the emptied session table and the "{}" settings as they are. Run
    // messages have no marker: r2 is still uncertain, so its "x" is replaced again.
    auto again = prepare_archive();
    ASSERT_TRUE(again.ok());
    Store& s = again->store;
    auto count = s.db().prepare("SELECT count(*) FROM keyword_sessions").value();
    ASSERT_TRUE(count.step().value());
    EXPECT_EQ(count.column_int64(0), 0);
    EXPECT_EQ(meta(s, "config"), "{}");
    auto r2 = s.db().prepare("SELECT message FROM runs WHERE id='r2'").value();
    ASSERT_TRUE(r2.step().value());
    EXPECT_EQ(r2.column_text(0), "上次同步未收到完整回执；本机记录仍保留，服务端按相同记录 ID 查重。");
}

TEST_F(PrepareArchiveTest, FailuresEndThePreparationWithoutMarkingMigrations) {
    {
        EnvVar data("QUILLMARSH_DATA_DIR", (dir / "file" / "data").c_str());
        // A regular file where a parent folder is needed makes creating the data folder fail; the
        // error has to mention the path.
        test::write_file(dir / "file", "not a folder");
        auto r = prepare_archive();
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().message().find("file"), std::string::npos);
    }
    EnvVar data("QUILLMARSH_DATA_DIR", (dir / "data").c_str());
    {
        Store s = std::move(open_store(dir / "data" / "quillmarsh.sqlite").value());
        // Valid JSON with a value the settings do not accept, so the failure comes from reading
        // the settings and not from parsing.
        ASSERT_TRUE(meta_set(s, "config", "{\"auto_upload\":1}").ok());
    }
    auto r = prepare_archive();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "本地配置格式无效");
    // Reopened without the preparation, to see what the failed start left on disk. The titles
    // migration had finished and keeps its marker; the server one has none, so a later start will
    // attempt it again.
    Store s = std::move(open_store(dir / "data" / "quillmarsh.sqlite").value());
    EXPECT_EQ(meta(s, "desktop_server_v1"), std::nullopt);
    EXPECT_EQ(meta(s, "desktop_private_titles_v1"), "1");
}

}  // namespace
}  // namespace qm
