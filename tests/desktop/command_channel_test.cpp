/*
 * Feeds raw message texts to handle_channel_call and compares the answer with exact expected text.
 * A fake app stands behind the call, with an echo dispatcher that hands the arguments back and
 * counts its calls, so a test can tell a call that was refused or answered early from one that
 * reached the dispatcher. A second fixture adds a fake window, whose readout the tests fill in
 * before they send plugin:window and plugin:webview reads. After each of those tests it checks
 * that neither the window's log nor the dispatcher recorded a call. The last test covers the JSON
 * envelope that wraps an answer.
 */
#include "desktop/command_channel.h"

#include <gtest/gtest.h>

#include "desktop_fakes.h"

namespace qm {
namespace {

// Both parts have to hold: the tests below refuse the same address with the flag false, and the
// flag true with a different scheme or host.
const ChannelSender kOwnPage{true, "quillmarsh://localhost/index.html"};

class CommandChannelTest : public ::testing::Test {
protected:
    test::FakeApp fake;
    // Shared with fake.app.commands, so the count stays readable here even after a test resets the
    // app's pointer.
    std::shared_ptr<test::EchoDispatcher> echo = std::make_shared<test::EchoDispatcher>();
    void SetUp() override { fake.app.commands = echo; }

    // Every answer the call got.
    std::vector<CommandAnswer> call(const ChannelSender& sender, std::string_view message) {
        // The callback holds this local vector by reference, so answers have to arrive before
        // handle_channel_call returns.
        std::vector<CommandAnswer> answers;
        handle_channel_call(fake.app, sender, message, [&](CommandAnswer a) { answers.push_back(std::move(a)); });
        return answers;
    }
    // Expects exactly one answer, neither silence nor a second one. With no answer it hands back a
    // default CommandAnswer, so the caller's checks run on instead of indexing an empty vector.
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
    // Missing, null and empty arguments all reach the dispatcher as the same text, {}, so a
    // command sees one form for "no arguments".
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
    // Four rows passed, four calls: the two messages with a repeated outer key were turned away
    // before the dispatcher.
    EXPECT_EQ(echo->calls, 4);
}

TEST_F(CommandChannelTest, OtherSendersGetTheRefusalAndNothingRuns) {
    // Each row departs from kOwnPage in one way: the flag, the scheme with or without a port, the
    // host, or no address at all. The message itself is valid, so the refusal can come only from
    // the sender.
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
    // Names are matched exactly: Echo is unknown, and "echo " keeps its trailing space, hence the
    // two spaces before "not found". The argument errors name the command, while a call without a
    // usable command name gets the general text. For plugin commands, one that exists but isn't
    // granted is "not allowed", and one the shell doesn't carry is "not found".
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
        {R"({"command":"plugin:window|internal_toggle_maximize","args":{}})",
         "Command plugin:window|internal_toggle_maximize not found"},
    };
    for (const auto& [message, text] : cases) {
        CommandAnswer a = one(kOwnPage, message);
        EXPECT_FALSE(a.ok) << message;
        EXPECT_EQ(a.text, text) << message;
    }
    // The 200 brackets are never closed, so the message isn't valid JSON at whatever depth parsing
    // stops; it still has to yield one ordinary answer.
    std::string deep(200, '[');
    EXPECT_EQ(one(kOwnPage, R"({"command":"echo","args":{"x":)" + deep + "}}").text, "invalid command call");
    EXPECT_EQ(echo->calls, 0);

    fake.app.commands.reset();  // before setup made them
    // With no dispatcher, even a name that worked before is answered as not found instead of the
    // null pointer being used.
    EXPECT_EQ(one(kOwnPage, R"({"command":"echo"})").text, "Command echo not found");
}

// The granted reads of the page's own window and web view are answered; what is not granted keeps
// its refusal, and what the shell does not carry is not found. Nothing is done to the window.
class WindowReadTest : public CommandChannelTest {
protected:
    // Points into the window that fake.windows owns; null until SetUp has created it.
    WindowReadout* readout = nullptr;
    void SetUp() override {
        // The base part comes first because it installs echo, whose count TearDown reads.
        CommandChannelTest::SetUp();
        ASSERT_TRUE(fake.windows.create(WindowEntry{}, {}).ok());
        // Drops whatever creating the window logged, so the empty log expected in TearDown speaks
        // only for the test's own reads.
        fake.log.calls.clear();
        readout = &fake.windows.window->readout;
    }
    void TearDown() override {
        EXPECT_EQ(fake.log.calls, std::vector<std::string>{});
        EXPECT_EQ(echo->calls, 0);
    }
    // The command comes without its plugin: prefix, as in window|title. The args are pasted in
    // unquoted, so they must already be JSON, and passing them replaces the default label.
    CommandAnswer read(const std::string& command, const std::string& args = R"({"label":"main"})") {
        return one(kOwnPage, R"({"command":"plugin:)" + command + R"(","args":)" + args + "}");
    }
};

// The laptop's panel (primary, doubled) and an external screen to its right, the window on the latter.
const Monitor kPanel{"eDP-1", {0, 0}, {2560, 1600}, {0, 64}, {2560, 1536}, 2.0};
const Monitor kExternal{std::nullopt, {2560, 0}, {1920, 1080}, {2560, 0}, {1920, 1040}, 1.0};
// Compared as text, so key order counts and the scale must print as 2.0, not 2.
const char* const kPanelJson = R"({"name":"eDP-1","size":{"width":2560,"height":1600},"position":{"x":0,"y":0},)"
                               R"("scaleFactor":2.0,"workArea":{"position":{"x":0,"y":64},)"
                               R"("size":{"width":2560,"height":1536}}})";
const char* const kExternalJson = R"({"name":null,"size":{"width":1920,"height":1080},"position":{"x":2560,"y":0},)"
                                  R"("scaleFactor":1.0,"workArea":{"position":{"x":2560,"y":0},)"
                                  R"("size":{"width":1920,"height":1040}}})";

TEST_F(WindowReadTest, ThePageReadsItsOwnWindow) {
    WindowReadout& r = *readout;
    r.title = "Quillmarsh · 提示词归档";
    r.inner_size = {2560, 1680};
    r.outer_size = {2580, 1740};
    r.inner_position = {20, 80};
    r.outer_position = {10, 20};
    r.scale_factor = 2.0;
    r.focused = r.decorated = r.resizable = r.closable = r.visible = true;
    r.maximizable = r.enabled = true;
    r.theme = ThemeSettings{false, "Adwaita"};
    r.cursor_position = {3000, 700};
    r.monitors = {kPanel, kExternal};
    // Indexes into r.monitors: 1 is kExternal and 0 is kPanel, so mixing up current and primary
    // would show.
    r.current_monitor = 1;
    r.primary_monitor = 0;
    r.view_size = {2560, 1680};
    const std::pair<std::string, std::string> reads[] = {
        {"window|title", R"("Quillmarsh · 提示词归档")"},
        {"window|inner_size", R"({"width":2560,"height":1680})"},
        {"window|outer_size", R"({"width":2580,"height":1740})"},
        {"window|inner_position", R"({"x":20,"y":80})"},
        {"window|outer_position", R"({"x":10,"y":20})"},
        {"window|scale_factor", "2.0"},
        {"window|get_all_windows", R"(["main"])"},
        {"window|is_focused", "true"},
        {"window|is_visible", "true"},
        {"window|is_resizable", "true"},
        {"window|is_decorated", "true"},
        {"window|is_closable", "true"},
        {"window|is_maximized", "false"},
        {"window|is_minimized", "false"},
        {"window|is_fullscreen", "false"},
        {"window|is_maximizable", "true"},
        {"window|is_minimizable", "false"},
        {"window|is_enabled", "true"},
        {"window|is_always_on_top", "false"},
        {"window|theme", R"("light")"},
        {"window|cursor_position", R"({"x":3000,"y":700})"},
        {"window|current_monitor", kExternalJson},
        {"window|primary_monitor", kPanelJson},
        {"window|available_monitors", std::string("[") + kPanelJson + "," + kExternalJson + "]"},
        {"webview|get_all_webviews", R"([{"label":"main","windowLabel":"main"}])"},
        {"webview|webview_position", R"({"x":0,"y":0})"},
        {"webview|webview_size", R"({"width":2560,"height":1680})"},
    };
    for (const auto& [command, value] : reads) {
        CommandAnswer a = read(command);
        EXPECT_TRUE(a.ok) << command << ": " << a.text;
        EXPECT_EQ(a.text, value) << command;
    }
    // These would change the window or view, and they are refused by name even though the
    // arguments carry the right label.
    for (const char* command : {"window|set_title", "window|set_size", "window|set_position", "window|close",
                                "window|create", "window|destroy", "window|hide", "window|set_theme",
                                "window|set_always_on_top", "window|set_enabled", "window|set_cursor_position",
                                "webview|set_webview_size", "webview|webview_close", "webview|create_webview"}) {
        const std::string name = std::string("plugin:") + command;
        EXPECT_EQ(read(command).text, name + " not allowed by the access rules");
    }
    for (const char* command : {"window|win32_handle", "window|appkit_handle"}) {
        CommandAnswer a = read(command);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, std::string("plugin:") + command + " is not available on Linux");
    }
    for (const char* command : {"window|internal_toggle_maximize", "webview|internal_toggle_devtools"})
        EXPECT_EQ(read(command).text, std::string("Command plugin:") + command + " not found");
    // The sender check applies to window reads too: title was answered above for the own page, but
    // not here.
    const ChannelSender other{true, "http://localhost:8123/page.html"};
    EXPECT_EQ(one(other, R"({"command":"plugin:window|title"})").text, kChannelRefusal);
}

// Without monitors, none is current, primary or anywhere.
TEST_F(WindowReadTest, NoMonitorReadsAsNull) {
    // Both indexes are set while the monitor list is empty, so index 0 must read as null and not
    // reach past the end.
    readout->current_monitor = readout->primary_monitor = 0;
    for (const char* command : {"current_monitor", "primary_monitor"})
        EXPECT_EQ(read(std::string("window|") + command).text, "null") << command;
    EXPECT_EQ(read("window|available_monitors").text, "[]");
    EXPECT_EQ(read("window|monitor_from_point", R"({"x":0,"y":0})").text, "null");
}

// The point is in device pixels, like the monitors' places; one outside every monitor has none.
TEST_F(WindowReadTest, TheMonitorAtAPoint) {
    readout->monitors = {kPanel, kExternal};
    // A monitor includes its left and top edges but not its right and bottom ones: x 2559.5 is
    // still the panel, 2560 is the external screen, and 4480 (2560 + 1920) is outside. The full
    // size counts, not the work area: y 1079 hits the external screen although its work area ends
    // at 1040. A label among the arguments does no harm.
    const std::pair<const char*, std::string> points[] = {
        {R"({"x":0,"y":0})", kPanelJson},
        {R"({"x":2559.5,"y":1599,"label":"main"})", kPanelJson},
        {R"({"x":2560,"y":0})", kExternalJson},
        {R"({"x":4479,"y":1079})", kExternalJson},
        {R"({"x":4480,"y":0})", "null"},
        {R"({"x":3000,"y":1080})", "null"},
        {R"({"x":-1,"y":10})", "null"},
    };
    for (const auto& [args, monitor] : points) {
        CommandAnswer a = read("window|monitor_from_point", args);
        EXPECT_TRUE(a.ok) << args << ": " << a.text;
        EXPECT_EQ(a.text, monitor) << args;
    }
    // A missing key and a null value give different errors, and the string "1" isn't converted to
    // a number.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"y":0})", "invalid args `x` for command `monitor_from_point`: command monitor_from_point missing required key x"},
        {R"({"x":1})", "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key y"},
        {R"({"x":"1","y":0})", "invalid args `x` for command `monitor_from_point`: invalid type: string \"1\", expected f64"},
        {R"({"x":1,"y":null})", "invalid args `y` for command `monitor_from_point`: invalid type: null, expected f64"},
    };
    for (const auto& [args, text] : refused) {
        CommandAnswer a = read("window|monitor_from_point", args);
        EXPECT_FALSE(a.ok) << args;
        EXPECT_EQ(a.text, text) << args;
    }
}

// Dark when the desktop prefers it or its theme is a dark variant; unknown settings give null.
TEST_F(WindowReadTest, TheThemeFollowsTheDesktopSettings) {
    // The preference alone is enough for dark, whatever the theme name. Otherwise the name decides
    // by a -dark ending in either case: Arc-Dark counts, while plain dark and Darkly stay light.
    const std::pair<std::optional<ThemeSettings>, const char*> themes[] = {
        {std::nullopt, "null"},
        {ThemeSettings{false, "Adwaita"}, R"("light")"},
        {ThemeSettings{false, ""}, R"("light")"},
        {ThemeSettings{true, "Adwaita"}, R"("dark")"},
        {ThemeSettings{false, "Adwaita-dark"}, R"("dark")"},
        {ThemeSettings{false, "Arc-Dark"}, R"("dark")"},
        {ThemeSettings{false, "dark"}, R"("light")"},
        {ThemeSettings{false, "Darkly"}, R"("light")"},
    };
    for (const auto& [settings, theme] : themes) {
        readout->theme = settings;
        EXPECT_EQ(read("window|theme").text, theme) << (settings ? settings->name : "none");
    }
}

TEST(AnswerEnvelopeTest, ValueOrErrorText) {
    EXPECT_EQ(answer_envelope({true, R"({"a":1})"}), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(answer_envelope({true, "null"}), R"({"ok":true,"value":null})");
    // A success without text still has to form valid JSON, so the value becomes null. A success
    // text is inserted as it stands, whereas an error text is encoded as a JSON string with its
    // quotes and newline escaped.
    EXPECT_EQ(answer_envelope({true, ""}), R"({"ok":true,"value":null})");
    EXPECT_EQ(answer_envelope({false, "出错了 \"x\"\n"}), R"({"ok":false,"error":"出错了 \"x\"\n"})");
    EXPECT_EQ(command_not_found("x"), "Command x not found");
}

}  // namespace
}  // namespace qm
