#pragma once
// An archive, a Codex folder with one project folder, the real test collection server and the
// Service over the archive file, wired together for the jobs that scan and talk to the server.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "common/time_text.h"
#include "service/scan_and_sync.h"
#include "service/service.h"
#include "store/settings.h"
#include "support/archive_fixture.h"
#include "support/codex_fixture.h"
#include "support/collection_server.h"
#include "support/env_var.h"

namespace qm::test {

class SyncFixture : public ::testing::Test {
protected:
    SyncFixture() {
        std::filesystem::create_directories(archive.dir() / "proj");
        project = std::filesystem::canonical(archive.dir() / "proj").string();
        Settings& s = archive.settings();
        s.server_url = server.base_url();
        s.collector_token = std::string(CollectionServer::kDefaultCollectorKey);
        s.projects = {{project, "Proj", true, kDefaultLookbackHours}};
    }

    Settings& settings() { return archive.settings(); }
    // The settings as the jobs will load them.
    void save() {
        Status s = save_settings_json(archive.store(), archive.settings());
        ASSERT_TRUE(s.ok()) << s.error().chain();
    }
    SyncOptions options() const { return {HttpTrust{.ca_file = server.ca_file().string()}}; }

    // A session in the project folder with one user prompt per text, each `ts` RFC 3339.
    SessionFile session(std::initializer_list<std::pair<std::string, std::string>> prompts) {
        SessionFile file = codex.session("2027-01-10T00:00:00");
        SessionMeta meta;
        meta.cwd = project;
        file.header(meta);
        for (const auto& [text, ts] : prompts) file.user_response({text}, ts);
        return file;
    }
    // `hours` after the fixed test time as a prompt timestamp.
    static std::string ts(double hours) {
        return rfc3339_millis(at_ms(kNowMs + static_cast<std::int64_t>(hours * kHourMs)));
    }

    CollectionServer server;
    Archive archive;
    EnvVar config{"XDG_CONFIG_HOME", (archive.dir() / "config").c_str()};
    CodexHome codex{archive.dir() / "codex"};
    Service service{archive.dir() / "quillmarsh.sqlite"};
    std::string project;
};

}  // namespace qm::test
