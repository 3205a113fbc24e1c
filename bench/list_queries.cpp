/*
 * Compares two ways of answering the list's queries: the full visible-prompts statement, wrapped
 * in the old_ functions, and the listing calls that read kept state. compare_list_queries
 * describes each comparison as a Row of closures and runs the rows in order, timing both ways in
 * alternating order and checking that they agree. The clock value and the archive are shared by
 * all rows, so writes made by one row remain for the later ones. It ends with the space that
 * groups of tables and indexes take.
 */
#include "list_queries.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "common/instant.h"
#include "store/exclusion.h"
#include "store/prompt_listing.h"
#include "store/visible_prompts.h"

namespace qm::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Summary = std::vector<std::pair<std::string, std::int64_t>>;

[[noreturn]] void fail(const Error& e, const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, e.chain().c_str());
    std::exit(1);
}

// Takes the result by value so that its content can be moved out; fail does not return, so the
// move is reached only with a value present.
template <class T>
T must(Result<T> r, const char* what) {
    if (!r) fail(r.error(), what);
    return std::move(r).value();
}

void check(const Status& s, const char* what) {
    if (!s) fail(s.error(), what);
}

// Binds ?1 and, with a filter, ?2 to ?5 in the order project, session, status, search. The page
// statement still lacks ?6, which old_page binds before stepping.
sql::Statement statement(Store& store, const std::string& final_select, std::int64_t now_ms, const PromptFilter* f) {
    sql::Statement s = must(store.db().cached(visible_prompts_statement(final_select)), "prepare");
    check(s.bind(1, now_ms), "bind");
    if (f != nullptr) {
        const std::string* texts[] = {&f->project, &f->session_id, &f->status, &f->search};
        for (int i = 0; i < 4; ++i) check(s.bind(i + 2, std::string_view(*texts[i])), "bind");
    }
    return s;
}

Summary old_summary(Store& store, std::int64_t now_ms) {
    sql::Statement s = statement(store, status_summary_select(), now_ms, nullptr);
    Summary out;
    while (must(s.step(), "step")) out.emplace_back(s.column_text(0), s.column_int64(1));
    return out;
}

std::int64_t old_count(Store& store, const PromptFilter& f, std::int64_t now_ms) {
    sql::Statement s = statement(store, list_count_select(), now_ms, &f);
    must(s.step(), "step");
    return s.column_int64(0);
}

std::vector<PromptItem> old_page(Store& store, const PromptFilter& f, std::int64_t offset, std::int64_t now_ms) {
    sql::Statement s = statement(store, list_page_select(), now_ms, &f);
    check(s.bind(6, offset), "bind");
    std::vector<PromptItem> out;
    while (auto item = must(next_prompt_item(s), "row")) out.push_back(std::move(*item));
    return out;
}

double time_ms(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One comparison. prepare may be empty and is tested before use; the other three closures are
// called without a test. They receive the round, while prepare receives round * 2 + half.
struct Row {
    std::string name;
    int rounds = 15;
    // Runs before each timed pair, untimed (a write the next call must take in).
    std::function<void(int round)> prepare;
    std::function<bool(int round)> same;  // both answers, compared, untimed
    std::function<void(int round)> old_way;
    std::function<void(int round)> new_way;
};

void print_row(const std::string& name, double old_ms, double new_ms, bool same) {
    // The ratio is old over new, so 12 ms against 3 ms prints 4.0x, and a value below 1 means the
    // kept state was slower.
    std::printf("%-44s %9.3f ms %9.3f ms %8.1fx  %s\n", name.c_str(), old_ms, new_ms, old_ms / new_ms,
                same ? "same" : "DIFFERENT");
}

}  // namespace

// Expects an archive holding the project, session and prompt ids named below. Differing answers
// are printed and the run goes on, while a failed query or write ends the process. The prompts
// added here stay in the archive.
void compare_list_queries(Store& store, std::int64_t base_now_ms) {
    // Each call takes the clock afresh, as a command does; every prompt lies in the past.
    std::int64_t now_ms = base_now_ms;
    const PromptFilter none;
    const PromptFilter pending{"", "", "pending", ""};
    const PromptFilter project{"/home/user/project-7", "", "", ""};
    const PromptFilter session{"", "session-77", "", ""};
    const PromptFilter search{"", "", "", "NUMBER 4242"};
    const PromptFilter common_word{"", "", "", "parser"};
    const PromptFilter short_search{"", "", "", "42"};
    auto page_row = [&](const std::string& name, const PromptFilter& f, std::int64_t offset) {
        // The filter and offset are copied into the closures because these run after page_row has
        // returned; store and now_ms stay references, so each call sees the current clock value.
        return Row{name, 15, nullptr,
                   [&, f, offset](int) { return must(visible_prompts_page(store, f, offset, now_ms), "page") ==
                                                old_page(store, f, offset, now_ms); },
                   [&, f, offset](int) { old_page(store, f, offset, now_ms); },
                   [&, f, offset](int) { must(visible_prompts_page(store, f, offset, now_ms), "page"); }};
    };
    auto count_row = [&](const std::string& name, const PromptFilter& f) {
        return Row{name, 15, nullptr,
                   [&, f](int) { return must(count_visible_prompts(store, f, now_ms), "count") == old_count(store, f, now_ms); },
                   [&, f](int) { old_count(store, f, now_ms); },
                   [&, f](int) { must(count_visible_prompts(store, f, now_ms), "count"); }};
    };
    auto summary_row = [&](const std::string& name, int rounds, std::function<void(int)> prepare) {
        return Row{name, rounds, std::move(prepare),
                   [&](int) { return must(visible_status_summary(store, now_ms), "summary") == old_summary(store, now_ms); },
                   [&](int) { old_summary(store, now_ms); },
                   [&](int) { must(visible_status_summary(store, now_ms), "summary"); }};
    };
    // These two are excluded on even prepare calls and restored on odd ones. As the starting side
    // alternates by round, each way meets both kinds of change, and the last call, number 29,
    // restores them.
    const std::vector<std::string> ids = {"prompt-4242", "prompt-90000"};
    int added = 0;
    // The rows that write to the archive stand last, so the read rows before them all measure the
    // same content.
    std::vector<Row> rows = {
        summary_row("status summary", 15, nullptr),
        count_row("list count (no filter)", none),
        count_row("list count, status pending", pending),
        count_row("list count, one project", project),
        count_row("list count, search text", search),
        count_row("list count, search of a word in every prompt", common_word),
        count_row("list count, search of two characters", short_search),
        page_row("list page 1 (no filter)", none, 0),
        page_row("list page 250 (offset 9960)", none, 9960),
        page_row("list page 250, status pending", pending, 9960),
        page_row("list page 50, one project", project, 1960),
        page_row("list page 1, one conversation", session, 0),
        page_row("list page 1, search text", search, 0),
        page_row("list page 250, search of a word in every prompt", common_word, 9960),
        page_row("list page 1, search of two characters", short_search, 0),
        summary_row("status summary right after an exclusion", 15,
                    [&](int call) { check(set_prompts_excluded(store, ids, call % 2 == 0, now()), "exclude"); }),
        summary_row("status summary right after 40 new prompts", 15,
                    [&](int) {
                        // As a scan stores them: new texts, each with its fingerprint.
                        const std::string n = std::to_string(added);
                        // Yields v from 0 to 39. With added at 40, the new ids run from added-40
                        // to added-79, each a copy of prompt-500 with its own fingerprint and a
                        // time 1 to 40 ms later.
                        const std::string forty = "WITH RECURSIVE n(v) AS (SELECT 0 UNION ALL SELECT v+1 FROM n WHERE v<39) ";
                        const std::string sql =
                            forty + "INSERT INTO fingerprints SELECT 'added-fp-'||(" + n + "+v),0,'pending','t','' FROM n;" +
                            forty + "INSERT INTO prompts SELECT 'added-'||(" + n + "+v),'added-fp-'||(" + n +
                            "+v),project,session_id,session_title,timestamp,ts_ms+1+v,content,preview,chars,source "
                            "FROM prompts,n WHERE id='prompt-500';";
                        added += 40;
                        check(store.db().exec(sql), "insert");
                    }),
        summary_row("status summary, first call on a new archive", 3,
                    [&](int) { check(store.db().exec("DELETE FROM visible_status_state"), "reset"); }),
    };

    std::printf("\nthe list's queries: the visible-prompts statement, then the kept state and search index\n");
    std::printf("%-44s %12s %12s %9s  %s\n", "", "statement", "kept", "speed-up", "answers");
    for (Row& row : rows) {
        std::vector<double> old_ms, new_ms;
        bool same = true;
        for (int round = 0; round < row.rounds; ++round) {
            // Alternate which goes first, so neither always finds the cache warmed by the other.
            for (int half = 0; half < 2; ++half) {
                const bool old_first = round % 2 == 0;
                // Round 0 runs old then new; in round 1 old_first is false, so half 0 gives
                // run_old false and the new way goes first.
                const bool run_old = (half == 0) == old_first;
                ++now_ms;
                // Called before both halves, so each way is timed right after a change of its own.
                // The argument counts 0, 1, 2 and so on across the rounds.
                if (row.prepare) row.prepare(round * 2 + half);
                (run_old ? old_ms : new_ms).push_back(time_ms([&] {
                    (run_old ? row.old_way : row.new_way)(round);
                }));
            }
            // Compares in the first and last round, after both halves and at one clock value. Once
            // a row differs, the later comparison is skipped and the row stays marked.
            if (round == 0 || round == row.rounds - 1) same = same && row.same(round);
        }
        print_row(row.name, median(old_ms), median(new_ms), same);
    }

    std::printf("\nspace in the archive (dbstat):\n");
    // The page sizes in dbstat are summed per group, giving bytes in the database file. CASE takes
    // the first branch that matches, and names matching none fall under the rest. An SQLite built
    // without dbstat makes this prepare fail and ends the run.
    sql::Statement sizes = must(store.db().prepare(
        "SELECT CASE WHEN name LIKE 'prompt_search%' OR name='prompt_keys' OR name LIKE 'sqlite_autoindex_prompt_keys%' "
        "THEN 'search index (prompt_search*, prompt_keys)' WHEN name LIKE 'visible_%' OR name LIKE "
        "'sqlite_autoindex_visible_%' THEN 'kept list state (visible_*)' WHEN name='prompts' OR name LIKE 'prompts_%' "
        "OR name LIKE 'sqlite_autoindex_prompts%' THEN 'prompts with their indexes' ELSE 'the rest' END AS part,"
        "sum(pgsize) FROM dbstat GROUP BY part ORDER BY part"), "sizes");
    while (must(sizes.step(), "sizes")) {
        std::printf("  %-44s %8.1f MB\n", sizes.column_text(0).c_str(), static_cast<double>(sizes.column_int64(1)) / 1048576);
    }
}

}  // namespace qm::bench
