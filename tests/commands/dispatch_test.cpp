#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "command_bed.h"
#include "desktop/commands/command_table.h"
#include "updates/update_status.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

class Dispatch : public test::CommandBed {};

// The equal sizes and the lookup of 19 different names together prove that the table holds nothing
// else. A new command therefore has to be added to this list as well.
TEST_F(Dispatch, KnowsExactlyTheNineteenNames) {
    const std::vector<std::string> names = {
        "get_config",    "save_config",    "set_auto_install_updates", "check_server",    "discover_projects",
        "discover_conversations", "scan_prompts", "list_prompts", "prompt_detail", "prompt_detail_page",
        "set_excluded",  "upload_now",     "upload_history",           "runtime_status",  "open_document",
        "open_withdrawal", "check_update", "update_status",            "install_update"};
    ASSERT_EQ(commands::command_table().size(), names.size());
    for (const std::string& name : names) {
        // Stops at a missing name, because the next line reads through the pointer.
        ASSERT_NE(commands::find_command(name), nullptr) << name;
        EXPECT_EQ(commands::find_command(name)->name, name);
    }
    // Another name is not taken and never answered: the channel answers "Command … not found".
    for (const std::string name : {"List_prompts", "list_prompts ", " list_prompts", "", "list", "GET_CONFIG"}) {
        // The names tried differ from real ones by case, a space or a missing ending, so the
        // lookup must compare the whole name exactly. The false result is what tells the caller
        // that no answer will come, and the callback must then stay untouched.
        bool replied = false;
        EXPECT_FALSE(dispatcher().invoke(name, "{}", [&](CommandAnswer) { replied = true; })) << name;
        EXPECT_FALSE(replied);
    }
}

// One bad call and the full error text it must give. The args are raw text and not a JSON value,
// so that duplicate keys, broken JSON and arguments that are no object can be sent too.
struct ArgCase {
    const char* command;
    const char* args;
    const char* error;
};

// Every argument error comes before the body: here the archive cannot be opened and a long job
// holds the busy flag, and still each call answers only its argument error.
TEST_F(Dispatch, ArgumentErrorsComeBeforeAnyWork) {
    // The texts are compared whole, so they fix the wording, the key named and the order of
    // reading. For example, set_excluded with just an excluded of "no" reports the missing ids,
    // because ids is read first. Numbers fall into two groups: -1 is an integer outside the range
    // and gives "invalid value", while 1.5 is no integer and gives "invalid type". The page of
    // prompt_detail_page is a u64, but the page in a query is a u32, so 4294967296, one above its
    // maximum, is refused.
    const ArgCase cases[] = {
        // A missing key, for each command with arguments; keys are read in the command's order.
        {"save_config", "{}", "invalid args `config` for command `save_config`: command save_config missing required key config"},
        {"set_auto_install_updates", "{\"enable\":true}",
         "invalid args `enabled` for command `set_auto_install_updates`: command set_auto_install_updates missing required key enabled"},
        {"list_prompts", "{}", "invalid args `query` for command `list_prompts`: command list_prompts missing required key query"},
        {"prompt_detail", "{\"ID\":\"a\"}", "invalid args `id` for command `prompt_detail`: command prompt_detail missing required key id"},
        {"prompt_detail_page", "{\"page\":1}",
         "invalid args `id` for command `prompt_detail_page`: command prompt_detail_page missing required key id"},
        {"prompt_detail_page", "{\"id\":\"a\"}",
         "invalid args `page` for command `prompt_detail_page`: command prompt_detail_page missing required key page"},
        {"set_excluded", "{\"excluded\":\"no\"}", "invalid args `ids` for command `set_excluded`: command set_excluded missing required key ids"},
        {"set_excluded", "{\"ids\":[]}",
         "invalid args `excluded` for command `set_excluded`: command set_excluded missing required key excluded"},
        {"open_withdrawal", "{}", "invalid args `id` for command `open_withdrawal`: command open_withdrawal missing required key id"},
        // Arguments that are no object carry no key at all.
        {"prompt_detail", "[\"a\"]", "invalid args `id` for command `prompt_detail`: command prompt_detail missing required key id"},
        {"prompt_detail", "null", "invalid args `id` for command `prompt_detail`: command prompt_detail missing required key id"},
        // Text.
        {"prompt_detail", "{\"id\":5}", "invalid args `id` for command `prompt_detail`: invalid type: integer `5`, expected a string"},
        {"open_withdrawal", "{\"id\":null}", "invalid args `id` for command `open_withdrawal`: invalid type: null, expected a string"},
        // Booleans.
        {"set_excluded", "{\"ids\":[\"a\"],\"excluded\":\"true\"}",
         "invalid args `excluded` for command `set_excluded`: invalid type: string \"true\", expected a boolean"},
        {"set_auto_install_updates", "{\"enabled\":1}",
         "invalid args `enabled` for command `set_auto_install_updates`: invalid type: integer `1`, expected a boolean"},
        // Unsigned 64-bit.
        {"prompt_detail_page", "{\"id\":\"a\",\"page\":-1}",
         "invalid args `page` for command `prompt_detail_page`: invalid value: integer `-1`, expected u64"},
        {"prompt_detail_page", "{\"id\":\"a\",\"page\":1.5}",
         "invalid args `page` for command `prompt_detail_page`: invalid type: floating point `1.5`, expected u64"},
        {"prompt_detail_page", "{\"id\":\"a\",\"page\":\"2\"}",
         "invalid args `page` for command `prompt_detail_page`: invalid type: string \"2\", expected u64"},
        // Lists of texts.
        {"set_excluded", "{\"ids\":\"a\",\"excluded\":true}",
         "invalid args `ids` for command `set_excluded`: invalid type: string \"a\", expected a sequence"},
        {"set_excluded", "{\"ids\":[\"a\",2],\"excluded\":true}",
         "invalid args `ids` for command `set_excluded`: invalid type: integer `2`, expected a string"},
        // The query, as an object and as an array.
        {"list_prompts", "{\"query\":\"x\"}",
         "invalid args `query` for command `list_prompts`: invalid type: string \"x\", expected struct PromptQuery"},
        {"list_prompts", "{\"query\":{\"page\":-1}}", "invalid args `query` for command `list_prompts`: invalid value: integer `-1`, expected u32"},
        {"list_prompts", "{\"query\":{\"page\":4294967296}}",
         "invalid args `query` for command `list_prompts`: invalid value: integer `4294967296`, expected u32"},
        {"list_prompts", "{\"query\":{\"status\":\"a\",\"status\":\"b\"}}",
         "invalid args `query` for command `list_prompts`: duplicate field `status`"},
        {"list_prompts", "{\"query\":{\"search\":null}}",
         "invalid args `query` for command `list_prompts`: invalid type: null, expected a string"},
        {"list_prompts", "{\"query\":[\"\",\"\",\"\",\"\",0,0]}",
         "invalid args `query` for command `list_prompts`: invalid length 6, expected struct PromptQuery with 5 elements"},
        {"list_prompts", "{\"query\":[\"\",\"\",\"\",7]}",
         "invalid args `query` for command `list_prompts`: invalid type: integer `7`, expected a string"},
        // The settings.
        {"save_config", "{\"config\":true}",
         "invalid args `config` for command `save_config`: invalid type: boolean `true`, expected struct Settings"},
        {"save_config", "{\"config\":{\"projects\":[{\"path\":\"/p\",\"enabled\":true}]}}",
         "invalid args `config` for command `save_config`: missing field `name`"},
        {"save_config", "{\"config\":{\"daily_time\":5}}",
         "invalid args `config` for command `save_config`: invalid type: integer `5`, expected a string"},
        {"save_config", "{\"config\":{\"projects\":[{\"path\":\"/p\",\"name\":\"p\",\"enabled\":true,\"lookback_hours\":-2}]}}",
         "invalid args `config` for command `save_config`: invalid value: integer `-2`, expected u32"},
        // A key given twice, and a text that is no JSON.
        {"prompt_detail", "{\"id\":\"a\",\"id\":\"b\"}", "invalid args `id` for command `prompt_detail`: duplicate field `id`"},
        {"prompt_detail", "{\"id\":", "invalid args `id` for command `prompt_detail`: EOF while parsing an object at line 1 column 7"},
    };
    auto blocked = std::make_shared<Service>(archive.dir().path());  // a folder: no archive opens there
    // The service is replaced before this test sends its first command, so the calls below reach
    // the one that cannot open an archive.
    service = blocked;
    // Held until the test ends. A command that looked at the busy flag before its arguments would
    // answer the busy message and fail the comparison.
    auto busy = blocked->try_begin_busy();
    ASSERT_TRUE(busy.ok());
    // The command and its args are printed on a mismatch, since all cases share this one line.
    for (const ArgCase& c : cases) EXPECT_EQ(error_text(c.command, c.args), c.error) << c.command << " " << c.args;
}

// The second text is broken JSON. A command that reads a key would report it as an EOF error, as
// the last argument case shows, but here it must not matter.
TEST_F(Dispatch, CommandsWithoutArgumentsIgnoreWhatIsSent) {
    save();
    EXPECT_EQ(ok_text("upload_history", "[1,2]"), "[]");
    EXPECT_EQ(ok_text("upload_history", "{\"x\":"), "[]");
}

TEST_F(Dispatch, AnswersFromThePoolWithoutHoldingUpTheCaller) {
    save();
    std::promise<void> release;
    // A shared future can be copied into the hook, so the job waits on its own copy while the test
    // keeps the promise.
    std::shared_future<void> released = release.get_future().share();
    // The job stops here until release is fulfilled. If the body ran on the calling thread, invoke
    // below would never return and the test would hang.
    opener->before_open = [released] { released.wait(); };
    std::promise<CommandAnswer> answer;
    ASSERT_TRUE(dispatcher().invoke("open_document", "{}", [&](CommandAnswer a) { answer.set_value(std::move(a)); }));
    auto f = answer.get_future();
    // invoke has returned while the job still waits inside the opener.
    EXPECT_EQ(f.wait_for(0ms), std::future_status::timeout);
    release.set_value();
    // The long limit just turns a lost answer into a failure instead of an endless wait.
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    const CommandAnswer a = f.get();
    EXPECT_TRUE(a.ok);
    // A command with nothing to return answers the JSON text null.
    EXPECT_EQ(a.text, "null");
}

TEST_F(Dispatch, AJobThatThrowsIsAnsweredOnceAsBrokenOff) {
    save();
    // The exception starts in the opener, inside the job, and has to be turned into an answer
    // there. If it escaped, the page would wait for a reply that never comes.
    opener->throws = true;
    std::atomic<int> replies{0};
    std::promise<CommandAnswer> answer;
    ASSERT_TRUE(dispatcher().invoke("open_document", "{}", [&](CommandAnswer a) {
        // A promise takes one value and throws on a second. Counting the replies lets a double
        // answer show up in the final check instead of breaking the callback.
        if (replies++ == 0) answer.set_value(std::move(a));
    }));
    auto f = answer.get_future();
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    const CommandAnswer a = f.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "后台任务意外结束");
    // The pool's next job runs; the broken one answered only once.
    EXPECT_EQ(ok_text("upload_history"), "[]");
    // Checked after another command has been answered, which gives a late second reply some time
    // to arrive.
    EXPECT_EQ(replies.load(), 1);
}

TEST_F(Dispatch, AnUpdateCommandThatThrowsIsAnsweredOnTheCallersThread) {
    save();
    // A changed copy of the bed's handles feeds a dispatcher of its own, so the other handles stay
    // the usual ones and just the update state is replaced.
    CommandHandles h = handles();
    // The function given to Updates looks up policy versions. Throwing from it makes update_status
    // fail while it builds its answer.
    h.updates = std::make_shared<Updates>([](const std::filesystem::path&, const std::string&) -> std::optional<PolicyVersions> {
        throw std::runtime_error("policy lookup broke");
    });
    auto d = make_command_dispatcher(h);
    std::optional<CommandAnswer> answer;
    ASSERT_TRUE(d->invoke("update_status", "{}", [&](CommandAnswer a) { answer = std::move(a); }));
    // The answer is read with no waiting or locking, which works because the callback has already
    // run when invoke returns. If this command moved to the pool, the check would fail.
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    // The same text as for a job that throws on the pool, so the page need not know where a
    // command ran.
    EXPECT_EQ(answer->text, "后台任务意外结束");
}

TEST_F(Dispatch, UpdateCommandsAnswerTheStatusBeforeInvokeReturns) {
    save();
    const std::thread::id caller = std::this_thread::get_id();
    std::optional<CommandAnswer> answer;
    std::thread::id replied_on;
    // The callback notes its own thread. Comparing it with the caller's shows that the answer did
    // not pass through the pool and was not merely quick.
    ASSERT_TRUE(dispatcher().invoke("update_status", "{\"ignored\":1}", [&](CommandAnswer a) {
        answer = std::move(a);
        replied_on = std::this_thread::get_id();
    }));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(replied_on, caller);
    EXPECT_TRUE(answer->ok);
    // The expected text comes from a fresh snapshot of the same shared objects, so the command
    // must add nothing of its own to the status.
    EXPECT_EQ(answer->text, update_status_json(snapshot_update_status(*updates, *service)));
    EXPECT_EQ(nlohmann::json::parse(answer->text).at("state"), "idle");
}

}  // namespace
}  // namespace qm
