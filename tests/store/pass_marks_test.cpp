#include "store/pass_marks.h"

#include <gtest/gtest.h>

#include <string>

#include "support/archive_fixture.h"

namespace qm {
namespace {

bool current(test::Archive& archive, std::string_view inputs = "in") {
    auto r = pass_is_current(archive.store(), "pass", inputs);
    EXPECT_TRUE(r.ok());
    return r.ok() && *r;
}

void mark(test::Archive& archive) {
    auto count = archive_write_count(archive.store());
    ASSERT_TRUE(count.ok() && count->has_value());
    PassMarks marks;
    marks.add("pass", "in", *count);
    ASSERT_TRUE(marks.write(archive.store()).ok());
}

// Any write to the tables the passes read, by anyone, makes a noted pass run again; writes
// elsewhere do not, and neither do other inputs.
TEST(PassMarks, EveryWriteToWhatThePassesReadMakesThemRunAgain) {
    test::Archive archive;
    archive.add_prompt("p1", "f1", "/srv/alpha", "s1", 1000);
    EXPECT_FALSE(current(archive));
    mark(archive);
    EXPECT_TRUE(current(archive));
    EXPECT_FALSE(current(archive, "other inputs"));

    archive.exec("INSERT INTO cursors VALUES('/x',1,'h','{}','v'); UPDATE meta SET value=value; "
                 "INSERT INTO runs VALUES('r','t','uploaded',0,'','');");
    EXPECT_TRUE(current(archive)) << "writes the passes do not read";

    const char* writes[] = {
        "INSERT INTO fingerprints(fingerprint,updated_at) VALUES('f2','t')",
        "INSERT INTO prompts VALUES('p2','f2','/srv/alpha','s1','t','t',2000,'c','c',1,'event')",
        "UPDATE prompts SET content='changed' WHERE id='p2'",
        "UPDATE fingerprints SET decision='manual_allowed' WHERE fingerprint='f2'",
        "INSERT INTO server_receipts VALUES('i','f1','r1','t')",
        "UPDATE server_receipts SET ack_at='u'",
        "DELETE FROM server_receipts",
        "DELETE FROM prompts WHERE id='p2'",
        "DELETE FROM fingerprints WHERE fingerprint='f2'",
    };
    for (const char* write : writes) {
        archive.exec(write);
        EXPECT_FALSE(current(archive)) << write;
        mark(archive);
        EXPECT_TRUE(current(archive)) << write;
    }

    // An archive that keeps no count never skips a pass.
    archive.exec("DELETE FROM archive_writes");
    EXPECT_FALSE(current(archive));
    PassMarks none;
    none.add("pass", "in", std::nullopt);
    ASSERT_TRUE(none.write(archive.store()).ok());
    EXPECT_FALSE(current(archive));
}

}  // namespace
}  // namespace qm
