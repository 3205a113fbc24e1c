#pragma once
// A Codex folder that grows between the crash worker's runs (prompts, lines of megabytes, lines
// left half written and finished later, new sessions) and the archives the worker runs on.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/sqlite.h"
#include "common/time_text.h"
#include "store/settings.h"
#include "support/archive_fixture.h"
#include "support/codex_fixture.h"
#include "support/temp_dir.h"

namespace qm::test {

// The worker's fixed "now" as its argument.
inline std::string now_argument() { return std::to_string(kNowMs); }

// Every row of `query` in the archive at `path`, as table_rows gives them.
inline std::string archive_rows(const std::filesystem::path& path, std::string_view query) {
    auto db = sql::Database::open(path.string(), SQLITE_OPEN_READWRITE);
    if (!db.ok()) return "error: " + db.error().message();
    return table_rows(*db, query);
}

inline std::string integrity(const std::filesystem::path& path) { return archive_rows(path, "PRAGMA integrity_check"); }

// Two archive_rows texts alike; else the row counts and the first rows that differ (the whole
// texts may be megabytes).
inline ::testing::AssertionResult same_rows(const std::string& a, const std::string& b) {
    if (a == b) return ::testing::AssertionSuccess();
    auto rows = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find(';', start), text.size());
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    };
    const auto ra = rows(a), rb = rows(b);
    std::size_t i = 0;
    while (i < ra.size() && i < rb.size() && ra[i] == rb[i]) ++i;
    auto shown = [](const std::vector<std::string>& r, std::size_t i) {
        return i < r.size() ? r[i].substr(0, 300) : std::string("(none)");
    };
    return ::testing::AssertionFailure() << ra.size() << " rows against " << rb.size() << "; row " << i
                                         << " differs:\n  " << shown(ra, i) << "\n  " << shown(rb, i);
}

class GrowingCodex {
public:
    explicit GrowingCodex(const TempDir& dir) : codex_(dir / "codex") {
        std::filesystem::create_directories(dir / "proj");
        project_ = std::filesystem::canonical(dir / "proj").string();
    }

    const std::string& project() const { return project_; }

    // Settings that track the project with all its history; `codex_home` is this folder.
    Settings settings() const {
        Settings s = default_settings();
        s.codex_home = codex_.root().string();
        s.projects = {{project_, "Proj", true, std::nullopt}};
        return s;
    }

    // A fresh archive at `path` holding `settings`.
    static void prepare_archive(const std::filesystem::path& path, const Settings& settings) {
        auto store = open_store(path);
        ASSERT_TRUE(store.ok()) << store.error().chain();
        Status saved = save_settings_json(*store, settings);
        ASSERT_TRUE(saved.ok()) << saved.error().chain();
    }

    // A new session of the project, half of them under archived_sessions.
    SessionFile& new_session() {
        const bool archived = sessions_.size() % 2 == 1;
        sessions_.push_back({codex_.session("2027-01-10T00:00:00", archived), std::nullopt});
        SessionMeta meta;
        meta.cwd = project_;
        sessions_.back().file.header(meta);
        return sessions_.back().file;
    }

    // `count` prompts, alternately response items and events, each with its own text.
    void add_prompts(SessionFile& file, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string text = "prompt " + std::to_string(prompts_) + " " + std::string(prompts_ % 7 * 300, 'x');
            const std::string ts = rfc3339_millis(at_ms(kNowMs - 100 * kHourMs + prompts_ * 1000LL));
            if (prompts_ % 2 == 0) file.user_response({text}, ts);
            else file.user_event(text, ts);
            ++prompts_;
        }
    }

    // One round of what Codex does between scans: the lines left half written are finished, one to
    // three sessions get prompts and perhaps a line of up to `long_line` bytes, perhaps a line is
    // left half written, and now and then a session begins.
    void grow(std::mt19937& random, std::size_t long_line) {
        for (Session& s : sessions_) {
            if (s.unfinished) s.file.raw(*s.unfinished + "\n");
            s.unfinished.reset();
        }
        auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
        if (sessions_.empty() || chance(0.15)) new_session();
        const int touched = std::uniform_int_distribution<int>(1, 3)(random);
        for (int k = 0; k < touched; ++k) {
            Session& s = sessions_[std::uniform_int_distribution<std::size_t>(0, sessions_.size() - 1)(random)];
            add_prompts(s.file, std::uniform_int_distribution<int>(1, 4)(random));
            if (long_line > 0 && chance(0.4)) {
                const std::size_t bytes = std::uniform_int_distribution<std::size_t>(long_line / 10, long_line)(random);
                if (chance(0.5)) s.file.reasoning(bytes, rfc3339_millis(at_ms(kNowMs)));
                else s.file.function_call_output(bytes, rfc3339_millis(at_ms(kNowMs)));
            }
        }
        if (chance(0.3)) {
            Session& s = sessions_[std::uniform_int_distribution<std::size_t>(0, sessions_.size() - 1)(random)];
            // A prompt line cut in two: the scanner must leave the first half until the rest arrives.
            const std::string text = "half written " + std::to_string(prompts_);
            const std::string line = R"({"timestamp":")" + rfc3339_millis(at_ms(kNowMs - 100 * kHourMs + prompts_ * 1000LL)) +
                                     R"(","type":"event_msg","payload":{"type":"user_message","message":")" + text +
                                     R"(","images":[]}})";
            ++prompts_;
            s.file.raw(line.substr(0, line.size() / 2));
            s.unfinished = line.substr(line.size() / 2);
        }
    }

    // Prompts whose lines are complete.
    int complete_prompts() const {
        int unfinished = 0;
        for (const Session& s : sessions_) unfinished += s.unfinished ? 1 : 0;
        return prompts_ - unfinished;
    }

private:
    struct Session {
        SessionFile file;
        std::optional<std::string> unfinished;  // the rest of a line left half written
    };

    CodexHome codex_;
    std::string project_;
    std::vector<Session> sessions_;
    int prompts_ = 0;
};

}  // namespace qm::test
