/*
 * Checks how the kind of source, project or conversation, is reported to the server for prompts it
 * already holds. Each test writes prompts, origins and receipts straight into the archive, runs
 * the sync and compares the batches the server took with the confirmations stored in
 * server_metadata_receipts. A row is due while its stored confirmation is absent or names another
 * kind, so running the sync twice shows whether the first run was recorded. Confirmations are
 * written batch by batch after the server's answer, which is why a failure keeps earlier batches
 * and leaves the rest due.
 */
#include "service/metadata_sync.h"

#include <gtest/gtest.h>

#include "server/server_client.h"
#include "support/archive_fixture.h"
#include "support/collection_server.h"

namespace qm {
namespace {

using test::CollectionServer;

class MetadataSyncTest : public ::testing::Test {
protected:
    CollectionServer server;
    test::Archive archive;
    // The SQL written out in the tests repeats this value as 'ident', so the two have to change
    // together.
    const std::string identity = "ident";

    // Tracks one project directory and one conversation, which gives a prompt two ways to be in
    // scope and the sync two kinds to send.
    void SetUp() override {
        Settings& s = archive.settings();
        s.server_url = server.base_url();
        s.collector_token = std::string(CollectionServer::kDefaultCollectorKey);
        s.projects = {{"/proj", "P", true, std::nullopt}};
        s.conversations = {{"conv-session", "C", true, std::nullopt}};
    }

    // An uploaded prompt: its origin and its receipt under the identity.
    void uploaded(const std::string& n, const std::string& project, const std::string& session) {
        archive.add_prompt("id-" + n, "fp-" + n, project, session, 1000);
        archive.exec("INSERT INTO server_origins VALUES('" + identity + "','fp-" + n + "','r-" + n + "','rf-" + n + "')");
        archive.exec("INSERT INTO server_receipts VALUES('" + identity + "','fp-" + n + "','r-" + n + "','t')");
    }

    Status sync() {
        auto client = build_server_client(archive.settings(), HttpTrust{.ca_file = server.ca_file().string()});
        EXPECT_TRUE(client.ok());
        return sync_source_metadata(archive.store(), archive.settings(), *client, identity, test::at_ms(test::kNowMs));
    }
    std::string receipts() {
        return archive.rows("SELECT remote_id,tracking_kind FROM server_metadata_receipts ORDER BY remote_id");
    }
};

TEST_F(MetadataSyncTest, SendsOnlyConfirmableRowsAndRecordsTheirKinds) {
    uploaded("a", "/proj", "s1");
    // The directory is not tracked but the session is, so this row counts as a conversation.
    uploaded("b", "/elsewhere", "conv-session");
    uploaded("w", "/proj", "s1");
    // The withdrawal names the server's id, r-w, and takes the row out although its project and
    // receipt would qualify it.
    archive.exec("INSERT INTO server_withdrawals VALUES('ident','r-w','x',1)");
    uploaded("o", "/untracked", "s9");  // outside the scope
    archive.add_prompt("id-nr", "fp-nr", "/proj", "s1", 1000);
    archive.exec("INSERT INTO server_origins VALUES('ident','fp-nr','r-nr','rf-nr')");  // no receipt

    ASSERT_TRUE(sync().ok());
    auto batches = server.metadata_batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (std::vector<CollectionServer::MetadataItem>{{"rf-a", "r-a", "project"},
                                                                       {"rf-b", "r-b", "conversation"}}));
    // Compares the raw text as well, which fixes the key names and their order and shows that both
    // rows travel in one request.
    auto body = server.requests().back().body;
    EXPECT_EQ(body, R"({"items":[{"fingerprint":"rf-a","id":"r-a","tracking_kind":"project"},)"
                    R"({"fingerprint":"rf-b","id":"r-b","tracking_kind":"conversation"}]})");
    EXPECT_EQ(receipts(), "r-a|project;r-b|conversation");

    // Nothing new: no request. A kind that changes is sent again.
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(server.metadata_batches().size(), 1u);
    // Prompt b now matches a project and a conversation at once. The project wins, so its kind
    // changes, and the new confirmation replaces the old one.
    archive.settings().projects.push_back({"/elsewhere", "E", true, std::nullopt});
    ASSERT_TRUE(sync().ok());
    ASSERT_EQ(server.metadata_batches().size(), 2u);
    EXPECT_EQ(receipts(), "r-a|project;r-b|project");
}

TEST_F(MetadataSyncTest, BatchesOf200EachCommittedBeforeTheNext) {
    // One transaction around the many inserts, so that they are not committed one by one.
    archive.exec("BEGIN");
    for (int i = 0; i < 450; ++i) uploaded(std::to_string(1000 + i), "/proj", "s");
    archive.exec("COMMIT");
    // The third batch fails: the first two stay confirmed and the next sync sends the rest.
    server.inject("POST", "api/collector/metadata", {});
    server.inject("POST", "api/collector/metadata", {});
    server.inject("POST", "api/collector/metadata", {.status = 500});
    Status failed = sync();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "服务端暂时无法处理请求，本机记录已保留");
    EXPECT_EQ(archive.rows("SELECT count(*) FROM server_metadata_receipts"), "400");
    ASSERT_TRUE(sync().ok());
    auto batches = server.metadata_batches();
    // The batch answered with 500 is not in this list, so it holds the two confirmed batches and
    // the 50 rows sent again: 200 + 200 + 50 = 450.
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 200u);
    EXPECT_EQ(batches[1].size(), 200u);
    EXPECT_EQ(batches[2].size(), 50u);
    EXPECT_EQ(archive.rows("SELECT count(*) FROM server_metadata_receipts"), "450");
}

TEST_F(MetadataSyncTest, UnconfirmedAnswersWriteNothing) {
    uploaded("a", "/proj", "s");
    uploaded("b", "/proj", "s");
    uploaded("c", "/proj", "s");
    // Three rows are sent, so the one acceptable answer has ok as the boolean true and updated as
    // the integer 3. A smaller count, 3.0, "3" or an ok of 1 leaves all three unconfirmed. Text
    // that does not parse and text that is too long have messages of their own.
    struct Case {
        CollectionServer::Fault fault;
        const char* message;
    } cases[] = {
        {{.body = R"({"ok":true,"updated":2})"}, "服务端未完整确认来源类型，未标记成功"},
        {{.body = R"({"ok":true,"updated":3.0})"}, "服务端未完整确认来源类型，未标记成功"},
        {{.body = R"({"ok":true,"updated":"3"})"}, "服务端未完整确认来源类型，未标记成功"},
        {{.body = R"({"ok":1,"updated":3})"}, "服务端未完整确认来源类型，未标记成功"},
        {{.body = R"({"ok":true,"updated":3)"}, "来源类型回执无效，未标记成功"},
        {{.body = std::string(16385, ' ')}, "来源类型回执过大，未标记成功"},
        {{.status = 429}, "服务端正在限流，请稍后重试"},
        {{.close_without_answer = true, .times = 2}, "来源类型尚未收到回执，后续扫描会重试；未上传新正文"},
    };
    for (const Case& c : cases) {
        server.inject("POST", "api/collector/metadata", c.fault);
        Status s = sync();
        ASSERT_FALSE(s.ok()) << c.message;
        EXPECT_EQ(s.error().message(), c.message);
        EXPECT_EQ(receipts(), "") << c.message;
        // Drops any fault the sync did not use up, such as a second closed connection, so that it
        // cannot reach the next case.
        server.clear_faults();
    }
    // The failed attempts left all three rows due, so a normal answer now confirms them together.
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(receipts(), "r-a|project;r-b|project;r-c|project");
}

TEST_F(MetadataSyncTest, OneServerRecordUnderTwoKindsDoesNotLoop) {
    // Two local fingerprints acknowledged as the same server record, one per kind.
    archive.add_prompt("id-x", "fp-x", "/proj", "s", 1000);
    archive.add_prompt("id-y", "fp-y", "/elsewhere", "conv-session", 1000);
    archive.exec("INSERT INTO server_origins VALUES('ident','fp-x','r-z','rf-z'),('ident','fp-y','r-z','rf-z')");
    archive.exec("INSERT INTO server_receipts VALUES('ident','fp-x','r-z','t'),('ident','fp-y','r-z','t')");
    ASSERT_TRUE(sync().ok());
    // r-z is a project through fp-x and a conversation through fp-y, so whichever kind is stored,
    // the other row looks changed. A sync that ran until nothing was due would never end; one or
    // two batches are both acceptable here.
    EXPECT_LE(server.metadata_batches().size(), 2u);
}

}  // namespace
}  // namespace qm
