/*
 * Finds undecided fingerprints whose prompts contain a keyword and excludes them. The trimmed
 * keywords are built into one matcher, a single read collects the matching fingerprints, and a
 * second loop updates each one and lists its sessions.
 */
#include <unordered_set>
#include <vector>

#include "common/time_text.h"
#include "common/utf8.h"
#include "store/exclusion.h"
#include "store/keyword_matcher.h"

namespace qm {

Result<std::int64_t> apply_keyword_exclusions(Store& store, std::span<const std::string> keywords, Instant now,
                                              std::int64_t after_rowid) {
    std::vector<std::string> patterns;
    for (const std::string& k : keywords) {
        const std::string_view trimmed = trim_white_space(k);
        // Keywords that are blank after trimming are dropped, because the matcher's build fails on
        // an empty pattern. With none left the call returns 0 before touching the database.
        if (!trimmed.empty()) patterns.emplace_back(trimmed);
    }
    if (patterns.empty()) return std::int64_t{0};
    QM_TRY_ASSIGN(const KeywordMatcher matcher, KeywordMatcher::build(patterns));

    auto& db = store.db();
    // The matching fingerprints are collected first and written after the read has finished, so the
    // read never runs over rows it has itself just changed.
    std::vector<std::string> matched;
    {
        std::unordered_set<std::string> seen;
        QM_TRY_ASSIGN(sql::Statement query,
                      db.prepare("SELECT p.fingerprint,p.session_id,p.content FROM prompts p JOIN fingerprints f ON "
                                 "f.fingerprint=p.fingerprint WHERE f.decision='' AND p.rowid>?1"));
        QM_TRY(query.bind(1, after_rowid));
        for (;;) {
            QM_TRY_ASSIGN(const bool row, query.step());
            if (!row) break;
            std::string fingerprint = query.column_text(0);
            // Several prompts can share a fingerprint; once one has matched, the others need no
            // search and must not add it to the list twice.
            if (seen.contains(fingerprint)) continue;
            // Read in place: contents can be long and most of them do not match.
            const auto* content = reinterpret_cast<const char*>(sqlite3_column_text(query.raw(), 2));
            // Asked for after the text, so that SQLite reports the length of the UTF-8 form just
            // fetched, in bytes.
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(query.raw(), 2));
            if (!matcher.contains_any(std::string_view(content != nullptr ? content : "", size))) continue;
            seen.insert(fingerprint);
            matched.push_back(std::move(fingerprint));
        }
    }

    // The decision is tested again here: a fingerprint decided since the read is left as it is and
    // adds 0 to the count.
    QM_TRY_ASSIGN(sql::Statement exclude,
                  db.cached("UPDATE fingerprints SET excluded=1,decision='keyword',updated_at=?1 WHERE fingerprint=?2 "
                            "AND decision=''"));
    QM_TRY_ASSIGN(sql::Statement list_sessions,
                  db.cached("INSERT OR IGNORE INTO keyword_sessions SELECT DISTINCT session_id FROM prompts WHERE "
                            "fingerprint=?1"));
    const std::string updated_at = rfc3339_millis(now);
    std::int64_t count = 0;
    for (const std::string& fingerprint : matched) {
        QM_TRY(exclude.bind(1, std::string_view(updated_at)));
        QM_TRY(exclude.bind(2, std::string_view(fingerprint)));
        QM_TRY(exclude.run());
        // Read before the session insert runs, which would replace the change count with its own.
        count += db.changes();
        QM_TRY(list_sessions.bind(1, std::string_view(fingerprint)));
        QM_TRY(list_sessions.run());
    }
    return count;
}

}  // namespace qm
