// The command bridge: the program's real command dispatcher over a real archive, driven through
// standard input and output, for the page's browser tests and end-to-end checks. It is part of
// the test support only, never of the shipped program.
//
// Usage:
//   command_bridge --data-dir DIR [--codex-home DIR] [--config-home DIR] [--ca-file PEM]
//                  [--calls FILE] [--now-ms MS]
//
//   --data-dir     the data folder; the archive is DIR/quillmarsh.sqlite, prepared as the program
//                  prepares it at start (created when missing)
//   --codex-home   Codex's data folder of a new archive's settings (CODEX_HOME)
//   --config-home  the folder of the key that protects the stored collector key (XDG_CONFIG_HOME)
//   --ca-file      the certificate authority the server client trusts (scans, uploads, the server
//                  check and the update check), e.g. the test collection server's; default: the
//                  system bundle
//   --calls        appends one JSON line per call of the stand-in facilities:
//                    {"facility":"start_at_login","call":"is_enabled"|"enable"|"disable"}
//                    {"facility":"link_opener","url":"…"}
//                  The start-at-login entry starts disabled and remembers what it is set to; the
//                  link opener opens nothing and always succeeds.
//   --now-ms       a fixed clock for the commands, in milliseconds since 1970 (default: the
//                  system clock)
//
// Protocol: one JSON request per line on standard input,
//   {"id":<any JSON value>,"command":"<name>","args":{…}}   ("args" may be left out: {})
// The arguments reach the command as written (a key given twice included), as the window's
// channel hands them on; arguments that are no object, or a call the channel would not read, are
// answered with the channel's refusal.
// and one answer per line on standard output, in the order the answers are ready (which need not
// be the order of the requests; the id tells them apart):
//   {"id":<id>,"ok":<the command's JSON answer>}
//   {"id":<id>,"error":"<error text>"}        an unknown command answers "Command <name> not found"
// A line that is no JSON object with a text "command" is answered {"id":<id or null>,"error":
// "malformed request: …"}; blank lines are skipped. At the end of input the bridge waits for every
// answer still outstanding and exits 0; a start that fails prints one line on standard error and
// exits 2.
// Update installations are refused (the bridge never replaces a program); update packages are
// refused anyway unless a build's key signs them.

#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop/command_call.h"
#include "desktop/command_handles.h"
#include "desktop/prepare_archive.h"
#include "platform/worker_pool.h"
#include "support/fake_facilities.h"
#include "updates/update_app.h"
#include "updates/update_state.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Options {
    std::filesystem::path data_dir;
    std::optional<std::string> codex_home, config_home, ca_file, calls;
    std::optional<std::int64_t> now_ms;
};

[[noreturn]] void fail_start(const std::string& message) {
    std::fprintf(stderr, "command_bridge: %s\n", message.c_str());
    std::exit(2);
}

Options read_options(int argc, char** argv) {
    Options o;
    std::map<std::string, std::optional<std::string>*> texts = {
        {"--codex-home", &o.codex_home}, {"--config-home", &o.config_home}, {"--ca-file", &o.ca_file}, {"--calls", &o.calls}};
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) fail_start("missing value of " + name);
        const std::string value = argv[++i];
        if (name == "--data-dir") {
            o.data_dir = value;
        } else if (name == "--now-ms") {
            char* end = nullptr;
            o.now_ms = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') fail_start("--now-ms takes milliseconds");
        } else if (auto it = texts.find(name); it != texts.end()) {
            *it->second = value;
        } else {
            fail_start("unknown option " + name);
        }
    }
    if (o.data_dir.empty()) fail_start("--data-dir is required");
    return o;
}

// Lines written by several threads, one whole line at a time.
class LineWriter {
public:
    explicit LineWriter(std::FILE* out) : out_(out) {}
    void write(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::fputs(line.c_str(), out_);
        std::fputc('\n', out_);
        std::fflush(out_);
    }

private:
    std::mutex mutex_;
    std::FILE* out_;
};

// Counts the answers still to come, so the end of input can wait for them.
class Outstanding {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) all_done_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        all_done_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_done_;
    int count_ = 0;
};

std::string answer_line(const json& id, const qm::CommandAnswer& answer) {
    const std::string id_text = id.dump();
    if (answer.ok) return "{\"id\":" + id_text + ",\"ok\":" + answer.text + "}";
    return "{\"id\":" + id_text + ",\"error\":" + json(answer.text).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

std::string malformed(const json& id, const std::string& why) {
    return answer_line(id, {false, "malformed request: " + why});
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = read_options(argc, argv);
    setenv("QUILLMARSH_DATA_DIR", options.data_dir.c_str(), 1);
    if (options.codex_home) setenv("CODEX_HOME", options.codex_home->c_str(), 1);
    if (options.config_home) setenv("XDG_CONFIG_HOME", options.config_home->c_str(), 1);

    auto prepared = qm::prepare_archive();
    if (!prepared.ok()) fail_start(prepared.error().chain());
    const std::filesystem::path database = prepared->database_path;
    prepared->store.db().close();

    LineWriter out(stdout);
    std::unique_ptr<LineWriter> calls;
    std::FILE* calls_file = nullptr;
    if (options.calls) {
        calls_file = std::fopen(options.calls->c_str(), "a");
        if (calls_file == nullptr) fail_start("cannot open " + *options.calls);
        calls = std::make_unique<LineWriter>(calls_file);
    }

    auto login = std::make_shared<qm::test::FakeStartAtLogin>();
    auto opener = std::make_shared<qm::test::FakeLinkOpener>();
    if (calls) {
        login->on_call = [&calls](const std::string& call) {
            calls->write(ordered_json{{"facility", "start_at_login"}, {"call", call}}.dump());
        };
        opener->on_call = [&calls](const std::string& url) {
            calls->write(ordered_json{{"facility", "link_opener"}, {"url", url}}.dump(-1, ' ', false,
                                                                                  json::error_handler_t::replace));
        };
    }

    auto app = std::make_shared<qm::UpdateApp>();
    qm::HttpTrust trust;
    if (options.ca_file) {
        trust.ca_file = *options.ca_file;
        app->updater.ca_file = *options.ca_file;
        app->policy_trust.ca_file = *options.ca_file;
    }
    app->program = []() -> qm::Result<qm::platform::RestartCommand> {
        return qm::Error("the command bridge installs no update");
    };
    app->staging_folder = options.data_dir / "update-staging";
    std::filesystem::create_directories(app->staging_folder);

    qm::CommandHandles handles;
    handles.service = std::make_shared<qm::Service>(database);
    handles.updates = std::make_shared<qm::Updates>();
    handles.update_app = app;
    handles.pool = std::make_shared<qm::platform::WorkerPool>("command-bridge");
    handles.start_at_login = login;
    handles.link_opener = opener;
    if (options.now_ms) {
        const auto fixed = qm::Instant::from_ms(*options.now_ms);
        if (!fixed) fail_start("--now-ms out of range");
        handles.clock = [at = *fixed] { return at; };
    }
    handles.sync = {trust};
    auto dispatcher = qm::make_command_dispatcher(std::move(handles));

    Outstanding outstanding;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const json request = json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object()) {
            out.write(malformed(nullptr, "not a JSON object"));
            continue;
        }
        const json id = request.value("id", json(nullptr));
        const auto command = request.find("command");
        if (command == request.end() || !command->is_string()) {
            out.write(malformed(id, "no text \"command\""));
            continue;
        }
        // The arguments go on as written, as the window's channel hands them on.
        auto call = qm::read_command_call(line);
        if (!call.ok()) {
            out.write(answer_line(id, {false, call.error().message()}));
            continue;
        }
        const std::string& name = call->name;
        outstanding.add();
        const bool taken = dispatcher->invoke(name, call->args, [&out, &outstanding, id](qm::CommandAnswer answer) {
            out.write(answer_line(id, answer));
            outstanding.done();
        });
        if (!taken) {
            out.write(answer_line(id, {false, "Command " + name + " not found"}));
            outstanding.done();
        }
    }
    outstanding.wait();
    if (calls_file != nullptr) std::fclose(calls_file);
    // Ends as the program itself does, at once: the pool's threads may still be finishing the last
    // jobs (their TLS, OpenSSL's error state among it, goes with the process).
    std::fflush(nullptr);
    std::_Exit(0);
}
