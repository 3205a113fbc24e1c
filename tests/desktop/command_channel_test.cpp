#include "desktop/command_channel.h"

#include <gtest/gtest.h>

#include "desktop_fakes.h"

namespace qm {
namespace {

const ChannelSender kOwnPage{true, "quillmarsh://localhost/index.html"};

class CommandChannelTest : public ::testing::Test {
protected:
    test::FakeApp fake;
    std::shared_ptr<test::EchoDispatcher> echo = std::make_shared<test::EchoDispatcher>();
    void SetUp() override { fake.app.commands = echo; }

    // Every answer the call got.
    std::vector<CommandAnswer> call(const ChannelSender& sender, std::string_view message) {
        std::vector<CommandAnswer> answers;
        handle_channel_call(fake.app, sender, message, [&](CommandAnswer a) { answers.push_back(std::move(a)); });
        return answers;
    }
    CommandAnswer one(const ChannelSender& sender, std::string_view message) {
        auto answers = call(sender, message);
        EXPECT_EQ(answers.size(), 1u) << message;
        return answers.empty() ? CommandAnswer{} : answers[0];
    }
};

TEST_F(CommandChannelTest, OwnPageReachesTheCommands) {
    CommandAnswer a = one(kOwnPage, R"({"command":"echo","args":{"b":[1,"提示"],"a":null}})");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, R"({"b":[1,"提示"],"a":null})");
    EXPECT_EQ(one(kOwnPage, R"({"command":"echo"})").text, "{}");
    EXPECT_EQ(one(kOwnPage, R"({"command":"echo","args":null})").text, "{}");
    EXPECT_EQ(one(kOwnPage, R"({"command":"echo","args":{}})").text, "{}");
    EXPECT_EQ(echo->calls, 4);
}

// The arguments reach the dispatcher as the page wrote them, so its argument check sees a key
// given twice; the call's own keys may not come twice.
TEST_F(CommandChannelTest, ArgumentsGoOnAsWritten) {
    const std::pair<const char*, const char*> passed[] = {
        {R"({"command":"echo","args":{"query":{"page":1,"page":2}}})", R"({"query":{"page":1,"page":2}})"},
        {R"({"command":"echo","args":{"id":"a","id":"b"}})", R"({"id":"a","id":"b"})"},
        {"{ \"args\" :\t{ \"a\" : [ \"}]\\\"\" ] } , \"command\" : \"echo\" }", R"({ "a" : [ "}]\"" ] })"},
        {R"({"a\u0072gs":{"x":1},"command":"echo","args2":{}})", R"({"x":1})"},
    };
    for (const auto& [message, args] : passed) {
        CommandAnswer a = one(kOwnPage, message);
        EXPECT_TRUE(a.ok) << message;
        EXPECT_EQ(a.text, args) << message;
    }
    for (const char* message : {R"({"command":"echo","args":{},"args":{}})", R"({"command":"echo","command":"echo"})"}) {
        EXPECT_EQ(one(kOwnPage, message).text, "invalid command call") << message;
    }
    EXPECT_EQ(echo->calls, 4);
}

TEST_F(CommandChannelTest, OtherSendersGetTheRefusalAndNothingRuns) {
    const ChannelSender others[] = {
        {false, "quillmarsh://localhost/index.html"},
        {true, "http://localhost:8123/page.html"},
        {true, "https://localhost/"},
        {true, "quillmarsh://elsewhere/index.html"},
        {true, ""},
    };
    for (const ChannelSender& sender : others) {
        CommandAnswer a = one(sender, R"({"command":"echo","args":{}})");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, kChannelRefusal) << sender.document_address;
    }
    EXPECT_EQ(echo->calls, 0);
}

TEST_F(CommandChannelTest, UnknownNamesMalformedCallsAndShellCommands) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"command":"no_such","args":{}})", "Command no_such not found"},
        {R"({"command":"Echo","args":{}})", "Command Echo not found"},
        {R"({"command":"echo ","args":{}})", "Command echo  not found"},
        {R"({"command":"echo","args":[1]})", "invalid args for command `echo`: the arguments must be one JSON object"},
        {R"({"command":"echo","args":"x"})", "invalid args for command `echo`: the arguments must be one JSON object"},
        {R"({"command":7})", "invalid command call"},
        {R"({"args":{}})", "invalid command call"},
        {R"(["echo"])", "invalid command call"},
        {"not json", "invalid command call"},
        {"", "invalid command call"},
        {R"({"command":"plugin:autostart|enable","args":{}})", "plugin:autostart|enable not allowed by the access rules"},
        {R"({"command":"plugin:window|set_size","args":{}})", "plugin:window|set_size not allowed by the access rules"},
        {R"({"command":"plugin:window|theme","args":{}})", "Command plugin:window|theme not found"},
    };
    for (const auto& [message, text] : cases) {
        CommandAnswer a = one(kOwnPage, message);
        EXPECT_FALSE(a.ok) << message;
        EXPECT_EQ(a.text, text) << message;
    }
    std::string deep(200, '[');
    EXPECT_EQ(one(kOwnPage, R"({"command":"echo","args":{"x":)" + deep + "}}").text, "invalid command call");
    EXPECT_EQ(echo->calls, 0);

    fake.app.commands.reset();  // before setup made them
    EXPECT_EQ(one(kOwnPage, R"({"command":"echo"})").text, "Command echo not found");
}

// The granted reads of the page's own window are answered; what is not granted keeps its refusal,
// and what the shell does not carry is not found. Nothing is done to the window.
TEST_F(CommandChannelTest, ThePageReadsItsOwnWindow) {
    ASSERT_TRUE(fake.windows.create(WindowEntry{}, {}).ok());
    fake.log.calls.clear();
    WindowReadout& r = fake.windows.window->readout;
    r = {"Quillmarsh · 提示词归档", {2560, 1680}, {2580, 1740}, {20, 80}, {10, 20}, 2.0};
    r.focused = r.decorated = r.resizable = r.closable = r.visible = true;
    const std::pair<const char*, const char*> read[] = {
        {"title", R"("Quillmarsh · 提示词归档")"},
        {"inner_size", R"({"width":2560,"height":1680})"},
        {"outer_size", R"({"width":2580,"height":1740})"},
        {"inner_position", R"({"x":20,"y":80})"},
        {"outer_position", R"({"x":10,"y":20})"},
        {"scale_factor", "2.0"},
        {"get_all_windows", R"(["main"])"},
        {"is_focused", "true"},
        {"is_visible", "true"},
        {"is_resizable", "true"},
        {"is_decorated", "true"},
        {"is_closable", "true"},
        {"is_maximized", "false"},
        {"is_minimized", "false"},
        {"is_fullscreen", "false"},
    };
    for (const auto& [command, value] : read) {
        const std::string name = std::string("plugin:window|") + command;
        CommandAnswer a = one(kOwnPage, R"({"command":")" + name + R"(","args":{"label":"main"}})");
        EXPECT_TRUE(a.ok) << name << ": " << a.text;
        EXPECT_EQ(a.text, value) << name;
    }
    for (const char* command : {"set_title", "set_size", "set_position", "close", "create", "destroy", "hide"}) {
        const std::string name = std::string("plugin:window|") + command;
        EXPECT_EQ(one(kOwnPage, R"({"command":")" + name + R"("})").text, name + " not allowed by the access rules");
    }
    EXPECT_EQ(one(kOwnPage, R"({"command":"plugin:window|theme"})").text, "Command plugin:window|theme not found");
    EXPECT_EQ(one(kOwnPage, R"({"command":"plugin:webview|webview_size"})").text,
              "Command plugin:webview|webview_size not found");
    const ChannelSender other{true, "http://localhost:8123/page.html"};
    EXPECT_EQ(one(other, R"({"command":"plugin:window|title"})").text, kChannelRefusal);
    EXPECT_EQ(fake.log.calls, std::vector<std::string>{});
    EXPECT_EQ(echo->calls, 0);
}

TEST(AnswerEnvelopeTest, ValueOrErrorText) {
    EXPECT_EQ(answer_envelope({true, R"({"a":1})"}), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(answer_envelope({true, "null"}), R"({"ok":true,"value":null})");
    EXPECT_EQ(answer_envelope({true, ""}), R"({"ok":true,"value":null})");
    EXPECT_EQ(answer_envelope({false, "出错了 \"x\"\n"}), R"({"ok":false,"error":"出错了 \"x\"\n"})");
    EXPECT_EQ(command_not_found("x"), "Command x not found");
}

}  // namespace
}  // namespace qm
