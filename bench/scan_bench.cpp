// The session scan on Codex folders of realistic shape, beside what the same files cost to read
// plainly, to filter with jq, to parse with simdjson and to walk. Each figure is measured in the
// same round as its baselines, the rounds are repeated, and medians are printed: of the times and
// of each round's own ratios. Every scan runs in a child process of its own, so that its peak
// memory is the scan's alone.
//
// Usage: scan_bench [--small | --set default|many] [--dir CODEX_FOLDER] [--rounds N] [--keep]
//        scan_bench --scale [--sizes N,N,...] [--rounds N] [--against OTHER_BUILDS_SCAN_BENCH]
//   default: builds two folders in the temporary folder and measures each: 401 files of ~1.5 GB
//   (one ~400 MB file) and 4 001 files of ~1.9 GB; --set picks one; --small: 61 files, ~100 MB.
//   --dir: measures an existing folder instead (it is only read: the append rescans are left out).
//   --rounds: paired rounds per figure (5).
//   --keep: leaves the built folders and the archives in place.
//   --scale: the scale rows alone (scale_rows.h): 10 000, 100 000 and 300 000 prompts, or --sizes;
//   --against runs another build's bench program beside this one on each folder.
//        scan_bench --bring-up [--sizes N] [--against PROGRAM]
//   the bring-up of an archive an older build wrote, of 100 000 prompts or N (archive_rows.h).
//        scan_bench --rescan [--against PROGRAM]
//   the first scan of one session of 19 000 prompts, then its rescan after a scope change.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "archive_rows.h"
#include "bench_timer.h"
#include "child_process.h"
#include "common/instant.h"
#include "scan_baselines.h"
#include "scale_rows.h"
#include "scan_fixture.h"
#include "scanner/scan_sessions.h"
#include "scanner_json/byte_reader.h"
#include "store/settings.h"
#include "store/store.h"

namespace {

using namespace qm;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double MB = 1024.0 * 1024.0;

using qm::bench::median;
using qm::bench::ms_since;

// Ends the process without unwinding, so in the parent the work folder stays behind for a look.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "scan_bench: %s\n", what.c_str());
    std::exit(1);
}

// rchar is the kernel's count of bytes this process got through read calls, page cache hits
// included, so it tells how much was asked for and not what came from the disk. Gives 0 when the
// entry cannot be read.
std::uint64_t proc_io_rchar() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// The first three fields are the averages over 1, 5 and 15 minutes. They are printed at the start
// and at the end, so that a run on a busy machine can be recognised.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- the child: one or more scans of the folder into an archive ------------------------------

// The time SQLite spends in the statements of a scan, as it measures it itself.
double sql_ms_total = 0;

// SQLite calls this as each statement finishes; for SQLITE_TRACE_PROFILE the last argument points
// to a 64-bit count of nanoseconds. A statement of 2 500 000 ns adds 2.5 ms to the total.
int sql_profile(unsigned, void*, void*, void* nanoseconds) {
    sql_ms_total += static_cast<double>(*static_cast<sqlite3_int64*>(nanoseconds)) / 1e6;
    return 0;
}

// Runs all its scans in one process on one open store, so with a fresh archive only the first is a
// first scan and the others are rescans. REPEAT must be at least 1, since the medians and the
// divisions below need a scan; the callers pass 1 or 3.
int child_main(int argc, char** argv) {
    // --child ARCHIVE CODEX REPEAT PROJECT...; --child-traced also times the statements.
    if (argc < 5) die("child: too few arguments");
    const bool traced = std::strcmp(argv[1], "--child-traced") == 0;
    const fs::path archive = argv[2];
    Settings settings = default_settings();
    settings.codex_home = argv[3];
    const int repeat = std::atoi(argv[4]);
    for (int i = 5; i < argc; ++i) settings.projects.push_back({argv[i], argv[i], true, std::nullopt});

    auto store = open_store(archive);
    if (!store) die("open archive: " + store.error().chain());
    // Set after opening, so the statements that open the archive are left out of the total.
    if (traced) sqlite3_trace_v2(store->db().raw(), SQLITE_TRACE_PROFILE, sql_profile, nullptr);
    // Both counters run for the whole process. Their values from before the first scan are
    // subtracted at the end, so that what opening the archive read is not charged to the scans.
    const std::uint64_t read_before = BufferedReader::fd_bytes_read();
    const std::uint64_t rchar_before = proc_io_rchar();
    std::vector<double> ms;
    ScanSummary last;
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        auto summary = scan_sessions(*store, settings, qm::now());
        ms.push_back(ms_since(start));
        if (!summary) die("scan: " + summary.error().chain());
        // Files, added, skipped and warnings are those of the last scan, whereas the time is a
        // median and the statement time and bytes are averages over all repeats.
        last = std::move(*summary);
    }
    // Sent to stderr, because stdout must hold nothing but the one line that run_scan parses.
    for (const auto& w : last.warnings) std::fprintf(stderr, "scan warning: %s\n", w.c_str());
    // run_scan reads these eight values by position, so a field added or moved here must be added
    // or moved there too.
    std::printf("%f %f %llu %llu %llu %zu %llu %llu\n", median(ms), sql_ms_total / repeat,
                static_cast<unsigned long long>(last.files), static_cast<unsigned long long>(last.added), static_cast<unsigned long long>(last.skipped),
                last.warnings.size(),
                static_cast<unsigned long long>((BufferedReader::fd_bytes_read() - read_before) / repeat),
                static_cast<unsigned long long>((proc_io_rchar() - rchar_before) / repeat));
    return 0;
}

// ---- the child: simdjson over the files, kept apart so that its memory is its own --------------

int json_child_main(int argc, char** argv) {
    // --json dom|ondemand FILE...
    if (argc < 3) die("json child: too few arguments");
    // Any word other than "dom" selects ondemand.
    const bool dom = std::strcmp(argv[2], "dom") == 0;
    std::vector<fs::path> files(argv + 3, argv + argc);
    // Timed inside the process, so starting it and passing the file names cost the figure nothing.
    const auto start = Clock::now();
    const bench::JsonFigures f = dom ? bench::simdjson_dom(files) : bench::simdjson_ondemand(files);
    std::printf("%f %llu %llu %llu\n", ms_since(start), static_cast<unsigned long long>(f.user_messages),
                static_cast<unsigned long long>(f.invalid_lines), static_cast<unsigned long long>(f.largest_buffer));
    return 0;
}

// ---- the parent ---------------------------------------------------------------------------------

struct ScanRun {
    // All fields but max_rss_kb come from the child's own line. `session_bytes` counts what the
    // scanner's reader took from its files, while `rchar` covers every read of the process,
    // SQLite's included.
    double ms = 0, sql_ms = 0;
    unsigned long long files = 0, added = 0, skipped = 0, warnings = 0, session_bytes = 0, rchar = 0;
    long max_rss_kb = 0;
};

// Whether this measures a first scan or a rescan depends on the archive alone: the caller removes
// it beforehand for a first scan and leaves it for a rescan.
ScanRun run_scan(const fs::path& archive, const fs::path& codex, const std::vector<std::string>& projects, int repeat,
                 bool traced = false) {
    std::vector<std::string> args = {"/proc/self/exe", traced ? "--child-traced" : "--child", archive.string(),
                                      codex.string(), std::to_string(repeat)};
    args.insert(args.end(), projects.begin(), projects.end());
    const bench::Spawned s = bench::spawn(args, false);
    ScanRun r;
    std::istringstream in(s.out);
    // Extraction fails on a missing or non-numeric field, so a child that died early ends the run
    // here and does not pass as zeros.
    if (!(in >> r.ms >> r.sql_ms >> r.files >> r.added >> r.skipped >> r.warnings >> r.session_bytes >> r.rchar)) {
        die("unexpected child output: " + s.out);
    }
    r.max_rss_kb = s.max_rss_kb;
    return r;
}

struct JsonRun {
    double ms = 0;
    unsigned long long user_messages = 0, invalid_lines = 0, largest_buffer = 0;
    long max_rss_kb = 0;
};

// Every file goes on the command line, so the argument list grows with the folder.
JsonRun run_json(const char* mode, const std::vector<fs::path>& files) {
    std::vector<std::string> args = {"/proc/self/exe", "--json", mode};
    for (const auto& f : files) args.push_back(f.string());
    const bench::Spawned s = bench::spawn(args, false);
    JsonRun r;
    std::istringstream in(s.out);
    if (!(in >> r.ms >> r.user_messages >> r.invalid_lines >> r.largest_buffer)) die("unexpected json child output: " + s.out);
    r.max_rss_kb = s.max_rss_kb;
    return r;
}

// SQLite keeps the write-ahead log and its shared memory beside the database. A log left behind
// could be taken for part of the new archive, so all three go. Removing a file that does not exist
// is no error.
void remove_archive(const fs::path& archive) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(archive.string() + suffix);
}

double time_ms(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return ms_since(start);
}

// Covers the two session folders and not the whole Codex folder, so other entries there do not
// make the baseline larger.
std::uint64_t lstat_walk_both(const fs::path& codex) {
    return bench::lstat_walk(codex / "sessions") + bench::lstat_walk(codex / "archived_sessions");
}

// Only prints: a missed target does not change the exit status.
void verdict(bool met, const std::string& text) { std::printf("  [%s] %s\n", met ? "met " : "MISS", text.c_str()); }

// The ratios point two ways. `vs_read` and `vs_jq` divide the baseline's time by the scan's, so
// higher is better; `vs_dom`, `vs_walk` and `vs_walk_append` divide the scan's time by the
// baseline's, so lower is better. `peak_kb` is the highest of the first scans and rescans in the
// paired rounds.
struct SetFigures {
    bool many_files = false;  // judged by what a scan costs per file
    double vs_read = 0, vs_jq = 0, vs_dom = 0, vs_walk = 0, vs_walk_append = 0;
    bool append_reads_only_new = true;
    bool appended = false;
    long peak_kb = 0;
};

// One Codex folder: the first scan against the read, jq and simdjson, then the rescans against the
// walk, each in paired rounds.
SetFigures measure_set(const std::string& name, const fs::path& codex, bench::Fixture& fixture, const fs::path& work,
                       int rounds) {
    std::uint64_t largest = 0;
    for (const auto& f : fixture.files) largest = std::max<std::uint64_t>(largest, fs::file_size(f));
    const bench::ReadFigures read = bench::read_all(fixture.files);  // also warms the page cache
    const double mb = static_cast<double>(read.bytes) / MB;
    std::printf("\n== %s: %zu session files, %.0f MB, %llu lines, largest file %.0f MB, %.0f %% of the bytes in lines "
                "over 64 KiB, %zu projects\n",
                name.c_str(), fixture.files.size(), mb, static_cast<unsigned long long>(read.lines),
                static_cast<double>(largest) / MB, 100 * bench::long_line_share(fixture.files, 64 * 1024),
                fixture.projects.size());

    std::vector<std::string> jq = {"jq", "-c", "select(.type==\"response_item\" and .payload.role==\"user\")"};
    for (const auto& f : fixture.files) jq.push_back(f.string());
    // The file count is part of the name, so two sets of different size keep separate archives
    // when the folders are kept.
    const fs::path archive = work / ("archive-" + std::to_string(fixture.files.size())) / "quillmarsh.sqlite";
    fs::create_directories(archive.parent_path());

    std::vector<double> read_ms, jq_ms, dom_ms, od_ms, scan_ms, vs_read, vs_jq, vs_dom, vs_od;
    bench::Spawned jq_run;
    JsonRun dom, od;
    ScanRun first;
    SetFigures out;
    // Decides which first-scan targets parent_main applies: from 1 000 files on, only a lower
    // share of the read is asked for.
    out.many_files = fixture.files.size() >= 1000;
    // Each round runs all the baselines and then the scan, and the ratios use that round's own
    // times. A slow spell of the machine then weighs on both sides of a ratio, which dividing two
    // separate medians would not ensure.
    for (int r = 0; r < rounds; ++r) {
        read_ms.push_back(time_ms([&] { bench::read_all(fixture.files); }));
        jq_run = bench::spawn(jq, true);
        // jq has no timer of its own here, so its time is the whole process seen from outside,
        // start included.
        jq_ms.push_back(jq_run.wall_ms);
        dom = run_json("dom", fixture.files);
        dom_ms.push_back(dom.ms);
        od = run_json("ondemand", fixture.files);
        od_ms.push_back(od.ms);
        // Without this every round after the first would find the archive filled and measure a
        // rescan.
        remove_archive(archive);
        first = run_scan(archive, codex, fixture.projects, 1);
        scan_ms.push_back(first.ms);
        out.peak_kb = std::max(out.peak_kb, first.max_rss_kb);
        // A read of 500 ms beside a scan of 1 000 ms gives 0.5, printed as 50.0 % of the read's
        // speed. The two simdjson ratios below are the other way up: 1 000 ms against 800 ms gives
        // 1.25 times its time.
        vs_read.push_back(read_ms.back() / first.ms);
        vs_jq.push_back(jq_ms.back() / first.ms);
        vs_dom.push_back(first.ms / dom_ms.back());
        vs_od.push_back(first.ms / od_ms.back());
    }
    auto line = [&](const char* what, const std::vector<double>& ms, const std::string& note) {
        // `mb` over milliseconds, times 1 000, is MB per second: 1 500 MB in 750 ms is 2 000 MB/s.
        std::printf("  %-44s %10.1f ms %8.0f MB/s  %s\n", what, median(ms), mb / median(ms) * 1000, note.c_str());
    };
    char note[256];
    std::printf("first scan, %d paired rounds, medians:\n", rounds);
    line("baseline: read every byte, count lines", read_ms, "");
    // The counts and peaks in these notes are those of the last round, while the times beside them
    // are medians over all rounds.
    std::snprintf(note, sizeof note, "(%llu user messages, peak %.0f MB)",
                  static_cast<unsigned long long>(jq_run.out_lines), static_cast<double>(jq_run.max_rss_kb) / 1024);
    line("jq: select the user messages", jq_ms, note);
    std::snprintf(note, sizeof note, "(%llu user messages, %llu lines refused, lines held in up to %.0f MB, peak %.0f MB)",
                  dom.user_messages, dom.invalid_lines, static_cast<double>(dom.largest_buffer) / MB,
                  static_cast<double>(dom.max_rss_kb) / 1024);
    line("simdjson DOM, validating every line", dom_ms, note);
    std::snprintf(note, sizeof note, "(%llu user messages, peak %.0f MB)", od.user_messages,
                  static_cast<double>(od.max_rss_kb) / 1024);
    line("simdjson ondemand", od_ms, note);
    std::snprintf(note, sizeof note, "(%llu files, %llu added, %llu skipped, %llu warnings, peak %.0f MB)", first.files,
                  first.added, first.skipped, first.warnings, static_cast<double>(first.max_rss_kb) / 1024);
    line("first scan into a fresh archive", scan_ms, note);
    std::printf("  %-44s %.0f MB read from session files, %.0f MB read in all\n", "", first.session_bytes / MB,
                first.rchar / MB);
    out.vs_read = median(vs_read);
    out.vs_jq = median(vs_jq);
    out.vs_dom = median(vs_dom);
    std::fflush(stdout);
    std::printf("  the scan: %.1f %% of the read, %.2fx jq's speed, %.2fx simdjson DOM's time, %.2fx ondemand's time\n",
                100 * out.vs_read, out.vs_jq, out.vs_dom, median(vs_od));
    // Where the rest goes: one more first scan, its statements timed by SQLite.
    remove_archive(archive);
    // Kept out of the rounds, as the callback on every statement adds its own cost; neither its
    // time nor its peak enters the ratios or `out`. The archive it writes is the one the rescans
    // below start from.
    const ScanRun traced = run_scan(archive, codex, fixture.projects, 1, true);
    std::printf("  one more first scan, its statements timed: %.1f ms, of which %.1f ms (%.0f %%) in SQLite statements\n",
                traced.ms, traced.sql_ms, 100 * traced.sql_ms / traced.ms);

    // Rescans of the archive the last first scan left.
    auto walk = [&] {
        // One walk is short enough for noise to matter, so the middle of five stands for it.
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            ms.push_back(time_ms([&] { lstat_walk_both(codex); }));
        }
        return median(ms);
    };
    std::vector<double> walk_ms, still_ms, vs_walk;
    ScanRun still;
    for (int r = 0; r < rounds; ++r) {
        walk_ms.push_back(walk());
        // The archive stays, so all three scans in the child are rescans with nothing new, and the
        // child reports their median. It is paired with the walk measured just before.
        still = run_scan(archive, codex, fixture.projects, 3);
        still_ms.push_back(still.ms);
        vs_walk.push_back(still.ms / walk_ms.back());
        out.peak_kb = std::max(out.peak_kb, still.max_rss_kb);
    }
    out.vs_walk = median(vs_walk);
    std::printf("rescans, %d paired rounds (each the median of 3 in one process), medians:\n", rounds);
    std::printf("  %-44s %10.3f ms  (%llu entries)\n", "baseline: walk and lstat the tree", median(walk_ms),
                static_cast<unsigned long long>(lstat_walk_both(codex)));
    std::printf("  %-44s %10.3f ms  (%llu added, %.2f MB read from session files)  %.1fx the walk\n",
                "rescan, nothing changed", median(still_ms), still.added, still.session_bytes / MB, out.vs_walk);

    // Without sessions to append to, `appended` stays false and parent_main leaves out both append
    // verdicts.
    if (!fixture.sessions.empty()) {
        // A different 1 % of the files each round, spread over the folder.
        const std::size_t per_round = std::max<std::size_t>(fixture.sessions.size() / 100, 1);
        // With 400 sessions, per_round is 4 and the stride 100: round 0 takes sessions 0, 100, 200
        // and 300, round 1 takes 1, 101, 201 and 301. Under 100 sessions, one file is taken each
        // round.
        const std::size_t stride = std::max<std::size_t>(fixture.sessions.size() / per_round, 1);
        std::vector<double> append_ms, append_walk_ms, vs_append;
        ScanRun appended;
        std::uint64_t appended_bytes = 0, header_bytes = 0;
        for (int r = 0; r < rounds; ++r) {
            appended_bytes = 0;
            for (std::size_t n = 0; n < per_round; ++n) {
                const std::size_t i = (n * stride + static_cast<std::size_t>(r)) % fixture.sessions.size();
                // Round 2, n 3 passes 2003. The number differs for every append as long as a round
                // has at most 1 000 files.
                appended_bytes += bench::append_turn(fixture.sessions[i], r * 1000 + static_cast<int>(n));
            }
            // Only files changed lately are opened: the others are known unchanged from what was kept,
            // and a file changed within the settling margin is not yet trusted to be.
            header_bytes = 0;
            // Counts the files of the earlier rounds as well, since those were changed only
            // moments ago: with 4 files a round, round 2 allows for 12 headers.
            for (int q = 0; q <= r; ++q) {
                for (std::size_t n = 0; n < per_round; ++n) {
                    const std::size_t i = (n * stride + static_cast<std::size_t>(q)) % fixture.sessions.size();
                    header_bytes += bench::header_read_bytes(fixture.sessions[i].path());
                }
            }
            append_walk_ms.push_back(walk());
            // A single scan, because a second one in the same child would find nothing new and
            // pull the median towards a plain rescan.
            appended = run_scan(archive, codex, fixture.projects, 1);
            append_ms.push_back(appended.ms);
            vs_append.push_back(appended.ms / append_walk_ms.back());
            out.peak_kb = std::max(out.peak_kb, appended.max_rss_kb);
            // An upper bound that must hold in every round: one round that reads more than the new
            // bytes and the headers makes it false for the whole set, while reading less still
            // passes.
            out.append_reads_only_new = out.append_reads_only_new && appended.session_bytes <= appended_bytes + header_bytes;
        }
        out.appended = true;
        out.vs_walk_append = median(vs_append);
        std::printf("  %-44s %10.3f ms  (%llu added)  %.1fx the walk of %.3f ms\n",
                    ("rescan after appending to " + std::to_string(per_round) + " files (1 %)").c_str(), median(append_ms),
                    appended.added, out.vs_walk_append, median(append_walk_ms));
        // The difference is taken in signed numbers, since it is negative when the scan read less
        // than the sum of the headers.
        std::printf("  last round: appended %llu bytes; read %llu bytes of session files = headers of the files changed "
                    "lately %llu + %lld more\n",
                    static_cast<unsigned long long>(appended_bytes), appended.session_bytes,
                    static_cast<unsigned long long>(header_bytes),
                    static_cast<long long>(appended.session_bytes) - static_cast<long long>(header_bytes));
    }
    std::printf("  %-44s %10.1f MB\n", "peak resident memory of a scan process", static_cast<double>(out.peak_kb) / 1024);
    std::fflush(stdout);
    return out;
}

// Runs one of three things: the bring-up and rescan rows, the scale rows, or the measured sets
// with their targets. The first two return early, and of these the bring-up and rescan flags win
// over --scale.
int parent_main(int argc, char** argv) {
    std::vector<std::pair<std::string, bench::FixtureShape>> sets = {{"401 files", bench::default_shape()},
                                                                      {"4 001 files", bench::many_files_shape()}};
    fs::path given;
    bool keep = false;
    int rounds = 5;
    bool scale = false, bring_up = false, rescan = false;
    bench::ScaleOptions scale_options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Tried first, since it moves i past a value by itself; what it does not take goes on to
        // the options below.
        if (bench::take_scale_argument(argc, argv, i, scale, scale_options)) continue;
        // An option with a missing or unknown value matches no branch and ends in the usage text.
        // --rounds sets the count for the sets and the scale rows alike, and is raised to at least
        // 1 because the medians need a round.
        if (a == "--bring-up") bring_up = true;
        else if (a == "--rescan") rescan = true;
        else if (a == "--small") sets = {{"61 files", bench::small_shape()}};
        else if (a == "--set" && i + 1 < argc && std::strcmp(argv[i + 1], "default") == 0) sets.resize(1), ++i;
        else if (a == "--set" && i + 1 < argc && std::strcmp(argv[i + 1], "many") == 0) sets.erase(sets.begin()), ++i;
        else if (a == "--dir" && i + 1 < argc) given = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = scale_options.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep") keep = true;
        else die("usage: scan_bench [--small | --set default|many] [--dir CODEX_FOLDER] [--rounds N] [--keep] | "
                 "--scale [--sizes N,N,...] [--rounds N] [--against PROGRAM] | --bring-up [--sizes N] [--against PROGRAM] | "
                 "--rescan [--against PROGRAM]");
    }
    // The process id keeps two benches running at once out of each other's folders.
    const fs::path work = fs::temp_directory_path() / ("quillmarsh-scan-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::printf("machine: %ld cores, load average %s at the start\n", ::sysconf(_SC_NPROCESSORS_ONLN),
                load_average().c_str());
    if (bring_up || rescan) {
        // --sizes counts here only when it names exactly one size. The three defaults, or a longer
        // list, give 100 000 prompts.
        const int prompts = scale_options.sizes.size() == 1 ? scale_options.sizes.front() : 100'000;
        if (bring_up) bench::bring_up_rows(work.string(), prompts, scale_options.baseline_program);
        if (rescan) bench::rescan_rows(work.string(), 19'000, scale_options.baseline_program);
        fs::remove_all(work);
        return 0;
    }
    if (scale) {
        bench::scale_rows(work.string(), scale_options);
        fs::remove_all(work);
        return 0;
    }

    std::vector<std::pair<std::string, SetFigures>> results;
    if (!given.empty()) {
        // The given folder is described and not built, and it is measured in place; only the
        // archive goes under the work folder.
        bench::Fixture fixture = bench::describe_folder(given);
        results.emplace_back(given.string(), measure_set(given.string(), given, fixture, work, rounds));
    }
    // Not entered when a folder was given, so --dir replaces the built sets.
    for (std::size_t i = 0; given.empty() && i < sets.size(); ++i) {
        const fs::path codex = work / ("codex-" + std::to_string(i));
        std::printf("\nbuilding the Codex folder \"%s\" in %s ...\n", sets[i].first.c_str(), codex.c_str());
        std::fflush(stdout);
        const auto start = Clock::now();
        bench::Fixture fixture = bench::build_fixture(codex, sets[i].second);
        std::printf("  built in %.1f s\n", ms_since(start) / 1000);
        results.emplace_back(sets[i].first, measure_set(sets[i].first, codex, fixture, work, rounds));
        // The built files go before the next set is built: the page cache holds one set at a time.
        if (!keep) fs::remove_all(codex);
    }
    std::printf("\nmachine load average %s at the end\n", load_average().c_str());

    std::printf("\ntargets:\n");
    // Judged from the unrounded ratios, so a printed 35.0 % can still be a miss when the value
    // lies just below 0.35.
    for (const auto& [name, f] : results) {
        char text[160];
        if (!f.many_files) {
            std::snprintf(text, sizeof text, "%s: first scan at least 35 %% of the read (%.1f %%)", name.c_str(), 100 * f.vs_read);
            verdict(f.vs_read >= 0.35, text);
            std::snprintf(text, sizeof text, "%s: first scan at least 14x faster than jq (%.2fx)", name.c_str(), f.vs_jq);
            verdict(f.vs_jq >= 14, text);
            std::snprintf(text, sizeof text, "%s: first scan no slower than simdjson DOM (%.2fx its time)", name.c_str(),
                          f.vs_dom);
            verdict(f.vs_dom <= 1, text);
        } else {
            std::snprintf(text, sizeof text, "%s: first scan at least 20 %% of the read (%.1f %%)", name.c_str(), 100 * f.vs_read);
            verdict(f.vs_read >= 0.2, text);
        }
        std::snprintf(text, sizeof text, "%s: no-change rescan within 3x the walk (%.1fx)", name.c_str(), f.vs_walk);
        verdict(f.vs_walk <= 3, text);
        if (f.appended) {
            std::snprintf(text, sizeof text, "%s: rescan after appending to 1 %% of the files within 4x the walk (%.1fx)",
                          name.c_str(), f.vs_walk_append);
            verdict(f.vs_walk_append <= 4, text);
            verdict(f.append_reads_only_new, name + ": the append rescans read only the appended bytes beyond the headers");
        }
        std::snprintf(text, sizeof text, "%s: peak memory of a scan under 100 MB (%.0f MB)", name.c_str(),
                      static_cast<double>(f.peak_kb) / 1024);
        // The peak is in KiB, so the limit is 102 400; a peak of exactly that misses.
        verdict(f.peak_kb < 100 * 1024, text);
    }

    // Deletes only what this process put under its work folder; with --keep that includes the
    // archives.
    if (keep) std::printf("\nkept %s\n", work.c_str());
    else fs::remove_all(work);
    return 0;
}

}  // namespace

// The parent starts this same program again for its children, and the first argument tells which
// part to play. The child flags must be caught here, because parent_main knows none of them and
// would end with the usage text.
int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--child") == 0 || std::strcmp(argv[1], "--child-traced") == 0)) {
        return child_main(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "--json") == 0) return json_child_main(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], bench::kScaleChildFlag) == 0) return bench::scale_child_main(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], bench::kBringUpChildFlag) == 0) return bench::bring_up_child_main(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], bench::kRescanChildFlag) == 0) return bench::rescan_child_main(argc, argv);
    return parent_main(argc, argv);
}
