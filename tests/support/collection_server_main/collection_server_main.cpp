// The test collection server as a program of its own, for tests that are no C++ (the page's browser
// tests): the real HTTPS server of tests/support/collection_server on 127.0.0.1, with a certificate
// authority made at start. Part of the test support only.
//
// Usage:
//   collection_server_main [--collector-key KEY]
//
//   --collector-key  the one collector key the server accepts (default "qmk_test_key")
//
// Once it serves, it prints one JSON line on standard output:
//   {"base_url":"https://127.0.0.1:<port>/","collector_key":"…","ca_file":"/…/ca.pem"}
// and serves until standard input ends or it gets SIGTERM or SIGINT; then it stops, removes the
// authority's folder and exits 0. A start that fails prints one line on standard error and exits 2.
//
// Control: one JSON request per line on standard input, {"id":<any>,"command":"<name>","args":{…}},
// answered in order by one line {"id":<id>,"ok":<value>} or {"id":<id>,"error":"<text>"}:
//   prompts                            the prompts the server holds, as first received:
//                                      [{"id","fingerprint","project","session_id","session_title",
//                                        "timestamp","content","source","tracking_kind"},…]
//   withdraw {"id","fingerprint"}      withdraws a prompt on the server side: it is listed among the
//                                      withdrawals with the next sequence number, answered {"seq":n},
//                                      and later uploads of it are answered withdrawn

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/collection_server.h"
#include "support/test_ca.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using qm::test::CollectionServer;

[[noreturn]] void fail_start(const std::string& message) {
    std::fprintf(stderr, "collection_server_main: %s\n", message.c_str());
    std::exit(2);
}

std::string read_key(int argc, char** argv) {
    std::string key(CollectionServer::kDefaultCollectorKey);
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name != "--collector-key") fail_start("unknown option " + name);
        if (i + 1 >= argc) fail_start("missing value of " + name);
        key = argv[++i];
        if (key.empty()) fail_start("--collector-key must not be empty");
    }
    return key;
}

void print_line(const ordered_json& line) {
    std::fputs(line.dump(-1, ' ', false, json::error_handler_t::replace).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string text_arg(const json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) throw std::invalid_argument(std::string("args.") + key + " must be a text");
    return *it;
}

ordered_json run_command(CollectionServer& server, const std::string& command, const json& args) {
    if (command == "prompts") {
        ordered_json list = ordered_json::array();
        for (const auto& p : server.stored_prompts()) {
            list.push_back({{"id", p.id}, {"fingerprint", p.fingerprint}, {"project", p.project},
                            {"session_id", p.session_id}, {"session_title", p.session_title},
                            {"timestamp", p.timestamp}, {"content", p.content}, {"source", p.source},
                            {"tracking_kind", p.tracking_kind}});
        }
        return list;
    }
    if (command == "withdraw") {
        const std::string id = text_arg(args, "id");
        const std::string fingerprint = text_arg(args, "fingerprint");
        return {{"seq", server.add_withdrawal(id, fingerprint)}};
    }
    throw std::invalid_argument("unknown command " + command);
}

void answer_line(CollectionServer& server, const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    const json request = json::parse(line, nullptr, false);
    json id = nullptr;
    try {
        if (request.is_discarded() || !request.is_object()) throw std::invalid_argument("not a JSON object");
        id = request.value("id", json(nullptr));
        const auto command = request.find("command");
        if (command == request.end() || !command->is_string()) throw std::invalid_argument("no text \"command\"");
        const json args = request.value("args", json::object());
        print_line({{"id", id}, {"ok", run_command(server, *command, args)}});
    } catch (const std::exception& e) {
        print_line({{"id", id}, {"error", e.what()}});
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string key = read_key(argc, argv);
    // A client that goes away mid-answer must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // Made before the stop signals are blocked: the openssl runs that make it inherit the mask.
        (void)qm::test::shared_test_ca();
    } catch (const std::exception& e) {
        fail_start(e.what());
    }

    // Blocked before the serving threads start (they inherit the mask), so that the stop signals
    // reach only the descriptor below and the server can shut down cleanly.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) fail_start("cannot block the stop signals");
    const int signals = signalfd(-1, &stop, SFD_CLOEXEC);
    if (signals < 0) fail_start("signalfd failed");

    std::optional<CollectionServer> server;
    try {
        server.emplace();
    } catch (const std::exception& e) {
        fail_start(e.what());
    }
    server->set_collector_key(key);
    print_line({{"base_url", server->base_url()}, {"collector_key", key}, {"ca_file", server->ca_file().string()}});

    std::string pending;
    char buffer[4096];
    bool input_ended = false;
    while (!input_ended) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        if (fds[0].revents == 0) continue;
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            input_ended = true;
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            answer_line(*server, pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    // A last request without its line feed still counts at the end of input.
    if (input_ended) answer_line(*server, pending);
    server.reset();
    close(signals);
    return 0;
}
