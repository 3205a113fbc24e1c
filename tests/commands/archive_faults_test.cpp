// Every command over an archive that cannot be opened, and over stored settings that cannot be
// read: the error's own text, nothing written, nothing crashes.

#include <gtest/gtest.h>

#include <string>

#include "command_bed.h"

namespace qm {
namespace {

struct Call {
    const char* command;
    const char* args;
};

// The sixteen background commands with well-formed arguments.
const Call kCalls[] = {
    {"get_config", "{}"},
    {"save_config", "{\"config\":{}}"},
    {"set_auto_install_updates", "{\"enabled\":false}"},
    {"check_server", "{}"},
    {"discover_projects", "{}"},
    {"discover_conversations", "{}"},
    {"scan_prompts", "{}"},
    {"list_prompts", "{\"query\":{}}"},
    {"prompt_detail", "{\"id\":\"p1\"}"},
    {"prompt_detail_page", "{\"id\":\"p1\",\"page\":1}"},
    {"set_excluded", "{\"ids\":[\"p1\"],\"excluded\":true}"},
    {"upload_now", "{}"},
    {"upload_history", "{}"},
    {"runtime_status", "{}"},
    {"open_document", "{}"},
    {"open_withdrawal", "{\"id\":\"p1\"}"},
};

class ArchiveFaults : public test::CommandBed {};

TEST_F(ArchiveFaults, AnArchiveThatCannotBeOpened) {
    service = std::make_shared<Service>(archive.dir().path());  // a folder
    for (const Call& c : kCalls) EXPECT_EQ(error_text(c.command, c.args), "无法打开本地记录数据库") << c.command;
    EXPECT_TRUE(login->calls().empty());
    EXPECT_TRUE(opener->opened().empty());
    EXPECT_FALSE(service->is_busy());
    // The update status never fails.
    EXPECT_TRUE(call("update_status").ok);
}

TEST_F(ArchiveFaults, StoredSettingsThatCannotBeRead) {
    archive.exec("INSERT INTO meta VALUES('config','{\"projects\":7}')");
    archive.add_prompt("p1", "f1", "/p", "s1", test::kNowMs);
    const std::string before = archive.rows("SELECT * FROM meta ORDER BY key") + archive.rows("SELECT * FROM fingerprints");
    for (const Call& c : kCalls) {
        const CommandAnswer a = call(c.command, c.args);
        if (std::string(c.command) == "upload_history") {
            EXPECT_EQ(a.text, "[]");  // reads only the runs
        } else {
            EXPECT_EQ(a.text, "本地配置格式无效") << c.command;
        }
    }
    EXPECT_EQ(archive.rows("SELECT * FROM meta ORDER BY key") + archive.rows("SELECT * FROM fingerprints"), before);
    EXPECT_FALSE(service->is_busy());
}

}  // namespace
}  // namespace qm
