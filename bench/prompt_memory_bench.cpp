// Peak memory of scanning one huge user prompt, beside the prompt's own size. Each case scans a
// Codex folder holding one session with the prompt in a child process of its own, which reports
// how far its peak resident memory rose during the scan.
//
// Usage: prompt_memory_bench [--mb N] [--keep]   (default: 100 MB prompts)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/instant.h"
#include "scanner/scan_sessions.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/codex_fixture.h"

extern char** environ;

namespace {

using namespace qm;
namespace fs = std::filesystem;
using test::ojson;

constexpr double MB = 1024.0 * 1024.0;
// Used as the session's working directory by the parent and as the tracked project by the child;
// the two must be the same path for the prompt to belong to that project.
constexpr const char* project = "/srv/huge";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "prompt_memory_bench: %s\n", what.c_str());
    std::exit(1);
}

// The peak resident memory of this process image (VmHWM, KiB). Not getrusage's ru_maxrss: that
// one carries the spawning parent's peak over the exec.
long max_rss_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // The offset 6 skips the label; atol then passes over the blanks and stops at the unit, so
        // a line with 5120 kB returns 5120.
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    die("no VmHWM in /proc/self/status");
}

// --child ARCHIVE CODEX: one scan; prints the peak before it, the peak after it (KiB) and the
// prompts added and skipped.
int child_main(char** argv) {
    // Only the given Codex folder and the one project are set on top of the default settings, and
    // the archive is opened at the path in argv[2].
    Settings settings = default_settings();
    settings.codex_home = argv[3];
    settings.projects.push_back({project, "huge", true, std::nullopt});
    auto store = open_store(argv[2]);
    if (!store) die("open archive: " + store.error().chain());
    // Taken after the archive is open, so the cost of starting up and opening is in the baseline
    // and not in the rise.
    const long before = max_rss_kb();
    auto summary = scan_sessions(*store, settings, qm::now());
    if (!summary) die("scan: " + summary.error().chain());
    // The scan has finished by now, so the second reading is the peak including it. This line is
    // all the parent expects on standard output, four numbers in this order.
    std::printf("%ld %ld %llu %llu\n", before, max_rss_kb(), static_cast<unsigned long long>(summary->added),
                static_cast<unsigned long long>(summary->skipped));
    return 0;
}

// Runs this same program again as a child and returns what it printed. A fresh process per case is
// needed because the peak never falls within a process, so an earlier case would hide a later
// one's rise.
std::string run_child(const fs::path& archive, const fs::path& codex) {
    int fds[2];
    if (::pipe(fds) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The child gets four arguments in all, the count main checks for. The strings must stay alive
    // until the spawn, since argv only points into them.
    std::vector<std::string> args = {"/proc/self/exe", "--child", archive.string(), codex.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    // Reads to end of file before waiting, so the child can't block on a full pipe while the
    // parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("child failed");
    return out;
}

// Builds message content in which an image, with its opening and closing tags as separate text
// parts, comes before the prompt. The prompt itself is the last of the four parts.
ojson image_wrapped(const std::string& text) {
    return ojson::array({{{"type", "input_text"}, {"text", "<image name=[Image #1]>"}},
                         {{"type", "input_image"}, {"image_url", "data:image/png;base64,AAAA"}},
                         {{"type", "input_text"}, {"text", "</image>"}},
                         {{"type", "input_text"}, {"text", text}}});
}

// One way of writing the prompt into a session. write is a plain function pointer, so the lambdas
// in the table can't capture anything; crlf picks the line break of the generated text.
struct Case {
    const char* name;
    void (*write)(test::SessionFile&, const std::string& text);
    bool crlf;
};

const Case cases[] = {
    {"one event", [](test::SessionFile& f, const std::string& t) { f.user_event(t, "2025-03-01T09:00:00Z"); }, false},
    {"one response item",
     [](test::SessionFile& f, const std::string& t) { f.user_response({t}, "2025-03-01T09:00:00Z"); }, false},
    {"one event with CR LF line breaks",
     [](test::SessionFile& f, const std::string& t) { f.user_event(t, "2025-03-01T09:00:00Z"); }, true},
    // The event is compared with the stored copy read in place.
    {"image response item, then its event",
     [](test::SessionFile& f, const std::string& t) {
         // Both lines carry the same text a tenth of a second apart, the response item first, so
         // the scan meets the prompt a second time in another form.
         f.line({{"timestamp", "2025-03-01T09:00:00Z"},
                 {"type", "response_item"},
                 {"payload", {{"type", "message"}, {"role", "user"}, {"content", image_wrapped(t)}}}});
         f.user_event(t, "2025-03-01T09:00:00.100Z");
     },
     false},
};

// Repeats a line until the size is reached, then cuts to the exact byte count. For 1048576 bytes,
// 41944 lines of 25 bytes make 1048600, and the last 24 are cut off.
std::string prompt_of(std::size_t bytes, bool crlf) {
    const std::string piece = crlf ? "a line of the pasted log\r\n" : "a line of the pasted log\n";
    std::string text;
    // Room for one extra line covers the overshoot before the cut, so the text never has to be
    // reallocated while it grows.
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    text.resize(bytes);
    return text;
}

int parent_main(int argc, char** argv) {
    std::size_t mb = 100;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Needs a value after it; as the last argument, --mb falls through to the usage message.
        if (a == "--mb" && i + 1 < argc) mb = static_cast<std::size_t>(std::atol(argv[++i]));
        else if (a == "--keep") keep = true;
        else die("usage: prompt_memory_bench [--mb N] [--keep]");
    }
    // The process id keeps runs that overlap in separate folders.
    const fs::path work = fs::temp_directory_path() / ("quillmarsh-prompt-bench-" + std::to_string(::getpid()));
    const std::size_t bytes = mb * 1024 * 1024;
    std::printf("peak memory of a scan above the process's before it, for one %zu MB prompt\n\n", mb);
    std::printf("%-40s %12s %10s %8s\n", "case", "peak rise", "x prompt", "stored");
    bool all_met = true;
    int n = 0;
    for (const Case& c : cases) {
        const fs::path dir = work / std::to_string(n++);
        {
            // The block ends the lifetime of the fixture objects and the generated text before the
            // child starts to read the folder.
            test::CodexHome home(dir / "codex");
            test::SessionFile f = home.session("2025-03-01T08:00:00");
            test::SessionMeta meta;
            meta.cwd = project;
            f.header(meta);
            c.write(f, prompt_of(bytes, c.crlf));
        }
        const std::string out = run_child(dir / "quillmarsh.sqlite", dir / "codex");
        std::istringstream in(out);
        long before = 0, after = 0;
        unsigned long long added = 0, skipped = 0;
        // A missing or unreadable number ends the benchmark, since zeros would pass for a very
        // good result.
        if (!(in >> before >> after >> added >> skipped)) die("unexpected child output: " + out);
        // The readings are in KiB: a rise of 204800 becomes 200 MB, which for a 100 MB prompt is a
        // ratio of 2.00 and within the target.
        const double rise = static_cast<double>(after - before) * 1024 / MB;
        const double ratio = rise / static_cast<double>(mb);
        all_met = all_met && ratio <= 2.2;
        std::printf("%-40s %9.1f MB %9.2fx %5llu+%llu\n", c.name, rise, ratio, added, skipped);
        // Drops the large session file before the next case writes its own; the archives stay
        // until the end, for --keep.
        fs::remove_all(dir / "codex");
    }
    std::printf("\ntarget:\n  [%s] every case peaks at most about twice the prompt (2.2x)\n", all_met ? "met " : "MISS");
    if (keep) std::printf("\nkept %s\n", work.c_str());
    else fs::remove_all(work);
    // A missed target shows only in the printed line; the exit status is 0 either way.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The argument count is checked first, so argv[1] is read only when it exists, and child_main
    // can rely on argv[2] and argv[3].
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child_main(argv);
    return parent_main(argc, argv);
}
