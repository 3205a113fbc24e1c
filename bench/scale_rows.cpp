/*
 * Times first scans of generated Codex folders of several sizes, and the page calls that follow
 * them, to show whether the cost per prompt grows with the archive. scale_rows runs in the parent:
 * it builds every folder, calls run_child for each size in each round, and prints what middle
 * makes of the rounds. scale_child_main runs in the child process, does one scan into a fresh
 * archive, makes the calls of page_calls and answers with a single line of numbers. The child's
 * argument order, that line's field order and the list in page_calls are a contract between parent
 * and child, and a baseline program must keep to it as well.
 */
#include "scale_rows.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "bench_timer.h"
#include "child_process.h"
#include "common/instant.h"
#include "dispatcher_calls.h"
#include "scanner/scan_sessions.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/codex_fixture.h"

namespace qm::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPromptsPerFile = 100;
// Sessions go round the projects by file number. page_calls filters on project-7, so with seven
// projects or fewer that call would match no session.
constexpr int kProjects = 20;
// The row label "calls of 20 ms or more" in scale_rows spells this number out, so the two change
// together.
constexpr int kSlowMs = 20;
// 2025-01-06T09:00:00Z, then one session an hour.
constexpr std::int64_t kFirstStartS = 1736154000;

}  // namespace

// The child prints one time per entry, in this order, and run_child refuses output with another
// number of times. The five equal calls are separate entries so that a cost borne by the first
// alone shows in its own row. The searched words stand in the generated text only from 1 235 files
// on, so of the default sizes only 300 000 prompts (3 000 files) contains them.
const std::vector<std::pair<std::string, std::string>>& page_calls() {
    static const std::vector<std::pair<std::string, std::string>> calls = {
        {"list_prompts page 1, call 1", R"({"query":{"page":1}})"},
        {"list_prompts page 1, call 2", R"({"query":{"page":1}})"},
        {"list_prompts page 1, call 3", R"({"query":{"page":1}})"},
        {"list_prompts page 1, call 4", R"({"query":{"page":1}})"},
        {"list_prompts page 1, call 5", R"({"query":{"page":1}})"},
        {"list_prompts, one project", R"({"query":{"project":"/home/dev/scale/project-7"}})"},
        {"list_prompts, status pending", R"({"query":{"status":"pending"}})"},
        {"list_prompts, search", R"({"query":{"search":"file 1234, turn 56"}})"},
    };
    return calls;
}

namespace {

// Exits at once without unwinding, so the folders under the work path stay on disk after a
// failure.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "scale rows: %s\n", what.c_str());
    std::exit(1);
}

// File 27 lies in project-7, since 27 % 20 = 7.
std::string project_folder(int file) { return "/home/dev/scale/project-" + std::to_string(file % kProjects); }


// The text depends on nothing but the two numbers, so a rebuilt folder holds the same prompts.
// Except for the big one, each ends in its own file and turn, which keeps the texts distinct.
std::string prompt_text(int file, int turn) {
    if (file == 0 && turn == kPromptsPerFile / 2) {
        std::string big;
        while (big.size() < (1u << 20)) big += "a long pasted build log line, line " + std::to_string(big.size()) + "\n";
        // The loop adds whole lines and so runs past the limit; the cut makes it exactly 1 048 576
        // bytes. The text is plain ASCII, so no character can be split.
        return big.substr(0, 1u << 20);
    }
    static const char* const asks[] = {
        "Refactor the session parser so that it streams long lines",
        "为什么这个测试在 CI 上偶尔失败？请看一下 retry 逻辑",
        "Add a --dry-run flag to the deploy script",
        "The list page is slow with many rows; profile the query",
        "Write tests for the cursor resume logic",
    };
    // File 3, turn 4 picks asks[7 % 5], the dry-run request, and ends in "(file 3, turn 4)".
    return std::string(asks[(file + turn) % 5]) + " (file " + std::to_string(file) + ", turn " + std::to_string(turn) + ")";
}

}  // namespace

// Works in UTC. The milliseconds are a fixed ".000", since the input has whole seconds only.
std::string stamp(std::int64_t epoch_s, bool millis) {
    const std::time_t t = epoch_s;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(text) + (millis ? ".000Z" : "");
}

// Made by the same function as the sessions' cwd, so the projects handed to the child match the
// generated folders exactly.
std::vector<std::string> project_folders() {
    std::vector<std::string> out;
    for (int p = 0; p < kProjects; ++p) out.push_back(project_folder(p));
    return out;
}

void build_folder(const fs::path& root, int prompts) {
    test::CodexHome home(root);
    // Only whole files are written: 250 prompts become 2 files with 200 prompts, and 40 become 1
    // file with 100.
    const int files = std::max(1, prompts / kPromptsPerFile);
    for (int f = 0; f < files; ++f) {
        const std::int64_t start = kFirstStartS + 3600LL * f;
        test::SessionFile file = home.session(stamp(start, false));
        test::SessionMeta meta;
        meta.cwd = project_folder(f);
        file.header(meta);
        file.turn_context(project_folder(f), stamp(start + 1, true));
        for (int t = 0; t < kPromptsPerFile; ++t) {
            // The last turn comes 2 + 30 * 99 = 2 972 s after the start, before the next file's
            // session begins at 3 600 s, so sessions do not overlap in time.
            const std::string at = stamp(start + 2 + 30LL * t, true);
            const std::string text = prompt_text(f, t);
            file.user_response({text}, at).user_event(text, at).assistant_response("Done: turn " + std::to_string(t), at);
        }
    }
}

namespace {

// The first three fields stand in the order of the child's output line; call_ms[k] belongs to
// page_calls()[k].
struct ChildFigures {
    double scan_ms = 0;
    unsigned long long added = 0;
    long scan_peak_kb = 0;
    std::vector<double> call_ms;
};

// The work folder is emptied first, so that the scan never meets an archive left by an earlier
// child, and removed again at the end. The Codex folder is shared by all rounds and stays.
ChildFigures run_child(const std::string& program, const fs::path& work, const fs::path& codex) {
    fs::remove_all(work);
    fs::create_directories(work);
    std::vector<std::string> args = {program, kScaleChildFlag, work.string(), codex.string()};
    for (const auto& p : project_folders()) args.push_back(p);
    const Spawned s = spawn(args, false);
    ChildFigures c;
    std::istringstream in(s.out);
    if (!(in >> c.scan_ms >> c.added >> c.scan_peak_kb)) die("unexpected child output: " + s.out);
    // Reading stops at the first thing that is not a number, so cut or garbled output gives too
    // few times and fails the count check below.
    for (double ms = 0; in >> ms;) c.call_ms.push_back(ms);
    if (c.call_ms.size() != page_calls().size()) die("unexpected child output: " + s.out);
    fs::remove_all(work);
    return c;
}

// The median of each figure over the rounds, and the highest peak.
ChildFigures middle(const std::vector<ChildFigures>& rounds) {
    // Needs at least one round. The last one supplies `added` and the number of calls; the medians
    // are then taken figure by figure, so the result need not equal any single round.
    ChildFigures m = rounds.back();
    auto each = [&](auto figure) {
        std::vector<double> v;
        for (const ChildFigures& c : rounds) v.push_back(figure(c));
        return median(std::move(v));
    };
    m.scan_ms = each([](const ChildFigures& c) { return c.scan_ms; });
    for (std::size_t i = 0; i < m.call_ms.size(); ++i) {
        m.call_ms[i] = each([&](const ChildFigures& c) { return c.call_ms[i]; });
    }
    for (const ChildFigures& c : rounds) m.scan_peak_kb = std::max(m.scan_peak_kb, c.scan_peak_kb);
    return m;
}

void row(const char* what, const std::string& before, const std::string& after) { paired_row(what, before, after, 36); }

// Times of 25, 5 and 30 ms give "2 (55 ms)"; with no slow call the result is just "0".
std::string slow_calls(const ChildFigures& c) {
    int slow = 0;
    double total = 0;
    for (double ms : c.call_ms) {
        if (ms >= kSlowMs) ++slow, total += ms;
    }
    return std::to_string(slow) + (slow > 0 ? fmt(" (%.0f ms)", total) : "");
}

}  // namespace

// `format` must take exactly one double. Text beyond 63 characters is cut.
std::string fmt(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void paired_row(const std::string& what, const std::string& before, const std::string& after, int width) {
    std::printf("  %-*s %16s %16s\n", width, what.c_str(), before.c_str(), after.c_str());
}

// XDG_CONFIG_HOME is set before the store or the dispatcher is touched, so that anything in this
// process that looks there finds the work folder and not the user's own configuration.
int scale_child_main(int argc, char** argv) {
    if (argc < 4) die("child: too few arguments");
    const fs::path work = argv[2];
    const fs::path database = work / "quillmarsh.sqlite";
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    Settings settings = default_settings();
    settings.codex_home = argv[3];
    for (int i = 4; i < argc; ++i) settings.projects.push_back({argv[i], argv[i], true, std::nullopt});
    // Taken once, so that the scan and the later calls work from the same instant.
    const Instant now = qm::now();
    ChildFigures c;
    {
        // The block ends this store's life before the dispatcher is given the same archive path.
        auto store = open_store(database);
        if (!store) die("open archive: " + store.error().chain());
        // Saved into the archive because the dispatcher receives only the path and the time, not
        // these settings. The clock starts after it, so opening and saving are not counted as scan
        // time.
        if (!save_settings_json(*store, settings).ok()) die("settings");
        const auto start = Clock::now();
        auto summary = scan_sessions(*store, settings, now);
        c.scan_ms = ms_since(start);
        if (!summary) die("scan: " + summary.error().chain());
        c.added = summary->added;
    }
    // Read before any page call: ru_maxrss is the highest value of the whole process so far, and
    // later calls could raise it. Linux gives it in KiB.
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    DispatcherCalls calls(database, now.ms());
    // run_child reads this line by position: scan time, prompts added, peak, then one time per
    // page call.
    std::printf("%f %llu %ld", c.scan_ms, c.added, usage.ru_maxrss);
    for (const auto& [name, args] : page_calls()) {
        const auto start = Clock::now();
        calls.call("list_prompts", args);
        std::printf(" %f", ms_since(start));
    }
    std::printf("\n");
    return 0;
}

void scale_rows(const std::string& work_text, const ScaleOptions& options) {
    const fs::path work = work_text;
    const bool paired = !options.baseline_program.empty();
    std::printf("\n== scale rows: a first scan of generated Codex folders (%d prompts a file, %d projects, one "
                "prompt of 1 MiB), then the page's first calls; %s%s\n",
                kPromptsPerFile, kProjects,
                options.rounds == 1
                    ? "one round each"
                    : (std::to_string(options.rounds) +
                       " rounds, each through every size, medians (the peak: the highest)").c_str(),
                paired ? ", the baseline build beside this one" : "");
    auto folder = [&](int prompts) { return work / ("scale-codex-" + std::to_string(prompts)); };
    for (int prompts : options.sizes) {
        // A folder of the same size may be left from a run that broke off; its files would
        // otherwise mix with the new ones.
        fs::remove_all(folder(prompts));
        const auto start = Clock::now();
        build_folder(folder(prompts), prompts);
        std::printf("%d prompts in %d files (built in %.1f s)\n", prompts, std::max(1, prompts / kPromptsPerFile),
                    ms_since(start) / 1000);
    }
    std::fflush(stdout);
    // A round goes through every size, so that the machine's drift over the run weighs on each
    // size alike and the ratios between sizes hold.
    const std::size_t sizes = options.sizes.size();
    // Indexed by size, then by round; `before` stays empty without a baseline program.
    std::vector<std::vector<ChildFigures>> before(sizes), after(sizes);
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t i = 0; i < sizes; ++i) {
            const fs::path codex = folder(options.sizes[i]);
            // Both builds use the same archive path in turn. run_child clears it before and after
            // each use, so neither finds the other's archive.
            if (paired) before[i].push_back(run_child(options.baseline_program, work / "scale-archive", codex));
            after[i].push_back(run_child("/proc/self/exe", work / "scale-archive", codex));
        }
    }
    for (std::size_t i = 0; i < sizes; ++i) {
        const int prompts = options.sizes[i];
        fs::remove_all(folder(prompts));
        const ChildFigures b = paired ? middle(before[i]) : ChildFigures{};
        const ChildFigures a = middle(after[i]);
        std::printf("\n%d prompts\n", prompts);
        row("", paired ? "baseline" : "", "this build");
        // `figure` is applied to b only when there is a baseline: otherwise b has no call times,
        // and call_ms[k] would read past the end.
        auto both = [&](const char* what, auto figure) {
            row(what, paired ? figure(b) : "", figure(a));
        };
        both("first scan", [](const ChildFigures& c) { return fmt("%.2f s", c.scan_ms / 1000); });
        // 2 500 ms over 100 000 prompts is 25.0 us each.
        both("per prompt", [&](const ChildFigures& c) { return fmt("%.1f us", 1000 * c.scan_ms / prompts); });
        both("prompts added", [](const ChildFigures& c) { return std::to_string(c.added); });
        both("peak memory of the scan", [](const ChildFigures& c) { return fmt("%.0f MB", c.scan_peak_kb / 1024.0); });
        for (std::size_t k = 0; k < page_calls().size(); ++k) {
            both(page_calls()[k].first.c_str(), [&](const ChildFigures& c) { return fmt("%.1f ms", c.call_ms[k]); });
        }
        both("calls of 20 ms or more", slow_calls);
    }
    if (sizes < 2) return;
    // Each round's ratio, then their median: a round's sizes ran close together.
    auto ratio = [&](const std::vector<std::vector<ChildFigures>>& rounds, std::size_t i) {
        std::vector<double> v;
        for (std::size_t k = 0; k < rounds[i].size(); ++k) {
            // 200 ms for 10 000 prompts and 3 000 ms for 100 000 are 20 and 30 us each, a ratio of
            // 1.50x. The first size is the reference and so shows 1.00x; a cost that grows in step
            // with the size stays near it.
            v.push_back((rounds[i][k].scan_ms / options.sizes[i]) / (rounds[0][k].scan_ms / options.sizes[0]));
        }
        return fmt("%.2fx", median(std::move(v)));
    };
    std::printf("\ncost per prompt against the %d-prompt scan (the median of the rounds' ratios):\n",
                options.sizes[0]);
    for (std::size_t i = 0; i < sizes; ++i) {
        row((std::to_string(options.sizes[i]) + " prompts").c_str(), paired ? ratio(before, i) : "", ratio(after, i));
    }
}

// On a value option i is left on the value, and the caller's own increment steps past it. An
// option whose value is missing gives false, so the caller treats it as unknown.
bool take_scale_argument(int argc, char** argv, int& i, bool& scale, ScaleOptions& options) {
    const std::string a = argv[i];
    if (a == "--scale") {
        scale = true;
        return true;
    }
    if (a == "--against" && i + 1 < argc) {
        options.baseline_program = argv[++i];
        return true;
    }
    if (a == "--sizes" && i + 1 < argc) {
        options.sizes.clear();
        std::istringstream in(argv[++i]);
        // The order matters, as the first size is the reference of the ratios. Text that is no
        // number counts as 0 and is raised to 1, which still builds one file.
        for (std::string n; std::getline(in, n, ',');) options.sizes.push_back(std::max(1, std::atoi(n.c_str())));
        return true;
    }
    return false;
}

}  // namespace qm::bench
