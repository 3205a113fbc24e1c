#pragma once
// An archive, its settings and a Codex data folder side by side, for the file scan, the session
// scan and discovery.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <string_view>

#include "common/uuid.h"
#include "scanner/scan_file.h"
#include "scanner/scan_sessions.h"
#include "support/archive_fixture.h"
#include "store/collection_windows.h"
#include "support/codex_fixture.h"

namespace qm::test {

inline constexpr std::string_view kAlpha = "/srv/alpha";
inline constexpr std::string_view kBeta = "/srv/beta";

// Prompt times inside every window the tests open.
inline std::string prompt_time(int second) {
    std::string s = std::to_string(second);
    return "2025-03-01T09:00:" + std::string(s.size() < 2 ? "0" : "") + s + ".000Z";
}

// A header in `cwd`; further members are set on the answer.
inline SessionMeta meta_in(std::string_view cwd) {
    SessionMeta meta;
    meta.cwd = std::string(cwd);
    return meta;
}

// Sets a file's times an hour back, as for a session nobody has written to for a while: only
// then does a scan trust what the file system says of it (scanner/file_identity.h).
inline void age(const std::filesystem::path& path) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class ScanBed {
public:
    ScanBed() : home_(archive_.settings().codex_home) {}

    Archive& archive() { return archive_; }
    Store& store() { return archive_.store(); }
    Settings& settings() { return archive_.settings(); }
    CodexHome& home() { return home_; }

    // Tracks a project with all history.
    void track(std::string_view path, Lookback hours = std::nullopt) {
        settings().projects.push_back({std::string(path), "p", true, hours});
    }

    // A session file in kAlpha (or `cwd`) with its header written.
    SessionFile session(std::string_view cwd = kAlpha, bool archived = false) {
        SessionFile f = home_.session("2025-03-01T08:15:30", archived);
        f.header(meta_in(cwd));
        return f;
    }

    Result<ScanSummary> scan() { return scan_sessions(store(), settings(), at_ms(kNowMs)); }
    ScanSummary scan_ok() {
        auto r = scan();
        EXPECT_TRUE(r.ok()) << r.error().chain();
        return r.ok() ? *r : ScanSummary{};
    }

    // scan_file alone, as one scan with its own visit id would call it.
    Status scan_one(std::string_view path, const ThreadHint& hint, ScanSummary& summary,
                    const std::string& visit = uuid_text()) {
        if (!cutoffs_ready_) {
            QM_TRY(reconcile_windows(store(), settings(), at_ms(kNowMs)));
            QM_TRY_ASSIGN(cutoffs_, collection_cutoffs(store(), settings(), at_ms(kNowMs)));
            cutoffs_ready_ = true;
        }
        const FileScan scan{cutoffs_, visit, at_ms(kNowMs)};
        return scan_file(store(), path, hint, scan, summary);
    }

    // From now on inserting a prompt of exactly `content` fails the way a database step fails.
    void refuse_prompt(std::string_view content) {
        archive_.exec("CREATE TEMP TRIGGER IF NOT EXISTS refuse_prompt BEFORE INSERT ON main.prompts WHEN NEW.content='" +
                      std::string(content) + "' BEGIN SELECT RAISE(ABORT,'refused by the test'); END");
    }

    std::string prompts(std::string_view columns = "content") {
        return archive_.rows("SELECT " + std::string(columns) + " FROM prompts ORDER BY ts_ms,content");
    }
    std::string cursor(std::string_view path, std::string_view columns = "offset") {
        return archive_.rows("SELECT " + std::string(columns) + " FROM cursors WHERE path='" + std::string(path) + "'");
    }

private:
    Archive archive_;
    CodexHome home_;
    CollectionCutoffs cutoffs_;
    bool cutoffs_ready_ = false;
};

inline std::string counts(const ScanSummary& s) {
    return "files " + std::to_string(s.files) + " added " + std::to_string(s.added) + " skipped " +
           std::to_string(s.skipped);
}

}  // namespace qm::test
