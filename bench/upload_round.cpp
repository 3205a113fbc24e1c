/*
 * Compares the rate of uploading stored prompts with that of bare identity requests, both against
 * a test server in the same process. It fills a fresh store with pending rows, closes it, times
 * the identity requests one after another, then opens the store through Service and times one
 * run_upload. Both phases send `prompts` units of work, so the two printed rates can be set side
 * by side. A failed step ends the process with status 1 instead of printing a rate.
 */
#include "upload_round.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/instant.h"
#include "server/server_client.h"
#include "service/upload_run.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/collection_server.h"

namespace qm::bench {
namespace {

// std::exit doesn't run the destructors of local objects, so after a failure the server and store
// in upload_round are not torn down.
void check(const Status& s, const char* what) {
    if (!s.ok()) {
        std::fprintf(stderr, "%s: %s\n", what, s.error().chain().c_str());
        std::exit(1);
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// All rows go into one transaction, which spares a commit per row. Each prompt row names the
// fingerprint "fp-n" inserted just before it, so the two inserts stay in this order.
void fill(Store& store, const std::string& project, int prompts, std::int64_t now_ms) {
    check(store.db().exec("BEGIN IMMEDIATE"), "begin");
    auto fp = store.db().prepare("INSERT INTO fingerprints VALUES(?1,0,'pending','t','')").value();
    auto prompt = store.db().prepare("INSERT INTO prompts VALUES(?1,?2,?3,?4,'Session title',?5,?6,?7,?8,?9,'user')").value();
    // About a kilobyte of text a prompt, with characters that need escaping.
    std::string filler;
    while (filler.size() < 1000) filler += "refactor the \"parser\" \\ 解析器 line\n";
    for (int i = 0; i < prompts; ++i) {
        const std::string n = std::to_string(i);
        const std::string content = "prompt " + n + " " + filler;
        // Timestamps start an hour before now_ms and rise by 1 ms per prompt, so each is distinct,
        // and all lie in the past for fewer than 3,600,000 prompts.
        const std::int64_t ts = now_ms - 3'600'000 + i;
        check(fp.bind(1, std::string_view("fp-" + n)), "bind");
        check(fp.run(), "fingerprint");
        check(prompt.bind(1, std::string_view("prompt-" + n)), "bind");
        check(prompt.bind(2, std::string_view("fp-" + n)), "bind");
        check(prompt.bind(3, std::string_view(project)), "bind");
        // Integer division puts 50 prompts in a session: 120 prompts give session-0 and session-1
        // with 50 each and session-2 with 20.
        check(prompt.bind(4, std::string_view("session-" + std::to_string(i / 50))), "bind");
        check(prompt.bind(5, std::string_view("2027-01-15T07:00:00.000Z")), "bind");
        check(prompt.bind(6, ts), "bind");
        check(prompt.bind(7, std::string_view(content)), "bind");
        check(prompt.bind(8, std::string_view(content.substr(0, 240))), "bind");
        check(prompt.bind(9, std::int64_t(content.size())), "bind");
        check(prompt.run(), "prompt");
    }
    check(store.db().exec("COMMIT"), "commit");
}

}  // namespace

void upload_round(const std::filesystem::path& dir, int prompts) {
    std::filesystem::create_directories(dir / "codex");
    std::filesystem::create_directories(dir / "project");
    // The collector key is protected at rest with a key file in the config folder.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // The final 1 in the setenv call replaces a value inherited from the shell; the change then
    // holds for the whole process.
    test::CollectionServer server;
    const std::int64_t now_ms = qm::now().ms();
    // canonical() fails on a missing path, so the folder is created first. The resolved string
    // goes into both the settings and the prompt rows, so the two match even when `dir` contains a
    // symbolic link.
    const std::string project = std::filesystem::canonical(dir / "project").string();

    Settings settings = default_settings();
    settings.codex_home = (dir / "codex").string();
    settings.server_url = server.base_url();
    settings.collector_token = std::string(test::CollectionServer::kDefaultCollectorKey);
    settings.projects = {{project, "Bench", true, std::nullopt}};
    {
        // The block ends the life of this Store before Service opens the same database file below.
        Store store = std::move(open_store(dir / "quillmarsh.sqlite").value());
        check(save_settings_json(store, settings), "settings");
        fill(store, project, prompts, now_ms);
    }
    const SyncOptions options{HttpTrust{.ca_file = server.ca_file().string()}};

    // Baseline: the same number of bare identity requests over one client.
    auto client = build_server_client(settings, options.trust);
    // The client is built before the clock starts, so its setup is not part of the baseline.
    check(client.ok() ? ok() : Status(client.error()), "client");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < prompts; ++i) check(fetch_identity(*client).ok() ? ok() : Status(Error("identity")), "identity");
    const double identity_s = seconds_since(start);

    // Service is also constructed outside the timed span. The run gets the now_ms that dated the
    // rows, not a newer time.
    Service service(dir / "quillmarsh.sqlite");
    start = std::chrono::steady_clock::now();
    auto runs = run_upload(service, *Instant::from_ms(now_ms), options);
    const double upload_s = seconds_since(start);
    // Only one run that counted all prompts is accepted, since a partial upload would give a
    // misleading rate. runs.ok() is tested first because the later operands dereference the
    // result.
    if (!runs.ok() || runs->size() != 1 || runs->front().count != static_cast<std::uint64_t>(prompts)) {
        std::fprintf(stderr, "upload run: %s\n", runs.ok() ? service.status_text().c_str() : runs.error().chain().c_str());
        std::exit(1);
    }
    // The server's list covers both phases, so the baseline's requests, one per prompt, are taken
    // off: with 1000 prompts and 2100 recorded requests, 1100 belong to the upload.
    const std::size_t requests = server.requests().size() - static_cast<std::size_t>(prompts);
    std::printf("%-44s %9.0f requests/s  (%d in %.3f s)\n", "baseline: identity requests", prompts / identity_s,
                prompts, identity_s);
    std::printf("%-44s %9.0f prompts/s   (%d prompts, %zu requests in all, %.3f s)\n",
                "upload run, one prompt a request", prompts / upload_s, prompts, requests, upload_s);
}

}  // namespace qm::bench
