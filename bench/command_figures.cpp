/*
 * Measures what the command layer adds by timing commands through the dispatcher and then the SQL
 * they rest on, run directly on the connection passed in. Before any timing it prepares the
 * archive: settings and server identity, a large prompt and a run history, fresh planner
 * statistics, then the tracking scope. The dispatcher reaches the same database file by its path,
 * so it works on what was stored through the open connection. A command's JSON arguments and its
 * bare statements have to describe the same request, or the two printed rows no longer compare.
 */
#include "command_figures.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "dispatcher_calls.h"
#include "store/target_binding.h"
#include "store/tracking_scope.h"
#include "store/visible_prompts.h"

namespace qm::bench {
namespace {

constexpr const char* kBigPromptId = "prompt-1mb";

void check(const Status& s, const char* what) {
    if (!s.ok()) {
        std::fprintf(stderr, "%s: %s\n", what, s.error().chain().c_str());
        std::exit(1);
    }
}

// Runs a statement to its end with ?1 = now, then the texts, then an optional integer.
void run_statement(Store& store, const std::string& sql, std::int64_t now_ms, const std::vector<std::string>& texts,
                   std::optional<std::int64_t> last_int = std::nullopt, bool bind_now = true) {
    // Parameters are numbered by a running index, so their order is fixed: time, texts, integer.
    // With bind_now false the first text takes ?1 instead.
    auto q = store.db().cached(sql).value();
    int index = 1;
    if (bind_now) check(q.bind(index++, now_ms), "bind");
    for (const std::string& t : texts) check(q.bind(index++, std::string_view(t)), "bind");
    if (last_int) check(q.bind(index++, *last_int), "bind");
    while (q.step().value()) {
    }
}

// What list_prompts runs: the summary, the count and one page.
void bare_list(Store& store, std::int64_t now_ms, const std::vector<std::string>& filter) {
    run_statement(store, visible_prompts_statement(status_summary_select()), now_ms, {});
    run_statement(store, visible_prompts_statement(list_count_select()), now_ms, filter);
    // The four filter texts take ?2 to ?5, which puts the page offset, 0 for the first page, at
    // ?6.
    run_statement(store, visible_prompts_statement(list_page_select()), now_ms, filter, 0);
}

void add_big_prompt_and_runs(Store& store, std::int64_t now_ms) {
    std::string content;
    while (content.size() < (1u << 20)) content += "a long pasted log line ";
    // The fingerprint goes in before the prompt that names it. OR IGNORE here and OR REPLACE below
    // let the function run again on an archive that already holds these rows.
    auto fp = store.db().prepare("INSERT OR IGNORE INTO fingerprints VALUES('fp-1mb',0,'pending','t','')").value();
    check(fp.run(), "fingerprint");
    auto p = store.db().prepare("INSERT OR REPLACE INTO prompts VALUES(?1,'fp-1mb','/home/user/project-0',"
                                "'session-1mb','Big',?2,?3,?4,?5,?6,'user')").value();
    check(p.bind(1, std::string_view(kBigPromptId)), "bind");
    check(p.bind(2, std::string_view("t")), "bind");
    check(p.bind(3, now_ms - 1000), "bind");
    check(p.bind(4, std::string_view(content)), "bind");
    check(p.bind(5, std::string_view(content.substr(0, 240))), "bind");
    // The text is plain ASCII, so its byte size is also its character count: 45591 repeats of 23
    // characters give 1048593, the first total past 1 MiB.
    check(p.bind(6, static_cast<std::int64_t>(content.size())), "bind");
    check(p.run(), "big prompt");
    auto run = store.db().prepare("INSERT OR REPLACE INTO runs VALUES(?1,?2,'uploaded',3,'已上传 3 条','https://x/')").value();
    for (int i = 0; i < 100; ++i) {
        check(run.bind(1, std::string_view("run-" + std::to_string(i))), "bind");
        // Adding 10 keeps day and second at two digits, so text order equals time order. Run 7
        // gets 2027-01-12T00:00:17.000Z, and so does run 57, since both remainders repeat after
        // 50.
        check(run.bind(2, std::string_view("2027-01-" + std::to_string(10 + i % 5) + "T00:00:" +
                                           std::to_string(10 + i % 50) + ".000Z")),
              "bind");
        check(run.run(), "run");
    }
}


}  // namespace

void command_figures(Store& store, const std::filesystem::path& database, Settings settings, std::int64_t now_ms,
                     int runs) {
    // A key makes the receipts count, as in the bare figures above: the archive is bound to the
    // identity they were written under.
    setenv("XDG_CONFIG_HOME", (database.parent_path() / "config").c_str(), 1);
    settings.collector_token = "qmk_bench_key";
    check(save_settings_json(store, settings), "settings");
    // Computed from the settings just saved, token included; changing them after this point would
    // leave a stored binding that was derived from other values.
    check(meta_set(store, "server_binding", target_binding(settings).value()), "binding");
    check(meta_set(store, "server_identity", "ident"), "identity");
    add_big_prompt_and_runs(store, now_ms);
    // Gives SQLite's planner statistics that include the rows just added.
    check(store.db().exec("ANALYZE"), "analyze");
    check(apply_tracking_scope(store, settings, *Instant::from_ms(now_ms)), "scope");

    DispatcherCalls bench(database, now_ms);
    const std::vector<std::string> no_filter{"", "", "", ""};
    const std::vector<std::string> one_project{"/home/user/project-7", "", "", ""};
    const std::vector<std::string> search{"", "", "", "NUMBER 4242"};

    std::printf("\ncommands through the dispatcher (open, settings, scope, statements, JSON), "
                "each beside the bare statements it runs:\n");
    // Times the command first and the bare work second, over the same number of runs. `bare` has
    // to step through its own rows, since the timer merely calls it.
    const auto pair = [&](const char* name, const char* command, const std::string& args, const std::function<void()>& bare) {
        print_timing(std::string(name) + " (command)", time_runs(runs, [&] { bench.call(command, args); }));
        print_timing(std::string(name) + " (bare)", time_runs(runs, bare));
    };
    // What every body does before its statements: its own connection, the settings, the scope.
    print_timing("open, load settings, apply scope", time_runs(runs, [&] {
        Store own = open_store(database).value();
        const Settings loaded = load_settings(own).value();
        check(apply_tracking_scope(own, loaded, *Instant::from_ms(now_ms)), "scope");
    }));
    // Subtracting this row from the one above leaves roughly the cost of loading the settings and
    // applying the scope.
    print_timing("open alone", time_runs(runs, [&] { Store own = open_store(database).value(); }));
    pair("list_prompts page 1", "list_prompts", "{\"query\":{\"page\":1}}", [&] { bare_list(store, now_ms, no_filter); });
    pair("list_prompts, one project", "list_prompts", "{\"query\":{\"project\":\"/home/user/project-7\"}}",
         [&] { bare_list(store, now_ms, one_project); });
    pair("list_prompts, search", "list_prompts", "{\"query\":{\"search\":\"NUMBER 4242\"}}",
         [&] { bare_list(store, now_ms, search); });
    pair("prompt_detail_page of 1 MB", "prompt_detail_page", std::string("{\"id\":\"") + kBigPromptId + "\",\"page\":2}", [&] {
        run_statement(store, visible_prompts_statement(detail_page_select()), now_ms, {kBigPromptId});
        auto q = store.db().cached("SELECT substr(content,?2,?3) FROM prompts WHERE id=?1").value();
        check(q.bind(1, std::string_view(kBigPromptId)), "bind");
        // substr counts characters from 1, so page 2 of 65536 characters starts at 65537 and ends
        // at 131072.
        check(q.bind(2, std::int64_t{65537}), "bind");
        check(q.bind(3, std::int64_t{65536}), "bind");
        while (q.step().value()) {
        }
    });
    pair("runtime_status", "runtime_status", "{}", [&] {
        const Settings loaded = load_settings(store).value();
        const std::string binding = target_binding(loaded).value();
        (void)meta_get(store, "upload_success:" + binding);
        (void)meta_get(store, "upload_attempt:" + binding);
        (void)meta_get(store, "last_scan");
    });
    pair("upload_history", "upload_history", "{}", [&] {
        // This SQL has no parameters, so bind_now is false; binding ?1 would fail and end the
        // benchmark.
        run_statement(store, "SELECT id,started_at,status,count,message,document_url FROM runs ORDER BY started_at DESC LIMIT 30",
                      now_ms, {}, std::nullopt, false);
    });
}

}  // namespace qm::bench
