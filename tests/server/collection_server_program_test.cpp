// The test collection server as a program of its own, run the way the page tests run it: its start
// line, its control lines, and its two ways to stop.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the same
// environment as the test.
extern char** environ;

namespace qm::test {
namespace {

using nlohmann::json;

// The program with pipes on its standard input and output.
class ServerProgram {
public:
    explicit ServerProgram(std::vector<std::string> argv) {
        argv.insert(argv.begin(), QM_COLLECTION_SERVER_MAIN);
        // The pointers lead into the strings of argv, so argv must not change from here until the
        // spawn. posix_spawn finds the end of the list by the null pointer.
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int to_child[2], from_child[2];
        // Close-on-exec keeps the original pipe ends out of the child, while the copies made by
        // adddup2 on 0 and 1 stay open. Otherwise the child would hold the write end of its own
        // input and never see it end.
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        // The pid is unspecified after a failed spawn, so it is set back to the value that
        // started() and the destructor take as no child.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must let go of the child's ends. While it held from_child[1], read_line would
        // wait forever instead of seeing the end of output once the child is gone.
        close(to_child[0]);
        close(from_child[1]);
        in_ = to_child[1];
        out_ = fdopen(from_child[0], "r");
    }
    // Also covers a test that left early on a failed ASSERT: the child is killed and then reaped,
    // so no zombie stays behind. After a wait() in the test, pid_ is -1 and the kill is skipped.
    ~ServerProgram() {
        end_input();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
        if (out_ != nullptr) std::fclose(out_);
    }

    // Check this before read_line, which uses out_ without a test for null.
    bool started() const { return pid_ > 0 && out_ != nullptr; }
    // Blocks until a newline or the end of output. Text that is not JSON, such as the empty line
    // from a child that died, gives a discarded value instead of an exception, and the is_object()
    // checks catch it.
    json read_line() {
        std::string line;
        for (int c = std::fgetc(out_); c != EOF && c != '\n'; c = std::fgetc(out_)) line.push_back(static_cast<char>(c));
        return json::parse(line, nullptr, false);
    }
    // Strictly one line out and one line back. dump() without an indent escapes newlines inside
    // texts, so a request cannot split into two lines.
    json call(const json& request) {
        const std::string line = request.dump() + "\n";
        EXPECT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        return read_line();
    }
    // Setting in_ to -1 lets the destructor call this again after a test already did.
    void end_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    // Only for a child that was started and not yet waited for: a pid of -1 would address all
    // processes the caller may signal.
    void signal(int sig) const { kill(pid_, sig); }
    // The exit status, or -1 for an end by a signal.
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        // Once reaped, the pid may be given to another process, so it is forgotten before the
        // destructor could kill it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    std::FILE* out_ = nullptr;
};

int port_of(const std::string& base_url) { return std::stoi(base_url.substr(base_url.rfind(':') + 1)); }

// A client that trusts the authority the start line names.
struct Client {
    explicit Client(const json& start) : http("127.0.0.1", port_of(start.at("base_url"))) {
        http.set_ca_cert_path(start.at("ca_file").get<std::string>().c_str());
        http.enable_server_certificate_verification(true);
        http.set_connection_timeout(5);
        http.set_read_timeout(30);
    }
    httplib::SSLClient http;
};

TEST(CollectionServerProgram, ServesItsKeyTakesControlLinesAndEndsWithItsInput) {
    ServerProgram program({"--collector-key", "qmk_page"});
    ASSERT_TRUE(program.started());
    const json start = program.read_line();
    ASSERT_TRUE(start.is_object()) << start;
    EXPECT_TRUE(start.at("base_url").get<std::string>().starts_with("https://127.0.0.1:"));
    EXPECT_EQ(start.at("collector_key"), "qmk_page");
    const std::filesystem::path ca = start.at("ca_file").get<std::string>();
    ASSERT_TRUE(std::filesystem::exists(ca));

    Client client(start);
    auto& http = client.http;
    const httplib::Headers key = {{"Authorization", "Bearer qmk_page"}};
    auto identity = http.Post("/api/collector/catalog", key, "{}", "application/json");
    ASSERT_TRUE(identity) << httplib::to_string(identity.error());
    EXPECT_EQ(identity->status, 200);
    // The key given on the command line replaces the default one rather than adding to it.
    auto refused = http.Post("/api/collector/catalog", {{"Authorization", "Bearer qmk_test_key"}}, "{}", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    auto uploaded = http.Post("/api/collector/prompts", key, R"({"id":"p1","fingerprint":"f1","content":"你好"})",
                              "application/json");
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(json::parse(uploaded->body), json::parse(R"({"accepted":true})"));
    // The control line reads what the HTTP upload stored, so both ways in share one state. The
    // same holds for the withdrawal below, made by a control line and then listed over HTTP.
    const json stored = program.call({{"id", 1}, {"command", "prompts"}});
    EXPECT_EQ(stored.at("id"), 1);
    ASSERT_EQ(stored.at("ok").size(), 1u) << stored;
    EXPECT_EQ(stored.at("ok")[0].at("content"), "你好");

    // The id comes back as sent, here a text and elsewhere a number.
    EXPECT_EQ(program.call({{"id", "w"}, {"command", "withdraw"}, {"args", {{"id", "p1"}, {"fingerprint", "f1"}}}}),
              json::parse(R"({"id":"w","ok":{"seq":1}})"));
    auto listed = http.Get("/api/collector/withdrawals?after=0&limit=200", key);
    ASSERT_TRUE(listed);
    EXPECT_EQ(json::parse(listed->body).at("items"), json::parse(R"([{"id":"p1","fingerprint":"f1","seq":1}])"));

    // A bad argument and an unknown command are answered under their own id and do not end the
    // program, as the following steps show.
    EXPECT_EQ(program.call({{"id", 3}, {"command", "withdraw"}, {"args", {{"id", 5}}}}),
              json::parse(R"({"id":3,"error":"args.id must be a text"})"));
    EXPECT_EQ(program.call({{"id", 4}, {"command", "reset"}}), json::parse(R"({"id":4,"error":"unknown command reset"})"));

    program.end_input();
    EXPECT_EQ(program.wait(), 0);
    // The directory of the authority file goes away with the program, not just the file.
    EXPECT_FALSE(std::filesystem::exists(ca.parent_path()));
}

TEST(CollectionServerProgram, EndsCleanlyOnStopSignals) {
    for (const int sig : {SIGTERM, SIGINT}) {
        ServerProgram program({});
        ASSERT_TRUE(program.started());
        const json start = program.read_line();
        ASSERT_TRUE(start.is_object()) << start;
        EXPECT_EQ(start.at("collector_key"), "qmk_test_key");
        const std::filesystem::path ca = start.at("ca_file").get<std::string>();
        program.signal(sig);
        // The input is still open, so the signal alone ends the program. wait() would give -1 for
        // a death by signal; 0 means that the program caught it and exited by itself.
        EXPECT_EQ(program.wait(), 0) << sig;
        EXPECT_FALSE(std::filesystem::exists(ca.parent_path())) << sig;
    }
}

}  // namespace
}  // namespace qm::test
