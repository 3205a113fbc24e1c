/*
 * Builds the folder of synthetic session files that the scan benchmark reads, grows a file by one
 * turn, or lists a folder that already exists. build_fixture turns a shape into per-file byte
 * budgets, and write_session spends each budget through a Writer, which puts randomly chosen
 * filler lines between the prompts. One generator with a fixed seed is passed by reference through
 * all of this, so each draw depends on the draws before it: adding, removing or reordering one
 * changes all later content. describe_folder draws nothing and fills only the paths and projects.
 */
#include "scan_fixture.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <random>
#include <set>

namespace qm::bench {
namespace {

using test::ojson;

constexpr std::uint64_t MiB = 1024 * 1024;

// 2025-01-06T09:00:00Z: the first session starts here, the others follow.
constexpr std::int64_t first_start_s = 1736154000;

// UTC, to the second and without a zone suffix: first_start_s gives "2025-01-06T09:00:00".
// Sessions are named with this form, while the lines inside them carry the longer one from
// line_time.
std::string stamp(std::int64_t epoch_s) {
    const std::time_t t = epoch_s;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

std::string line_time(std::int64_t epoch_s) { return stamp(epoch_s) + ".000Z"; }

const std::vector<std::string>& project_folders() {
    static const std::vector<std::string> folders = {
        "/home/dev/src/quill-api", "/home/dev/src/quill-web", "/home/dev/src/engine",
        "/home/dev/tools/deploy", "/home/dev/notes/研究"};
    return folders;
}

// The file and turn numbers in the suffix make each prompt of a fixture distinct, although only
// five texts rotate. File 3, turn 4 takes asks[7 % 5], the deploy script one.
std::string prompt_text(int file, int turn) {
    static const char* const asks[] = {
        "Refactor the session parser so that it streams long lines instead of buffering them",
        "为什么这个测试在 CI 上偶尔失败？请看一下 retry 逻辑并修复",
        "Add a --dry-run flag to the deploy script and document it in the README",
        "The list page is slow with 100k rows; profile the query and add the missing index",
        "Write tests for the cursor resume logic, including a truncated last line",
    };
    return std::string(asks[(file + turn) % 5]) + " (file " + std::to_string(file) + ", turn " +
           std::to_string(turn) + ")";
}

// Shell output as Codex logs it: source lines full of quotes and line breaks, so escapes abound.
std::string tool_text(std::size_t bytes) {
    static const std::string piece =
        "src/parser.cpp:42:    if (token == \"}\") { return close(\"object\"); }\n"
        "  \t// ✓ 通过 — all 128 checks passed\n";
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    // The cut can fall inside a multi-byte character, which would leave invalid UTF-8 for the JSON
    // writer. The loop drops trailing continuation bytes and the next step drops the lead byte
    // they belonged to: a check mark cut to E2 9C loses 9C, then E2. A whole character at the very
    // end goes the same way, so the result may be up to three bytes shorter than asked.
    text.resize(bytes);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    return text;
}

// Holds one session file and borrows the fixture's generator, which must outlive it.
class Writer {
public:
    Writer(test::SessionFile file, std::mt19937_64& rng) : file_(std::move(file)), rng_(rng) {}

    // Log-uniform in [lo, hi].
    std::size_t spread(double lo, double hi) {
        // Drawing the logarithm evenly gives each size ratio the same chance, so small sizes
        // dominate but large ones still occur: for 200 to 3000 half the draws fall below about
        // 775, the square root of the product. Needs 0 < lo <= hi.
        std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
        return static_cast<std::size_t>(std::exp(u(rng_)));
    }

    // One non-prompt line of about `bytes` bytes (or a small one when `bytes` is 0).
    void filler(std::size_t big_max, std::int64_t at) {
        // Out of 20 draws on average 7 are small events, 3 assistant answers, 3 tool outputs full
        // of escapes, 4 reasoning lines and 3 large outputs. big_max caps only the last two kinds,
        // and it must be at least 16 KiB, the lower bound of the last one.
        const int kind = static_cast<int>(rng_() % 20);
        const std::string ts = line_time(at);
        if (kind < 7) {
            file_.padded_line(spread(200, 3000));  // token counts and other small events
        } else if (kind < 10) {
            file_.assistant_response(tool_text(spread(100, 4000)), ts);
        } else if (kind < 13) {
            // Braced lists are evaluated left to right, so the call id is drawn before the output
            // size on every compiler. Plain function arguments would not promise that order.
            const ojson payload = {{"type", "function_call_output"},
                                   {"call_id", "call_" + std::to_string(rng_() % 100000)},
                                   {"output", tool_text(spread(500, 256 * 1024))}};
            file_.line({{"timestamp", ts}, {"type", "response_item"}, {"payload", payload}});
        } else if (kind < 17) {
            file_.reasoning(spread(1024, static_cast<double>(big_max)), ts);
        } else {
            file_.function_call_output(spread(16 * 1024, static_cast<double>(big_max)), ts);
        }
    }

    test::SessionFile& file() { return file_; }

private:
    test::SessionFile file_;
    std::mt19937_64& rng_;
};

test::SessionFile write_session(test::CodexHome& home, int index, std::int64_t start, const std::string& project,
                                std::uint64_t target, int turns, std::size_t big_max, std::uint64_t huge_line,
                                bool archived, std::mt19937_64& rng) {
    // The name comes from the start time, so two sessions of one fixture need different starts.
    Writer w(home.session(stamp(start), archived), rng);
    test::SessionMeta meta;
    meta.cwd = project;
    meta.instructions = tool_text(3000);  // Codex headers carry the base instructions
    w.file().header(meta);
    std::int64_t at = start + 1;
    w.file().turn_context(project, line_time(at));
    // At least 1, so that a target smaller than the number of turns still gives rising turn ends.
    const std::uint64_t per_turn = std::max<std::uint64_t>(target / static_cast<std::uint64_t>(turns), 1);
    for (int turn = 0; turn < turns; ++turn) {
        const std::string text = prompt_text(index, turn);
        at += 60;
        w.file().user_response({text}, line_time(at));
        w.file().user_event(text, line_time(at));
        // The huge line sits in the middle of the file, with ordinary lines before and after it.
        // Ordinary sessions pass 0 and get none.
        if (turn == turns / 2 && huge_line > 0) w.file().function_call_output(huge_line, line_time(at + 1));
        // Turns 6, 13, 20 and so on are followed by a compaction: a session of seven turns has
        // one, the big file of 30 turns has four.
        if (turn % 7 == 6) w.file().compacted("Summary of the work so far: " + tool_text(4000), line_time(at + 1));
        // The end is counted from the start of the file, not from this turn, so an oversized line
        // is paid back by later turns. With 400 MiB, 30 turns and a 48 MiB line, turn 15 starts at
        // 200 MiB or more and passes 248 MiB; the ends of turns 15 to 17 lie at about 213, 227 and
        // 240 MiB, so these get no filler.
        const std::uint64_t turn_end = std::min<std::uint64_t>(per_turn * static_cast<std::uint64_t>(turn + 1), target);
        while (w.file().size() < turn_end) w.filler(big_max, ++at);
    }
    // Copies the handle out of the Writer, which ends here.
    return w.file();
}

}  // namespace

FixtureShape default_shape() { return {400, 1536 * MiB, 400 * MiB, 48 * MiB}; }
FixtureShape many_files_shape() { return {4000, 1946 * MiB, 400 * MiB, 48 * MiB}; }
FixtureShape small_shape() { return {60, 100 * MiB, 30 * MiB, 6 * MiB}; }

Fixture build_fixture(const std::filesystem::path& root, const FixtureShape& shape) {
    test::CodexHome home(root);
    // The standard fixes the output of this engine but not that of uniform_real_distribution, so
    // sizes repeat with one standard library and may differ with another.
    std::mt19937_64 rng(20250106);
    Fixture fixture;
    fixture.projects = project_folders();

    // Mixed sizes: log-uniform weights over three orders of magnitude, scaled to the budget.
    std::vector<double> weights;
    std::uniform_real_distribution<double> u(0.0, std::log(1000.0));
    for (int i = 0; i < shape.files; ++i) weights.push_back(std::exp(u(rng)));
    double sum = 0;
    for (double x : weights) sum += x;
    // Unsigned subtraction: total_bytes must be at least big_file_bytes. The small shape leaves 70
    // MiB for its 60 ordinary files.
    const double rest = static_cast<double>(shape.total_bytes - shape.big_file_bytes);

    std::int64_t start = first_start_s;
    for (int i = 0; i < shape.files; ++i) {
        const auto target = static_cast<std::uint64_t>(rest * weights[i] / sum);
        const int turns = 2 + static_cast<int>(rng() % 6);
        // A quarter of the file at most, so that a single line can't use up the budget: a 2 MiB
        // target allows 512 KiB. The lower limit of 16 KiB is what Writer::filler needs as a valid
        // range.
        const std::size_t big_max = std::clamp<std::size_t>(target / 4, 16 * 1024, 4 * MiB);
        const std::string& project = fixture.projects[static_cast<std::size_t>(i) % fixture.projects.size()];
        // Every tenth session (index 9, 19, ...) goes to the archive.
        fixture.sessions.push_back(
            write_session(home, i, start, project, target, turns, big_max, 0, i % 10 == 9, rng));
        // Starts lie seven to just under eight hours apart, so they rise strictly and no two
        // sessions share a stamp.
        start += 7 * 3600 + static_cast<std::int64_t>(rng() % 3600);
    }
    fixture.sessions.push_back(write_session(home, shape.files, start, fixture.projects[0], shape.big_file_bytes, 30,
                                             16 * MiB, shape.huge_line_bytes, false, rng));
    // Taken after the last session is written, so files[i] is the path of sessions[i] and the big
    // file is last in both.
    for (const auto& s : fixture.sessions) fixture.files.push_back(s.path());
    return fixture;
}

std::uint64_t append_turn(test::SessionFile& file, int seq) {
    const std::uint64_t before = file.size();
    // 400 days after the first start, one minute per seq. With 400 ordinary files the last session
    // starts within 134 days, so follow-ups come later than these starts.
    const std::string ts = line_time(first_start_s + 400LL * 24 * 3600 + seq * 60);
    const std::string text = "Follow-up " + std::to_string(seq) + ": now also handle the empty file case";
    file.user_response({text}, ts).user_event(text, ts).assistant_response(tool_text(1500), ts).reasoning(20000, ts);
    return file.size() - before;
}

Fixture describe_folder(const std::filesystem::path& root) {
    Fixture fixture;
    std::set<std::string> projects;
    for (const char* sub : {"sessions", "archived_sessions"}) {
        std::error_code ec;
        const std::filesystem::path dir = root / sub;
        // A folder may have just one of the two subfolders; an absent one is skipped without an
        // error.
        if (!std::filesystem::is_directory(dir, ec)) continue;
        for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const auto& p = it->path();
            // The name and extension decide what counts as a session. A file that passes is listed
            // even if its header can't be parsed.
            if (!it->is_regular_file() || p.extension() != ".jsonl" || !p.filename().string().starts_with("rollout-"))
                continue;
            fixture.files.push_back(p);
            std::ifstream in(p, std::ios::binary);
            std::string header;
            std::getline(in, header);
            // Exceptions are off, so a broken header or an empty file gives a discarded value, for
            // which is_object() is false.
            const ojson j = ojson::parse(header, nullptr, false);
            // The order of the tests matters: operator[] on a const object needs the key to exist,
            // so each contains() comes before its access.
            if (j.is_object() && j.contains("payload") && j["payload"].is_object() && j["payload"].contains("cwd") &&
                j["payload"]["cwd"].is_string()) {
                projects.insert(j["payload"]["cwd"].get<std::string>());
            }
        }
    }
    // The set has removed duplicates and sorted the folders, whatever order the directory walk
    // returned.
    fixture.projects.assign(projects.begin(), projects.end());
    return fixture;
}

}  // namespace qm::bench
