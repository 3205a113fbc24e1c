/*
 * Measures work on an archive that already holds prompts by having child processes do it and
 * comparing their figures. The row functions write a folder of Codex sessions, start a program
 * with a child flag, a work folder and that session folder, and read back one line of millisecond
 * values. The child functions scan, change the archive or the scope, scan again, and print values
 * in the order the row functions index them. Printing order, figure count and row indices
 * therefore have to change together, and a baseline program must print the same sequence.
 */
#include "archive_rows.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <vector>

#include "bench_timer.h"
#include "child_process.h"
#include "common/instant.h"
#include "dispatcher_calls.h"
#include "scale_rows.h"
#include "scanner/scan_sessions.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/codex_fixture.h"
#include "support/older_archive.h"

namespace qm::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kRescanProject = "/home/dev/long-session";

// Writes to standard error so that a child's standard output holds figures alone; the exit status
// of 1 makes spawn end the parent benchmark too.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "archive rows: %s\n", what.c_str());
    std::exit(1);
}

// The baseline's figure and this build's, each as `format` prints the value times `scale`.
void figure_row(const std::string& what, const std::vector<double>& before, const std::vector<double>& after,
                std::size_t i, const char* format, double scale) {
    // An empty baseline leaves its cell blank; otherwise both vectors need an element i. A value
    // of 2500 ms with scale 1e-3 and "%.2f s" prints as 2.50 s.
    paired_row(what, before.empty() ? "" : fmt(format, before[i] * scale), fmt(format, after[i] * scale), 44);
}

Store open_or_die(const fs::path& database) {
    auto store = open_store(database);
    if (!store) die("open archive: " + store.error().chain());
    return std::move(store).value();
}

// Opening the archive and storing the settings happen before the clock starts, so the figure holds
// scan_sessions alone. The store is closed on return, after the time has been taken.
double timed_scan(const fs::path& database, const Settings& settings, Instant now) {
    Store store = open_or_die(database);
    if (!save_settings_json(store, settings).ok()) die("settings");
    const auto start = Clock::now();
    auto summary = scan_sessions(store, settings, now);
    const double ms = ms_since(start);
    if (!summary) die("scan: " + summary.error().chain());
    return ms;
}

// The dispatcher is built before the first clock reading, so each figure covers one answered call.
// The leading space keeps the values apart on a line the caller has begun and will end.
void print_calls(const fs::path& database, Instant now) {
    DispatcherCalls calls(database, now.ms());
    for (const auto& [name, args] : page_calls()) {
        const auto start = Clock::now();
        calls.call("list_prompts", args);
        std::printf(" %f", ms_since(start));
    }
}

Settings settings_for(char** argv, int first_project, int argc) {
    Settings settings = default_settings();
    settings.codex_home = argv[3];
    for (int i = first_project; i < argc; ++i) settings.projects.push_back({argv[i], argv[i], true, std::nullopt});
    return settings;
}

std::vector<double> run_child(const std::vector<std::string>& args, const fs::path& work, std::size_t figures) {
    // The work folder is emptied first so that each program starts without the archive of the one
    // before; it must be the same folder that args names.
    fs::remove_all(work);
    fs::create_directories(work);
    const Spawned s = spawn(args, false);
    std::istringstream in(s.out);
    std::vector<double> out;
    // Reading stops at the first word that is not a number, so stray text before the last figure
    // leaves too few values and fails the count check instead of shifting figures under the wrong
    // rows.
    for (double v = 0; in >> v;) out.push_back(v);
    if (out.size() != figures) die("unexpected child output: " + s.out);
    fs::remove_all(work);
    return out;
}


// One session of `prompts` prompts, each as Codex writes it, 30 s apart.
fs::path build_long_session(const fs::path& root, int prompts) {
    test::CodexHome home(root);
    const std::int64_t start = 1736154000;  // 2025-01-06T09:00:00Z
    test::SessionFile file = home.session(stamp(start, false));
    test::SessionMeta meta;
    meta.cwd = kRescanProject;
    file.header(meta);
    file.turn_context(kRescanProject, stamp(start + 1, true));
    for (int t = 0; t < prompts; ++t) {
        // Prompt 0 falls at start + 2 s, after the header and the turn context, and prompt 3 at
        // start + 92 s. 30LL keeps the product in 64 bits.
        const std::string at = stamp(start + 2 + 30LL * t, true);
        const std::string text = "Step " + std::to_string(t) + ": check the retry logic of the upload queue";
        file.user_response({text}, at).user_event(text, at).assistant_response("Done: step " + std::to_string(t), at);
    }
    return file.path();
}

}  // namespace

int bring_up_child_main(int argc, char** argv) {
    if (argc < 4) die("child: too few arguments");
    const fs::path work = argv[2];
    const fs::path database = work / "quillmarsh.sqlite";
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    const Settings settings = settings_for(argv, 4, argc);
    const Instant now = qm::now();
    const double first_ms = timed_scan(database, settings, now);
    {
        // The inner block closes this connection before the timed open below, so that open does
        // not run beside a second connection from this function.
        Store store = open_or_die(database);
        if (!store.db().exec(test::kDropListState).ok()) die("older form");
    }
    auto start = Clock::now();
    // The returned Store is a temporary destroyed at the end of this statement, so the figure
    // includes closing it.
    open_or_die(database);
    std::printf("%f %f", first_ms, ms_since(start));
    print_calls(database, now);
    std::printf(" %f", timed_scan(database, settings, now));
    print_calls(database, now);
    std::printf(" %f\n", timed_scan(database, settings, now));
    return 0;
}

int rescan_child_main(int argc, char** argv) {
    if (argc != 5) die("child: arguments");
    const fs::path work = argv[2];
    const fs::path database = work / "quillmarsh.sqlite";
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    Settings settings = settings_for(argv, 4, 5);
    const Instant now = qm::now();
    const double first_ms = timed_scan(database, settings, now);
    // Another project in the scope: every cursor is reset and every line read again.
    settings.projects.push_back({"/home/dev/another", "/home/dev/another", true, std::nullopt});
    std::printf("%f %f\n", first_ms, timed_scan(database, settings, now));
    return 0;
}

void bring_up_rows(const std::string& work_text, int prompts, const std::string& baseline_program) {
    const fs::path work = work_text;
    const bool paired = !baseline_program.empty();
    std::printf("\n== an archive an older build wrote (no list state), %d prompts: opened, the page's calls, the "
                "next scan (which brings it up to date), the calls again, a scan with nothing to do%s\n",
                prompts, paired ? "; the baseline build beside this one" : "");
    // Lies beside the child's work folder, not in it, because run_child deletes that folder before
    // and after each run while both builds read these same sessions.
    const fs::path codex = work / "bring-up-codex";
    fs::remove_all(codex);
    build_folder(codex, prompts);
    auto args_for = [&](const std::string& program) {
        std::vector<std::string> args = {program, kBringUpChildFlag, (work / "bring-up").string(), codex.string()};
        for (const auto& p : project_folders()) args.push_back(p);
        return args;
    };
    // Four single figures (first scan, opening, next scan, idle scan) plus two rounds of calls.
    // With 3 calls that makes 10: the first two at 0 and 1, calls at 2 to 4, next scan at 5, calls
    // at 6 to 8, last scan at 9.
    const std::size_t figures = 4 + 2 * page_calls().size();
    std::vector<double> before;
    if (paired) before = run_child(args_for(baseline_program), work / "bring-up", figures);
    // /proc/self/exe is Linux's link to the running executable, so this build measures itself
    // without being told its own path.
    const std::vector<double> after = run_child(args_for("/proc/self/exe"), work / "bring-up", figures);
    fs::remove_all(codex);
    auto both = [&](const std::string& what, std::size_t i, const char* format, double scale) {
        figure_row(what, before, after, i, format, scale);
    };
    paired_row("", paired ? "baseline" : "", "this build", 44);
    both("first scan (then turned into the older form)", 0, "%.2f s", 1e-3);
    both("opening it (its migrations)", 1, "%.1f ms", 1);
    const std::size_t calls = page_calls().size();
    for (std::size_t i = 0; i < calls; ++i) both("meanwhile: " + page_calls()[i].first, 2 + i, "%.1f ms", 1);
    both("the next scan (nothing new to read)", 2 + calls, "%.2f s", 1e-3);
    for (std::size_t i = 0; i < calls; ++i) both("after: " + page_calls()[i].first, 3 + calls + i, "%.1f ms", 1);
    both("a scan with nothing to do", 3 + 2 * calls, "%.2f s", 1e-3);
    std::fflush(stdout);
}

void rescan_rows(const std::string& work_text, int prompts, const std::string& baseline_program) {
    const fs::path work = work_text;
    const bool paired = !baseline_program.empty();
    std::printf("\n== one session of %d prompts (two user lines each), scanned, then read again after a scope "
                "change%s\n",
                prompts, paired ? "; the baseline build beside this one" : "");
    const fs::path codex = work / "rescan-codex";
    auto run = [&](const std::string& program) {
        fs::remove_all(codex);
        build_long_session(codex, prompts);
        auto out = run_child({program, kRescanChildFlag, (work / "rescan").string(), codex.string(), kRescanProject},
                             work / "rescan", 2);
        fs::remove_all(codex);
        return out;
    };
    std::vector<double> before;
    if (paired) before = run(baseline_program);
    const std::vector<double> after = run("/proc/self/exe");
    auto both = [&](const char* what, std::size_t i, const char* format, double scale) {
        figure_row(what, before, after, i, format, scale);
    };
    paired_row("", paired ? "baseline" : "", "this build", 44);
    both("first scan", 0, "%.2f s", 1e-3);
    both("rescan after the scope change", 1, "%.2f s", 1e-3);
    // Milliseconds for the whole session become microseconds per prompt: 2500 ms for 10000 prompts
    // is scaled by 0.1 and prints 250.0 us.
    both("  per prompt read again", 1, "%.1f us", 1000.0 / prompts);
    std::fflush(stdout);
}

}  // namespace qm::bench
