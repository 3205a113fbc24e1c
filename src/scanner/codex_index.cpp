/*
 * Finds the index database by file name: it collects the folder's entries whose name carries a
 * number, sorts them by it and tries them from the highest down until one opens. A candidate that
 * fails is passed over without a report, and the caller receives the open connection.
 */
#include "scanner/codex_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

namespace qm {
namespace {

// Long enough to ride out Codex's own short write transactions, short enough not to stall a scan.
constexpr int kIndexBusyTimeoutMs = 1000;

struct Candidate {
    std::uint32_t n;
    std::filesystem::path path;
};

bool is_regular(const std::filesystem::path& path) {
    // stat follows symbolic links, so a link to a regular file passes.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::uint32_t> find_state_databases(std::string_view name) {
    constexpr std::string_view prefix = "state_";
    constexpr std::string_view suffix = ".sqlite";
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A number beyond 32 bits, such as 4294967296, is out of range and refuses the name. Leading
    // zeros pass: "state_007.sqlite" gives 7.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::optional<sql::Database> open_codex_index(const std::filesystem::path& codex_home) {
    std::error_code ec;
    std::filesystem::directory_iterator it(codex_home, ec);
    if (ec) return std::nullopt;
    std::vector<Candidate> candidates;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // A listing that breaks off part-way still leaves the candidates found so far to be tried.
        if (ec) break;
        const std::filesystem::path& path = it->path();
        if (auto n = find_state_databases(path.filename().string())) candidates.push_back({*n, path});
    }
    // Equal numbers, as in "state_5" and "state_05", keep their listing order, so the backward
    // walk tries the later one first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.n < b.n; });
    for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
        if (!is_regular(c->path)) continue;
        // NOMUTEX leaves the connection without its own lock: two threads must not use it at once.
        auto db = sql::Database::open(c->path.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        if (!db) continue;
        if (!db->set_busy_timeout(kIndexBusyTimeoutMs)) continue;
        return std::move(db).value();
    }
    return std::nullopt;
}

}  // namespace qm
