// The visible-prompts queries the page and the upload run use, on an archive of 100 000 prompts
// over 50 projects with receipts and withdrawals, beside plain reads of the same table; the list's
// queries from the kept state beside the statements they replace; then the page's commands through
// the dispatcher beside the statements they wrap (command_figures.cpp); then one upload run of
// 1 000 prompts against the local test collection server.
// Usage: list_bench [folder]; QM_BENCH_KEEP=1 keeps the archive for a look with the sqlite3 tool.
//        list_bench --scale [--sizes N,N,...] [--against OTHER_BUILDS_LIST_BENCH]: the scale rows alone
//        (scale_rows.h), the first scan and the page's first list calls after it.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_timer.h"
#include "command_figures.h"
#include "list_queries.h"
#include "scale_rows.h"
#include "upload_round.h"
#include "common/instant.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/tracking_scope.h"
#include "store/visible_prompts.h"

namespace {

using namespace qm;

constexpr int kPrompts = 100'000;
constexpr int kProjects = 50;
constexpr std::int64_t kNowMs = 1'800'000'000'000;

void check(const Status& s, const char* what) {
    if (!s.ok()) {
        std::fprintf(stderr, "%s: %s\n", what, s.error().chain().c_str());
        std::exit(1);
    }
}

Settings bench_settings() {
    Settings s = default_settings();
    s.codex_home = "/nonexistent-codex";
    for (int p = 0; p < kProjects; ++p) {
        s.projects.push_back({"/home/user/project-" + std::to_string(p), "Project " + std::to_string(p), true, std::nullopt});
    }
    return s;
}

void fill(Store& store) {
    check(store.db().exec("BEGIN IMMEDIATE"), "begin");
    auto fp = store.db().prepare("INSERT OR IGNORE INTO fingerprints VALUES(?1,0,'pending','t','')").value();
    auto prompt = store.db().prepare("INSERT INTO prompts VALUES(?1,?2,?3,?4,?5,'t',?6,?7,?8,?9,'user')").value();
    auto receipt = store.db().prepare("INSERT OR IGNORE INTO server_receipts VALUES('ident',?1,?2,'t')").value();
    auto withdrawal = store.db().prepare("INSERT OR IGNORE INTO server_withdrawals VALUES('ident',?1,?2,?3)").value();
    for (int i = 0; i < kPrompts; ++i) {
        std::string id = "prompt-" + std::to_string(i);
        // Every 20th prompt repeats an earlier text of its project.
        std::string f = "fp-" + std::to_string(i % 20 == 19 ? i - 19 : i);
        std::string project = "/home/user/project-" + std::to_string(i % kProjects);
        std::string session = "session-" + std::to_string(i / 40);
        std::string content = "prompt text number " + std::to_string(i) + " about refactoring the parser";
        check(fp.bind(1, std::string_view(f)), "bind");
        check(fp.run(), "fingerprint");
        check(prompt.bind(1, std::string_view(id)), "bind");
        check(prompt.bind(2, std::string_view(f)), "bind");
        check(prompt.bind(3, std::string_view(project)), "bind");
        check(prompt.bind(4, std::string_view(session)), "bind");
        check(prompt.bind(5, std::string_view("Session title")), "bind");
        check(prompt.bind(6, std::int64_t{kNowMs - 1'000'000'000 + i * 1000LL}), "bind");
        check(prompt.bind(7, std::string_view(content)), "bind");
        check(prompt.bind(8, std::string_view(content)), "bind");
        check(prompt.bind(9, std::int64_t(content.size())), "bind");
        check(prompt.run(), "prompt");
        if (i % 3 == 0) {  // a third already uploaded
            check(receipt.bind(1, std::string_view(f)), "bind");
            check(receipt.bind(2, std::string_view("r-" + id)), "bind");
            check(receipt.run(), "receipt");
        }
        if (i % 100 == 7) {  // one in a hundred withdrawn on the website
            check(withdrawal.bind(1, std::string_view(id)), "bind");
            check(withdrawal.bind(2, std::string_view("wf-" + id)), "bind");
            check(withdrawal.bind(3, std::int64_t{i}), "bind");
            check(withdrawal.run(), "withdrawal");
        }
    }
    check(store.db().exec("COMMIT"), "commit");
    check(store.db().exec("DELETE FROM meta WHERE key IN ('server_binding','server_identity');"
                          "ANALYZE"),
          "analyze");
}

// Runs `final_select` over the visible prompts with ?1 = now and the given text/int parameters.
std::int64_t run_query(Store& store, const std::string& statement, const std::vector<std::string>& texts,
                       std::optional<std::int64_t> last_int = std::nullopt) {
    auto q = store.db().cached(statement).value();
    int index = 1;
    check(q.bind(index++, kNowMs), "bind");
    for (const std::string& t : texts) check(q.bind(index++, std::string_view(t)), "bind");
    if (last_int) check(q.bind(index++, *last_int), "bind");
    std::int64_t rows = 0;
    while (q.step().value()) ++rows;
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == qm::bench::kScaleChildFlag) return qm::bench::scale_child_main(argc, argv);
    bool scale = false;
    qm::bench::ScaleOptions scale_options;
    for (int i = 1; i < argc; ++i) {
        if (qm::bench::take_scale_argument(argc, argv, i, scale, scale_options)) continue;
        if (std::string(argv[i]) != "--rounds" || i + 1 >= argc) break;
        scale_options.rounds = std::max(1, std::atoi(argv[++i]));
    }
    if (scale) {
        const auto work = std::filesystem::temp_directory_path() / ("quillmarsh-list-scale-" + std::to_string(::getpid()));
        qm::bench::scale_rows(work.string(), scale_options);
        std::filesystem::remove_all(work);
        return 0;
    }
    std::filesystem::path dir = argc > 1 ? std::filesystem::path(argv[1])
                                         : std::filesystem::temp_directory_path() / "quillmarsh-list-bench";
    std::filesystem::remove_all(dir);
    Store store = std::move(open_store(dir / "quillmarsh.sqlite").value());
    std::printf("filling %d prompts over %d projects...\n", kPrompts, kProjects);
    fill(store);
    Settings settings = bench_settings();
    check(apply_tracking_scope(store, settings, *Instant::from_ms(kNowMs)), "scope");
    // The archive is not bound to a server here; make the receipts count for the active identity.
    check(store.db().exec("DELETE FROM active_target; INSERT INTO active_target VALUES('ident')"), "identity");

    const int runs = 15;
    using qm::bench::print_timing;
    using qm::bench::time_runs;
    std::printf("\nbaselines (plain reads of the prompts table):\n");
    print_timing("newest 40 prompts", time_runs(runs, [&] {
        auto q = store.db().cached("SELECT id FROM prompts ORDER BY ts_ms DESC LIMIT 40").value();
        while (q.step().value()) {
        }
    }));
    print_timing("count of all prompts", time_runs(runs, [&] {
        auto q = store.db().cached("SELECT count(*) FROM prompts").value();
        while (q.step().value()) {
        }
    }));

    std::printf("\nvisible prompts:\n");
    const std::string page = visible_prompts_statement(list_page_select());
    const std::string count = visible_prompts_statement(list_count_select());
    std::vector<std::string> no_filter{"", "", "", ""};
    print_timing("list page 1 (no filter)", time_runs(runs, [&] { run_query(store, page, no_filter, 0); }));
    print_timing("list page 50 (offset 1960)", time_runs(runs, [&] { run_query(store, page, no_filter, 1960); }));
    print_timing("list page 1, one project", time_runs(runs, [&] {
        run_query(store, page, {"/home/user/project-7", "", "", ""}, 0);
    }));
    print_timing("list page 1, status pending", time_runs(runs, [&] {
        run_query(store, page, {"", "", "pending", ""}, 0);
    }));
    print_timing("list page 1, search text", time_runs(runs, [&] {
        run_query(store, page, {"", "", "", "NUMBER 4242"}, 0);
    }));
    print_timing("list count (no filter)", time_runs(runs, [&] { run_query(store, count, no_filter); }));
    print_timing("status summary", time_runs(runs, [&] {
        run_query(store, visible_prompts_statement(status_summary_select()), {});
    }));
    print_timing("upload batch (limit 1)", time_runs(runs, [&] {
        run_query(store, visible_prompts_statement(upload_batch_select()), {}, 1);
    }));

    qm::bench::compare_list_queries(store, kNowMs);
    qm::bench::command_figures(store, dir / "quillmarsh.sqlite", settings, kNowMs, runs);

    std::printf("\nupload run against the local test server:\n");
    std::fflush(stdout);  // the test server starts helper programs
    qm::bench::upload_round(dir / "upload", 1000);
    if (std::getenv("QM_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir);
    return 0;
}
