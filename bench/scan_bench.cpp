// The session scan on a Codex folder of realistic shape, beside what the same files cost to read
// plainly, to filter with jq and to walk. Every scan runs in a child process of its own, so that
// its peak memory is the scan's alone.
//
// Usage: scan_bench [--small] [--dir CODEX_FOLDER] [--keep]
//   default: builds ~1.5 GB (one ~400 MB file) in the temporary folder; --small: ~100 MB.
//   --dir: measures an existing folder instead (it is only read: the append rescan is left out).
//   --keep: leaves the built folder and the archives in place.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/instant.h"
#include "scan_fixture.h"
#include "scanner/scan_sessions.h"
#include "scanner_json/byte_reader.h"
#include "store/settings.h"
#include "store/store.h"

extern char** environ;

namespace {

using namespace qm;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double MB = 1024.0 * 1024.0;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "scan_bench: %s\n", what.c_str());
    std::exit(1);
}

std::uint64_t proc_io_rchar() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- the child: one or more scans of the folder into an archive ------------------------------

int child_main(int argc, char** argv) {
    // --child ARCHIVE CODEX REPEAT PROJECT...
    if (argc < 5) die("child: too few arguments");
    const fs::path archive = argv[2];
    Settings settings = default_settings();
    settings.codex_home = argv[3];
    const int repeat = std::atoi(argv[4]);
    for (int i = 5; i < argc; ++i) settings.projects.push_back({argv[i], argv[i], true, std::nullopt});

    auto store = open_store(archive);
    if (!store) die("open archive: " + store.error().chain());
    const std::uint64_t read_before = BufferedReader::fd_bytes_read();
    const std::uint64_t rchar_before = proc_io_rchar();
    std::vector<double> ms;
    ScanSummary last;
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        auto summary = scan_sessions(*store, settings, qm::now());
        ms.push_back(ms_since(start));
        if (!summary) die("scan: " + summary.error().chain());
        last = std::move(*summary);
    }
    for (const auto& w : last.warnings) std::fprintf(stderr, "scan warning: %s\n", w.c_str());
    std::printf("%f %llu %llu %llu %zu %llu %llu\n", median(ms), static_cast<unsigned long long>(last.files),
                static_cast<unsigned long long>(last.added), static_cast<unsigned long long>(last.skipped),
                last.warnings.size(),
                static_cast<unsigned long long>((BufferedReader::fd_bytes_read() - read_before) / repeat),
                static_cast<unsigned long long>((proc_io_rchar() - rchar_before) / repeat));
    return 0;
}

// ---- the parent ---------------------------------------------------------------------------------

struct Spawned {
    std::string out;
    long max_rss_kb = 0;
    double wall_ms = 0;
    std::uint64_t out_lines = 0;
};

// Runs `args` (no shell) with its output read back here; `count_only` counts the output's lines
// instead of keeping it.
Spawned spawn(const std::vector<std::string>& args, bool count_only) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot run " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    Spawned r;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (count_only) r.out_lines += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
        else r.out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) die("wait4");
    r.wall_ms = ms_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " failed");
    r.max_rss_kb = usage.ru_maxrss;
    return r;
}

struct ScanRun {
    double ms = 0;
    unsigned long long files = 0, added = 0, skipped = 0, warnings = 0, session_bytes = 0, rchar = 0;
    long max_rss_kb = 0;
};

ScanRun run_scan(const fs::path& archive, const fs::path& codex, const std::vector<std::string>& projects, int repeat) {
    std::vector<std::string> args = {"/proc/self/exe", "--child", archive.string(), codex.string(),
                                      std::to_string(repeat)};
    args.insert(args.end(), projects.begin(), projects.end());
    const Spawned s = spawn(args, false);
    ScanRun r;
    std::istringstream in(s.out);
    if (!(in >> r.ms >> r.files >> r.added >> r.skipped >> r.warnings >> r.session_bytes >> r.rchar)) {
        die("unexpected child output: " + s.out);
    }
    r.max_rss_kb = s.max_rss_kb;
    return r;
}

// Reads every byte through a 64 KiB buffer and counts the line feeds.
std::uint64_t read_all(const std::vector<fs::path>& files, std::uint64_t& bytes) {
    std::vector<char> buffer(1 << 16);
    std::uint64_t lines = 0;
    bytes = 0;
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) die("open " + f.string());
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            bytes += static_cast<std::uint64_t>(n);
            lines += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
        }
        ::close(fd);
    }
    return lines;
}

// Lists and lstats every entry below `dir`, as the scan's walk does, and nothing more.
std::uint64_t lstat_walk(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::uint64_t count = 0;
    for (const auto& name : names) {
        const fs::path child = dir / name;
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        ++count;
        if (S_ISDIR(st.st_mode)) count += lstat_walk(child);
    }
    return count;
}

// What reading a header costs in bytes: whole 8 KiB buffers up to its line feed, within the file.
std::uint64_t header_read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    const std::uint64_t length = line.size() + 1;
    const std::uint64_t buffers = (length + 8191) / 8192;
    return std::min<std::uint64_t>(buffers * 8192, fs::file_size(file));
}

void verdict(bool met, const char* text) { std::printf("  [%s] %s\n", met ? "met " : "MISS", text); }

int parent_main(int argc, char** argv) {
    bench::FixtureShape shape = bench::default_shape();
    fs::path given;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--small") shape = bench::small_shape();
        else if (a == "--dir" && i + 1 < argc) given = argv[++i];
        else if (a == "--keep") keep = true;
        else die("usage: scan_bench [--small] [--dir CODEX_FOLDER] [--keep]");
    }
    const fs::path work = fs::temp_directory_path() / ("quillmarsh-scan-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string load_start = load_average();

    bench::Fixture fixture;
    fs::path codex;
    if (given.empty()) {
        codex = work / "codex";
        std::printf("building the Codex folder in %s ...\n", codex.c_str());
        const auto start = Clock::now();
        fixture = bench::build_fixture(codex, shape);
        std::printf("  built in %.1f s\n", ms_since(start) / 1000);
    } else {
        codex = given;
        fixture = bench::describe_folder(codex);
    }
    std::uint64_t largest = 0;
    for (const auto& f : fixture.files) largest = std::max<std::uint64_t>(largest, fs::file_size(f));

    std::uint64_t bytes = 0;
    read_all(fixture.files, bytes);  // warms the page cache: every figure below reads from memory
    std::vector<double> read_ms;
    std::uint64_t lines = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        lines = read_all(fixture.files, bytes);
        read_ms.push_back(ms_since(start));
    }
    const double read_t = median(read_ms);
    const double mb = static_cast<double>(bytes) / MB;
    std::printf("\nCodex folder: %zu session files, %.0f MB, %llu lines, largest file %.0f MB, %zu projects\n",
                fixture.files.size(), mb, static_cast<unsigned long long>(lines), static_cast<double>(largest) / MB,
                fixture.projects.size());
    std::printf("machine: %ld cores, load average %s at the start\n\n", ::sysconf(_SC_NPROCESSORS_ONLN),
                load_start.c_str());

    std::printf("%-46s %10.1f ms  %8.0f MB/s\n", "baseline: read every byte, count lines", read_t, mb / read_t * 1000);

    std::vector<std::string> jq = {"jq", "-c", "select(.type==\"response_item\" and .payload.role==\"user\")"};
    for (const auto& f : fixture.files) jq.push_back(f.string());
    const Spawned jq_run = spawn(jq, true);
    std::printf("%-46s %10.1f ms  %8.0f MB/s  (%llu user messages, peak %.0f MB)\n", "jq: select the user messages",
                jq_run.wall_ms, mb / jq_run.wall_ms * 1000, static_cast<unsigned long long>(jq_run.out_lines),
                static_cast<double>(jq_run.max_rss_kb) / 1024);

    const fs::path archive = work / "archive" / "quillmarsh.sqlite";
    fs::create_directories(archive.parent_path());
    const ScanRun first = run_scan(archive, codex, fixture.projects, 1);
    std::printf("%-46s %10.1f ms  %8.0f MB/s  (%llu files, %llu added, %llu skipped, %llu warnings)\n",
                "first scan into a fresh archive", first.ms, mb / first.ms * 1000, first.files, first.added,
                first.skipped, first.warnings);
    std::printf("%-46s %10.0f MB read from session files, %.0f MB read in all\n", "", first.session_bytes / MB,
                first.rchar / MB);

    std::vector<double> walk_ms;
    std::uint64_t entries = 0;
    for (int i = 0; i < 9; ++i) {
        const auto start = Clock::now();
        entries = lstat_walk(codex / "sessions") + lstat_walk(codex / "archived_sessions");
        walk_ms.push_back(ms_since(start));
    }
    const double walk_t = median(walk_ms);
    std::printf("\n%-46s %10.3f ms  (%llu entries)\n", "baseline: walk and lstat the tree", walk_t,
                static_cast<unsigned long long>(entries));
    const ScanRun still = run_scan(archive, codex, fixture.projects, 9);
    std::printf("%-46s %10.3f ms  (%llu added, %.2f MB read from session files)\n", "rescan, nothing changed (median)",
                still.ms, still.added, still.session_bytes / MB);

    ScanRun appended;
    std::uint64_t appended_bytes = 0, header_bytes = 0;
    const bool can_append = given.empty();
    if (can_append) {
        const std::size_t step = std::max<std::size_t>(fixture.sessions.size() / 5, 1);
        for (std::size_t i = 0, n = 0; i < fixture.sessions.size() && n < 5; i += step, ++n) {
            appended_bytes += bench::append_turn(fixture.sessions[i], static_cast<int>(n));
        }
        for (const auto& f : fixture.files) header_bytes += header_read_bytes(f);
        appended = run_scan(archive, codex, fixture.projects, 1);
        std::printf("%-46s %10.3f ms  (%llu added)\n", "rescan after appending to 5 files", appended.ms,
                    appended.added);
        std::printf("  appended %llu bytes; read %llu bytes of session files = headers %llu + %llu more\n",
                    static_cast<unsigned long long>(appended_bytes), appended.session_bytes,
                    static_cast<unsigned long long>(header_bytes),
                    appended.session_bytes - static_cast<unsigned long long>(header_bytes));
    }

    const long peak_kb = std::max({first.max_rss_kb, still.max_rss_kb, appended.max_rss_kb});
    std::printf("\n%-46s %10.1f MB (first scan %.1f MB)\n", "peak resident memory of a scan process",
                static_cast<double>(peak_kb) / 1024, static_cast<double>(first.max_rss_kb) / 1024);
    std::printf("machine load average %s at the end\n", load_average().c_str());

    const double vs_read = read_t / first.ms;
    const double vs_jq = jq_run.wall_ms / first.ms;
    const double vs_walk = still.ms / walk_t;
    std::printf("\nratios:\n");
    std::printf("  scan throughput / read throughput   %8.3f\n", vs_read);
    std::printf("  scan speed / jq speed                %8.2f x\n", vs_jq);
    std::printf("  no-change rescan / walk              %8.2f x\n", vs_walk);
    std::printf("\ntargets:\n");
    verdict(vs_jq >= 10, "first scan at least 10x faster than jq");
    verdict(vs_read >= 0.2, "first scan at least 20% of the read throughput");
    verdict(vs_walk <= 3, "no-change rescan within 3x the walk");
    if (can_append) {
        verdict(appended.session_bytes == appended_bytes + header_bytes,
                "append rescan reads only the appended bytes (beyond the headers)");
    }
    verdict(peak_kb < 100 * 1024, "peak memory under 100 MB");

    if (keep) std::printf("\nkept %s\n", work.c_str());
    else fs::remove_all(work);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child_main(argc, argv);
    return parent_main(argc, argv);
}
