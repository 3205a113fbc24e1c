// The program as a test build: the real entry, shell and page, plus three test commands ("echo",
// "echo_later" answered from another thread, "echo_error") and a line protocol on standard input
// through which a test drives and reads the window:
//   <id> eval <function body as a JSON string>   ->  <id> ok <JSON of the awaited result> | <id> err <text>
//   <id> state                  ->  <id> ok {"window":…,"address":"…","calls":N}
//   <id> load <address> | close | second-launch   ->  <id> ok
//   <id> hide-view              ->  <id> ok   (the window shows what it shows before its page paints)
// Only this test program has them; the shipped program reads nothing of the kind.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "desktop/gtk/gtk_shell.h"
#include "desktop/program/product_desktop.h"
#include "desktop/window_handlers.h"

namespace qm {
namespace {

using Counter = std::shared_ptr<std::atomic<int>>;

// Wraps the program's own dispatcher: the three test commands are answered and counted here, and
// other commands pass through uncounted.
class ProbeCommands : public CommandDispatcher {
public:
    ProbeCommands(std::unique_ptr<CommandDispatcher> inner, Counter calls)
        : inner_(std::move(inner)), calls_(std::move(calls)) {}

    bool invoke(const std::string& command, const std::string& args, CommandReply reply) override {
        if (command == "echo") {
            ++*calls_;
            reply({true, args});
        } else if (command == "echo_later") {
            ++*calls_;
            // Copies args and reply because invoke returns about 50 ms before the thread uses
            // them. The reply is then called on that thread, not the one that invoked the command.
            std::thread([args, reply] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                reply({true, args});
            }).detach();
        } else if (command == "echo_error") {
            ++*calls_;
            // For {"text":"no"} the failed reply carries "no"; for {} it carries an empty text.
            auto text = nlohmann::json::parse(args, nullptr, false).value("text", std::string());
            reply({false, text});
        } else {
            // Without an inner dispatcher an unknown command counts as not handled, and reply
            // stays uncalled.
            return inner_ && inner_->invoke(command, args, std::move(reply));
        }
        return true;
    }

private:
    std::unique_ptr<CommandDispatcher> inner_;
    Counter calls_;
};

// Borrows the app and the shell, so both must live as long as input is served.
struct Probe {
    App* app;
    gtk::GtkShell* shell;
    Counter calls;
};

// Line breaks become spaces so that one answer is always one line: id 3 with "a\nb" prints "3 ok a
// b". The flush matters because output to a pipe is buffered, and the test would otherwise wait
// for an answer already given.
void answer(const std::string& id, const std::string& status, std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    std::printf("%s %s %s\n", id.c_str(), status.c_str(), text.c_str());
    std::fflush(stdout);
}

// Carries the request's id across the asynchronous call; handle_line allocates it and eval_done
// frees it.
struct EvalCall {
    std::string id;
};

// Takes ownership of the call first, so the error return frees it as well.
void eval_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
        answer(call->id, "err", error != nullptr ? error->message : "no result");
        if (error != nullptr) g_error_free(error);
        return;
    }
    // Undefined has no JSON form, so a body that returns nothing is answered with "null".
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    answer(call->id, "ok", json != nullptr ? json : "null");
    g_free(json);
    g_object_unref(value);
}

// Splits at the first two spaces only, so the argument keeps its own: `12 eval "return 1 + 1"`
// gives id 12, verb eval and the whole quoted string. A line without a space is all id and leaves
// the verb empty.
void handle_line(Probe& probe, const std::string& line) {
    const std::size_t a = line.find(' ');
    const std::string id = line.substr(0, a);
    const std::string rest = a == std::string::npos ? "" : line.substr(a + 1);
    const std::size_t b = rest.find(' ');
    const std::string verb = rest.substr(0, b);
    const std::string arg = b == std::string::npos ? "" : rest.substr(b + 1);
    // Looked up for each request, since the window may have closed or been made since the last
    // one.
    gtk::WebWindow* window = probe.shell->web_windows().main_window();
    // This verb and second-launch come before the null check because they must work while no
    // window exists.
    if (verb == "state") {
        nlohmann::json state = {{"window", window != nullptr},
                                {"address", window != nullptr ? window->committed_address() : ""},
                                {"calls", probe.calls->load()}};
        answer(id, "ok", state.dump());
    } else if (verb == "second-launch") {
        handle_second_instance(*probe.app, {}, "");
        answer(id, "ok", "");
    } else if (window == nullptr) {
        answer(id, "err", "no window");
    } else if (verb == "eval") {
        // JSON quoting lets a body with line breaks travel on one input line. Text that does not
        // parse is not a string either, so it gets the same error instead of an exception.
        nlohmann::json body = nlohmann::json::parse(arg, nullptr, false);
        if (!body.is_string()) return answer(id, "err", "the body must be a JSON string");
        // The answer comes later from eval_done, possibly after answers to newer requests, so a
        // test must match answers by id.
        webkit_web_view_call_async_javascript_function(window->view(), body.get<std::string>().c_str(), -1, nullptr,
                                                       nullptr, nullptr, nullptr, eval_done, new EvalCall{id});
    } else if (verb == "load") {
        // The ok means that loading was started, not that the page has arrived.
        webkit_web_view_load_uri(window->view(), arg.c_str());
        answer(id, "ok", "");
    } else if (verb == "hide-view") {
        gtk_widget_hide(GTK_WIDGET(window->view()));
        answer(id, "ok", "");
    } else if (verb == "close") {
        gtk_window_close(window->window());
        answer(id, "ok", "");
    } else {
        answer(id, "err", "unknown verb");
    }
}

// Handles one line per call on the loop's thread. The read waits for the end of the line, so a
// test must send whole lines or the window stalls meanwhile. End of input or a failed read removes
// the watch.
gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
    if (condition & G_IO_IN) {
        gchar* line = nullptr;
        gsize length = 0;
        if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL && line) {
            std::string text(line, length);
            g_free(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (!text.empty()) handle_line(*static_cast<Probe*>(data), text);
            return G_SOURCE_CONTINUE;
        }
        g_free(line);
    }
    return G_SOURCE_REMOVE;  // the test closed its end
}

}  // namespace
}  // namespace qm

int main(int argc, char** argv) {
    using namespace qm;
    std::vector<std::string> arguments(argv, argv + argc);
    Desktop desktop = product_desktop();
    Counter calls = std::make_shared<std::atomic<int>>(0);
    // inner is a copy of the factory taken before the assignment replaces it; calling
    // desktop.commands from inside the lambda would call the lambda itself.
    desktop.commands = [inner = desktop.commands, calls](CommandHandles handles) {
        return std::make_unique<ProbeCommands>(inner(std::move(handles)), calls);
    };
    desktop.open_shell = [calls](App& app) -> Result<std::unique_ptr<Shell>> {
        QM_TRY_ASSIGN(std::unique_ptr<gtk::GtkShell> shell, gtk::open_gtk_shell(app));
        // The raw shell pointer stays valid after the return below, because moving the unique_ptr
        // passes on ownership without moving the shell.
        auto* probe = new Probe{&app, shell.get(), calls};  // lives as long as the process
        GIOChannel* input = g_io_channel_unix_new(0);
        g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, probe);
        return std::unique_ptr<Shell>(std::move(shell));
    };
    return run_app(arguments, desktop);
}
