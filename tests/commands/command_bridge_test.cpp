// The command bridge's own protocol, run as the page tests run it: a separate program fed one
// request per line.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>

#include "common/server_address.h"
#include "store/settings.h"
#include "support/archive_fixture.h"
#include "support/collection_server.h"
#include "support/env_var.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using nlohmann::json;

// Each test has its own folder and collection server. Several runs within one test share them, so
// what one bridge process stores is there for the next.
class CommandBridge : public ::testing::Test {
protected:
    CommandBridge() { std::filesystem::create_directories(dir / "codex"); }

    // Runs the bridge on `input`; the answers by the dump of their id.
    std::map<std::string, json> run(const std::string& input) {
        test::write_file(dir / "input.txt", input);
        // The data, Codex and config folders all lie inside the temporary folder, and the clock is
        // fixed, so a run does not depend on the user's own files or the time of day.
        const int rc = test::run_program({QM_COMMAND_BRIDGE, "--data-dir", (dir / "data").string(), "--codex-home",
                                          (dir / "codex").string(), "--config-home", (dir / "config").string(),
                                          "--ca-file", server.ca_file().string(), "--calls", (dir / "calls.txt").string(),
                                          "--now-ms", std::to_string(test::kNowMs)},
                                         dir / "output.txt", dir / "input.txt");
        EXPECT_EQ(rc, 0) << test::read_file(dir / "output.txt");
        std::map<std::string, json> answers;
        std::istringstream lines(test::read_file(dir / "output.txt"));
        for (std::string line; std::getline(lines, line);) {
            const json answer = json::parse(line);
            // The dump keeps the id's JSON type visible: the number 1 becomes the key 1, the text
            // two keeps its quotes, and a null id becomes null. If two answers share an id, the
            // later one replaces the earlier.
            answers[answer.at("id").dump()] = answer;
        }
        return answers;
    }
    std::string calls() { return test::read_file(dir / "calls.txt"); }

    test::TempDir dir;
    test::CollectionServer server;
};

TEST_F(CommandBridge, AnswersEachRequestByItsId) {
    const auto answers = run(
        "{\"id\":1,\"command\":\"get_config\",\"args\":{}}\n"
        "{\"id\":\"two\",\"command\":\"prompt_detail\"}\n"
        "\n"
        "not json\n"
        "{\"id\":4,\"command\":\"Get_config\",\"args\":{}}\n"
        "{\"id\":5,\"args\":{}}\n"
        "{\"id\":6,\"command\":\"open_document\",\"args\":{}}\n"
        "{\"id\":7,\"command\":\"runtime_status\",\"args\":{}}\n");
    // Eight lines go in and seven answers come out, because the empty line gets none.
    ASSERT_EQ(answers.size(), 7u);
    const json config = answers.at("1").at("ok");
    EXPECT_EQ(config.at("codex_home"), (dir / "codex").string());
    EXPECT_EQ(config.at("collector_token"), "");
    // This request has no args at all, and the error is the same kind as for args that lack the
    // key.
    EXPECT_EQ(answers.at("\"two\"").at("error"),
              "invalid args `id` for command `prompt_detail`: command prompt_detail missing required key id");
    // A line that cannot be parsed has no id to return, so its answer comes under null.
    EXPECT_EQ(answers.at("null").at("error"), "malformed request: not a JSON object");
    EXPECT_EQ(answers.at("4").at("error"), "Command Get_config not found");
    EXPECT_EQ(answers.at("5").at("error"), "malformed request: no text \"command\"");
    EXPECT_EQ(answers.at("6").at("ok"), nullptr);
    EXPECT_EQ(answers.at("7").at("ok").at("busy"), false);
    // A new archive's server address is the build's default.
    const std::string workbench = normalize_server_url(default_server_url()).value().href();
    // The whole log is compared, so open_document must be the one request here that reached a
    // facility.
    EXPECT_EQ(calls(), "{\"facility\":\"link_opener\",\"url\":\"" + workbench + "\"}\n");
    // Lines carry their keys in the order the protocol gives.
    const std::string output = test::read_file(dir / "output.txt");
    // The raw text is searched because nlohmann::json sorts its keys: a parsed and dumped answer
    // would put error before id and hide the order sent.
    EXPECT_NE(output.find("{\"id\":4,\"error\":\"Command Get_config not found\"}\n"), std::string::npos) << output;
}

// The arguments reach the command as written, as they do from the window: a key given twice is
// the command's argument error, not the later value.
TEST_F(CommandBridge, ArgumentsReachTheCommandAsWritten) {
    const auto answers = run(
        "{\"id\":1,\"command\":\"list_prompts\",\"args\":{\"query\":{\"page\":1,\"page\":2}}}\n"
        "{\"id\":2,\"command\":\"prompt_detail\",\"args\":{\"id\":\"a\",\"id\":\"b\"}}\n"
        "{\"id\":3,\"command\":\"get_config\",\"args\":[1]}\n"
        "{\"id\":4,\"command\":\"list_prompts\",\"args\" : { \"query\" : { \"page\" : 0 } }}\n");
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers.at("1").value("error", ""), "invalid args `query` for command `list_prompts`: duplicate field `page`");
    EXPECT_EQ(answers.at("2").value("error", ""), "invalid args `id` for command `prompt_detail`: duplicate field `id`");
    EXPECT_EQ(answers.at("3").value("error", ""),
              "invalid args for command `get_config`: the arguments must be one JSON object");
    EXPECT_TRUE(answers.at("4").contains("ok")) << answers.at("4");
}

TEST_F(CommandBridge, KeepsTheArchiveAndReachesTheTestServer) {
    // A first run creates the archive; then the settings point at the test server with its key.
    run("");
    {
        // Gives this process the same config folder that the bridge receives as --config-home,
        // while the settings are read and written here.
        test::EnvVar config("XDG_CONFIG_HOME", (dir / "config").c_str());
        // The store lives only inside this block, so it is closed before the next run has the
        // bridge open the same database.
        auto store = open_store(dir / "data" / "quillmarsh.sqlite");
        ASSERT_TRUE(store.ok());
        Settings s = load_settings(*store).value();
        s.server_url = server.base_url();
        s.collector_token = std::string(test::CollectionServer::kDefaultCollectorKey);
        ASSERT_TRUE(save_settings_json(*store, s).ok());
    }
    const auto checked = run("{\"id\":1,\"command\":\"check_server\",\"args\":{}}\n");
    EXPECT_EQ(checked.at("1").at("ok").at("message"), "服务端连接成功，已同步撤回状态；尚未上传正文");

    std::filesystem::create_directories(dir / "proj");
    // The config names neither a token nor start_at_login, which the checks below rely on.
    const json config = {{"projects", {{{"path", (dir / "proj").string()}, {"name", "proj"}, {"enabled", true}}}},
                         {"server_url", server.base_url()},
                         {"codex_home", (dir / "codex").string()}};
    const auto saved = run(json{{"id", 2}, {"command", "save_config"}, {"args", {{"config", config}}}}.dump() + "\n");
    EXPECT_EQ(saved.at("2").at("ok").at("start_at_login"), true);
    // The token saved directly into the archive above must survive a save_config that does not
    // mention it.
    EXPECT_EQ(saved.at("2").at("ok").at("token_configured"), true);
    // The login entry is queried first and then enabled, in that order and once each.
    EXPECT_EQ(calls(), "{\"facility\":\"start_at_login\",\"call\":\"is_enabled\"}\n"
                       "{\"facility\":\"start_at_login\",\"call\":\"enable\"}\n");
}

}  // namespace
}  // namespace qm
