/*
 * Checks the two commands that open the server's website, using an opener that records addresses.
 * open_document normalises the stored server address and opens it. open_withdrawal goes from a
 * prompt's id to its fingerprint, then to the remote id recorded for the active server identity,
 * and puts that id into the address. Tests call bind() to make an identity active and insert
 * receipt or origin rows by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "command_bed.h"
#include "common/server_address.h"
#include "server/bind_target.h"

namespace qm {
namespace {

using test::kHourMs;
using test::kNowMs;
using Opened = std::vector<std::string>;

// One text for an unknown prompt, another account's record and a target never bound.
constexpr const char* kNoReceipt = "这条记录没有当前账号的上传回执，请先检查服务端连接";

class LinkCommands : public test::CommandBed {
protected:
    LinkCommands() {
        Settings& s = archive.settings();
        s.server_url = "https://collector.test";  // normalised with a trailing slash
        s.collector_token = "qmk_key";
        s.projects = {{"/home/u/proj", "Proj", true, kDefaultLookbackHours}};
        save();
    }
    // Makes identity the active one for the configured server. Rows in the receipt and origin
    // tables count when they carry that same identity.
    void bind(const char* identity) {
        Status s = bind_target(archive.store(), archive.settings(), identity);
        ASSERT_TRUE(s.ok()) << s.error().chain();
    }
    // The fingerprint is "f-" plus the id, so the rows inserted by the tests for prompt p1 name
    // f-p1.
    void prompt(const std::string& id) {
        archive.add_prompt(id, "f-" + id, "/home/u/proj", "s1", kNowMs - kHourMs);
    }
    // The answer text: "null" or the error.
    std::string withdraw(const std::string& id) { return call("open_withdrawal", "{\"id\":\"" + id + "\"}").text; }
};

TEST_F(LinkCommands, OpenDocumentOpensTheNormalisedAddress) {
    EXPECT_EQ(ok_text("open_document"), "null");
    EXPECT_EQ(opener->opened(), Opened{"https://collector.test/"});

    opener->fails = true;
    EXPECT_EQ(error_text("open_document"), "无法打开服务端工作台");

    archive.settings().server_url = "http://collector.test/";  // plain http only to this machine
    save();
    EXPECT_EQ(error_text("open_document"), normalize_server_url("http://collector.test/").error().message());
    // The successful call and the failed one both reached the opener, which makes 2. The plain
    // http address was refused before it.
    EXPECT_EQ(opener->opened().size(), 2u);
}

TEST_F(LinkCommands, TheServersRecordWinsOverTheLocalReceipt) {
    bind("ident");
    prompt("p1");
    // Both tables hold an id for the same fingerprint. The address must carry origin-id, so the
    // receipt is just the fallback.
    archive.exec("INSERT INTO server_receipts VALUES('ident','f-p1','receipt-id','t')");
    archive.exec("INSERT INTO server_origins VALUES('ident','f-p1','origin-id','f-p1')");
    EXPECT_EQ(withdraw("p1"), "null");
    EXPECT_EQ(opener->opened(), Opened{"https://collector.test/#mine?withdraw=origin-id"});
}

TEST_F(LinkCommands, TheRemoteIdReachesThePageFormEncoded) {
    bind("ident");
    prompt("p1");
    archive.exec("INSERT INTO server_receipts VALUES('ident','f-p1','a b&c=d/中~','t')");
    EXPECT_EQ(withdraw("p1"), "null");
    // Form encoding turns the space into a plus and writes the other reserved characters as hex
    // bytes. The Chinese character becomes its three UTF-8 bytes, and the tilde is encoded as
    // well. Left as they are, & and = would split the value.
    EXPECT_EQ(opener->opened(), Opened{"https://collector.test/#mine?withdraw=a+b%26c%3Dd%2F%E4%B8%AD%7E"});

    opener->fails = true;
    EXPECT_EQ(withdraw("p1"), "无法打开网站撤回入口");
}

TEST_F(LinkCommands, OnlyTheCurrentAccountsRecordsCount) {
    bind("ident");
    prompt("p1");
    prompt("p2");
    // p1 has a foreign receipt and p2 a foreign origin, so both lookups must filter by identity.
    archive.exec("INSERT INTO server_receipts VALUES('other','f-p1','r1','t')");
    archive.exec("INSERT INTO server_origins VALUES('other','f-p2','o2','f-p2')");
    EXPECT_EQ(withdraw("p1"), kNoReceipt);
    EXPECT_EQ(withdraw("p2"), kNoReceipt);
    EXPECT_EQ(withdraw("missing"), kNoReceipt);
    EXPECT_TRUE(opener->opened().empty());
}

TEST_F(LinkCommands, AnUnverifiedTargetHasNoReceipts) {
    prompt("p1");  // never bound: the active identity is an unverified one
    archive.exec("INSERT INTO server_receipts VALUES('ident','f-p1','r1','t')");
    archive.exec("INSERT INTO server_origins VALUES('ident','f-p1','o1','f-p1')");
    EXPECT_EQ(withdraw("p1"), kNoReceipt);
    // The rows are the same as before; binding alone makes them count.
    bind("ident");
    EXPECT_EQ(withdraw("p1"), "null");
}

TEST_F(LinkCommands, IdsAreOneTo1024Bytes) {
    EXPECT_EQ(withdraw(""), "提示词 ID 无效");
    EXPECT_EQ(withdraw(std::string(1025, 'x')), "提示词 ID 无效");
    // 1024 passes the length check and fails later for want of a receipt, which places the limit
    // between 1024 and 1025.
    EXPECT_EQ(withdraw(std::string(1024, 'x')), kNoReceipt);
    bind("ident");
    const std::string long_id(1024, 'y');
    prompt(long_id);
    archive.exec("INSERT INTO server_receipts VALUES('ident','f-" + long_id + "','r','t')");
    EXPECT_EQ(withdraw(long_id), "null");
}

}  // namespace
}  // namespace qm
