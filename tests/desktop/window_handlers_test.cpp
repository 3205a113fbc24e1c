/*
 * Exercises the handlers that show, close and replace the main window and those that decide
 * whether the process ends. The fakes write window calls to a log in order, so the tests compare
 * whole sequences. Closing destroys the window while the process goes on, and a later show or
 * second launch builds a new one.
 */
#include "desktop/window_handlers.h"

#include <gtest/gtest.h>

#include "desktop/navigation.h"
#include "desktop_fakes.h"

namespace qm {
namespace {

using Calls = std::vector<std::string>;

TEST(WindowHandlersTest, ShowCreatesTheWindowFromTheEntryAndFocusesIt) {
    test::FakeApp fake;
    show_main_window(fake.app);
    EXPECT_EQ(fake.log.calls, (Calls{"create main index.html", "focus"}));
    EXPECT_EQ(fake.windows.created_entry.title, "Quillmarsh \u00b7 提示词归档");
    EXPECT_EQ(fake.windows.created_entry.size, (Size{1280, 840}));
    ASSERT_TRUE(fake.windows.navigation);
    // The navigation filter handed over at creation lets this local address through and refuses an
    // outside site.
    EXPECT_TRUE(fake.windows.navigation("http://localhost:9/"));
    EXPECT_FALSE(fake.windows.navigation("https://example.com/"));
}

TEST(WindowHandlersTest, ShowOnAnExistingWindowShowsRestoresAndFocusesEvenWhenEachFails) {
    test::FakeApp fake;
    // Set before the window is created. The full sequence below shows that one failing step does
    // not keep the next from being tried.
    fake.windows.failing_windows = true;
    show_main_window(fake.app);
    fake.log.calls.clear();
    show_main_window(fake.app);
    EXPECT_EQ(fake.log.calls, (Calls{"show", "unminimize", "focus"}));
}

TEST(WindowHandlersTest, ShowWithoutAnEntryOrWhenCreationFailsShowsNothing) {
    test::FakeApp failing;
    failing.windows.fail_create = true;
    show_main_window(failing.app);
    // Only the attempt is logged: without a window there is nothing to focus.
    EXPECT_EQ(failing.log.calls, (Calls{"create main index.html"}));

    // Works on a copy, so that clearing the window list does not touch the context other tests
    // use.
    auto context = std::make_shared<AppContext>(*test::test_context());
    context->config.windows.clear();
    test::FakeApp empty(context);
    show_main_window(empty.app);
    EXPECT_TRUE(empty.log.calls.empty());
}

TEST(WindowHandlersTest, CloseRequestIsRefusedAndTheWindowDestroyed) {
    test::FakeApp fake;
    show_main_window(fake.app);
    MainWindow* window = fake.windows.find("main");
    ASSERT_NE(window, nullptr);
    // A default event is not a close request, so it must leave both the event and the window
    // untouched.
    WindowEvent other;
    handle_window_event(fake.app, *window, other);
    EXPECT_FALSE(other.close_prevented);
    EXPECT_FALSE(fake.windows.window->destroyed);

    WindowEvent close;
    close.kind = WindowEventKind::close_requested;
    handle_window_event(fake.app, *window, close);
    // The platform's own close is refused because the handler destroys the window itself; after
    // that, find no longer returns it.
    EXPECT_TRUE(close.close_prevented);
    EXPECT_TRUE(fake.windows.window->destroyed);
    EXPECT_EQ(fake.windows.find("main"), nullptr);

    // The next show builds a new window, at the configured size again.
    fake.log.calls.clear();
    // The hand-over opens a window although its arguments contain --background.
    handle_second_instance(fake.app, {"quillmarsh", "--background"}, "/tmp");
    EXPECT_EQ(fake.log.calls, (Calls{"create main index.html", "focus"}));
}

TEST(WindowHandlersTest, OnlyAnExitRequestWithACodeEndsTheProcess) {
    test::FakeApp fake;
    // A request without a code leaves the process running, which lets the program live on in the
    // tray with no window.
    request_exit(fake.app, std::nullopt);
    EXPECT_TRUE(fake.exits.empty());
    request_exit(fake.app, 0);
    EXPECT_EQ(fake.exits, std::vector<int>{0});

    RunEvent other;
    on_run_event(other);
    EXPECT_FALSE(other.exit_prevented);
    // The event carries a code, so the handler must leave exit_prevented at false and let the exit
    // go ahead.
    RunEvent restart{RunEvent::Kind::exit_requested, 1, false};
    on_run_event(restart);
    EXPECT_FALSE(restart.exit_prevented);
}

}  // namespace
}  // namespace qm
