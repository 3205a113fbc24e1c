#pragma once
// A fresh archive in its own temporary folder, with settings aimed at a test server and small
// writers for the rows the scope and exclusion code reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/instant.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace qm::test {

// 2027-01-15T08:00:00Z: a fixed "now" for every test.
inline constexpr std::int64_t kNowMs = 1'800'000'000'000;
inline constexpr std::int64_t kHourMs = 3'600'000;
inline Instant at_ms(std::int64_t ms) { return *Instant::from_ms(ms); }
inline Instant now_plus_hours(std::int64_t h) { return at_ms(kNowMs + h * kHourMs); }

// Every row of `query`, its columns joined by "|", rows joined by ";" (an error as "error: …").
inline std::string table_rows(sql::Database& db, std::string_view query) {
    auto q = db.prepare(query);
    if (!q) return "error: " + q.error().message();
    std::string out;
    for (;;) {
        auto row = q->step();
        if (!row) return "error: " + row.error().message();
        if (!*row) return out;
        if (!out.empty()) out += ";";
        for (int c = 0; c < q->column_count(); ++c) {
            if (c > 0) out += "|";
            out += q->column_is_null(c) ? "NULL" : q->column_text(c);
        }
    }
}

class Archive {
public:
    Archive() : store_(open(dir_ / "quillmarsh.sqlite")) {
        settings_ = default_settings();
        settings_.codex_home = (dir_ / "codex").string();
        settings_.server_url = "https://collector.test/";
    }

    Store& store() { return store_; }
    sql::Database& db() { return store_.db(); }
    Settings& settings() { return settings_; }
    const TempDir& dir() const { return dir_; }

    void exec(std::string_view text) {
        Status s = db().exec(text);
        ASSERT_TRUE(s.ok()) << s.error().message() << " in " << text;
    }

    // Every row of `query`, columns joined by "|", rows by ";".
    std::string rows(std::string_view query) { return table_rows(db(), query); }

    // A prompt and, when missing, its fingerprint (undecided, pending).
    void add_prompt(std::string_view id, std::string_view fingerprint, std::string_view project,
                    std::string_view session, std::int64_t ts_ms, std::string_view content = "text") {
        auto fp = db().prepare("INSERT OR IGNORE INTO fingerprints(fingerprint,updated_at) VALUES(?1,'t')");
        ASSERT_TRUE(fp.ok());
        ASSERT_TRUE(fp->bind(1, fingerprint).ok());
        ASSERT_TRUE(fp->run().ok());
        auto p = db().prepare("INSERT INTO prompts VALUES(?1,?2,?3,?4,'title','t',?5,?6,'',0,'user')");
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p->bind(1, id).ok());
        ASSERT_TRUE(p->bind(2, fingerprint).ok());
        ASSERT_TRUE(p->bind(3, project).ok());
        ASSERT_TRUE(p->bind(4, session).ok());
        ASSERT_TRUE(p->bind(5, ts_ms).ok());
        ASSERT_TRUE(p->bind(6, content).ok());
        Status s = p->run();
        ASSERT_TRUE(s.ok()) << s.error().message();
    }

private:
    static Store open(const std::filesystem::path& path) {
        auto store = open_store(path);
        if (!store) throw std::runtime_error(store.error().chain());
        return std::move(store).value();
    }

    TempDir dir_;
    Store store_;
    Settings settings_;
};

}  // namespace qm::test
