#pragma once
// An archive and a Codex data folder side by side, and a reader that feeds every complete line
// after a session file's header to ingest_line inside one transaction, as the file scan does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "scanner/file_context.h"
#include "scanner/ingest_line.h"
#include "scanner/line_buffer.h"
#include "scanner/session_record.h"
#include "support/archive_fixture.h"
#include "support/codex_fixture.h"

namespace qm::test {

inline constexpr std::string_view kProject = "/projects/alpha";

inline SessionMeta meta_with(std::optional<std::string> cwd, ojson source = "cli") {
    SessionMeta meta;
    meta.cwd = std::move(cwd);
    meta.source = std::move(source);
    return meta;
}

class IngestBench {
public:
    IngestBench() : home_(archive_.dir() / "codex") {}

    Archive& archive() { return archive_; }
    CodexHome& home() { return home_; }
    CollectionCutoffs& cutoffs() { return cutoffs_; }
    IngestCounts& counts() { return counts_; }

    // A session in kProject, tracked from `cutoff_ms` on.
    SessionFile session(std::int64_t cutoff_ms = 0) {
        cutoffs_.projects[std::string(kProject)] = at_ms(cutoff_ms);
        SessionFile f = home_.session();
        f.header(meta_with(std::string(kProject)));
        return f;
    }

    // Every complete line after the header, in one transaction rolled back on the first error.
    // Answers the working context after the last line.
    Result<FileContext> ingest(const SessionFile& file) {
        const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Error("cannot open " + file.path().string());
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        auto in = BufferedReader::from_fd(fd, file.path());
        QM_TRY_ASSIGN(LineBuffer header_line, read_session_line(in));
        QM_TRY_ASSIGN(const Record header, read_session_header(header_line));
        auto context = file_context_from_header(header, ThreadHint{});
        if (!context) return Error("no session header");
        QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(archive_.db()));
        for (;;) {
            QM_TRY_ASSIGN(LineBuffer line, read_session_line(in));
            if (!line.ended) break;
            QM_TRY_ASSIGN(const LineOutcome outcome,
                          ingest_line(archive_.store(), line, *context, cutoffs_, counts_, at_ms(kNowMs)));
            if (outcome == LineOutcome::unreadable) ++unreadable_;
            if (outcome == LineOutcome::too_large) ++too_large_;
            if (outcome == LineOutcome::id_clash) ++id_clash_;
        }
        QM_TRY(tx.commit());
        return *context;
    }

    // ingest() that must succeed.
    FileContext ingest_ok(const SessionFile& file) {
        auto r = ingest(file);
        EXPECT_TRUE(r.ok()) << r.error().chain();
        return r.ok() ? *r : FileContext{};
    }

    std::string counted() { return std::to_string(counts_.added) + "+" + std::to_string(counts_.skipped); }
    // Lines passed over so far, as "unreadable N too large M id clash K".
    std::string passed_over() {
        return "unreadable " + std::to_string(unreadable_) + " too large " + std::to_string(too_large_) + " id clash " +
               std::to_string(id_clash_);
    }

    std::string prompts(std::string_view columns = "content,source") {
        return archive_.rows("SELECT " + std::string(columns) + " FROM prompts ORDER BY ts_ms,source");
    }
    std::string prompts_of(const SessionFile& file, std::string_view columns = "content,source") {
        return archive_.rows("SELECT " + std::string(columns) + " FROM prompts WHERE session_id='" + file.uuid() +
                             "' ORDER BY ts_ms,source");
    }

private:
    Archive archive_;
    CodexHome home_;
    CollectionCutoffs cutoffs_;
    IngestCounts counts_;
    std::uint64_t unreadable_ = 0;
    std::uint64_t too_large_ = 0;
    std::uint64_t id_clash_ = 0;
};

}  // namespace qm::test
