#include "store/visible_status.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "store/plain_pending.h"
#include "store/prompt_intake.h"
#include "store/tracking_scope.h"
#include "store/visible_prompts.h"

namespace qm {
namespace {

// How long a list call waits for the write lock before it answers from the query itself; a scan
// commits far more often than this.
constexpr int kWriteWaitMs = 100;

// The most new prompts a list call takes in itself (those stored by other writers than the scan,
// which takes in its own); beyond that many the statements answer until the next scan has.
constexpr std::int64_t kListIntake = 1000;

constexpr std::int64_t kLatestMs = std::numeric_limits<std::int64_t>::max();

// The fewest fingerprints a rebuild names before it gives up on the plain pending prompts: in a
// small archive every prompt costs little either way.
constexpr std::int64_t kFewestUncommon = 1000;

struct ScopeRow {
    std::string kind;
    std::string key;
    std::int64_t cutoff_ms = 0;
    bool operator==(const ScopeRow&) const = default;
};

struct Scope {
    std::string identity;
    std::vector<ScopeRow> rows;  // ordered by (kind, key), bytewise
};

struct KeptAt {
    std::string identity;
    std::int64_t as_of_ms = 0;
};

// The SQL must give kind, key and cutoff in that order, sorted by kind and key, because is_current
// compares the lists position by position and mark_scope_changes merges them. An empty table gives
// an empty list, which is a valid scope; none means a cutoff that is not an integer.
Result<std::optional<std::vector<ScopeRow>>> read_scope_rows(sql::Database& db, std::string_view sql) {
    QM_TRY_ASSIGN(sql::Statement q, db.cached(sql));
    std::vector<ScopeRow> rows;
    for (;;) {
        QM_TRY_ASSIGN(const bool row, q.step());
        if (!row) return std::optional(std::move(rows));
        // Checked before reading, since SQLite converts on request and a NULL would come back as
        // the cutoff 0.
        if (q.column_type(2) != SQLITE_INTEGER) return std::optional<std::vector<ScopeRow>>();
        rows.push_back({q.column_text(0), q.column_text(1), q.column_int64(2)});
    }
}

// The scope the visible-prompts query reads on this connection; none unless active_target holds
// exactly one text and every cutoff is an integer, as apply_tracking_scope leaves them.
Result<std::optional<Scope>> connection_scope(sql::Database& db) {
    Scope scope;
    {
        QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT identity FROM active_target"));
        QM_TRY_ASSIGN(bool row, q.step());
        if (!row || q.column_type(0) != SQLITE_TEXT) return std::optional<Scope>();
        scope.identity = q.column_text(0);
        QM_TRY_ASSIGN(row, q.step());
        if (row) return std::optional<Scope>();
    }
    QM_TRY_ASSIGN(auto rows, read_scope_rows(db,
                                             "SELECT 'conversation',session_id,cutoff_ms FROM allowed_conversations "
                                             "UNION ALL SELECT 'project',path,cutoff_ms FROM allowed_projects ORDER BY 1,2"));
    if (!rows) return std::optional<Scope>();
    scope.rows = std::move(*rows);
    return std::optional(std::move(scope));
}

// The identity and instant the kept rows were worked out for; none when nothing (or something
// inconsistent) is kept.
Result<std::optional<KeptAt>> kept_at(sql::Database& db) {
    QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT identity,as_of_ms FROM visible_status_state"));
    QM_TRY_ASSIGN(bool row, q.step());
    if (!row || q.column_type(1) != SQLITE_INTEGER) return std::optional<KeptAt>();
    KeptAt at{q.column_text(0), q.column_int64(1)};
    QM_TRY_ASSIGN(row, q.step());
    if (row) return std::optional<KeptAt>();
    return std::optional(std::move(at));
}

Result<bool> any_change_noted(sql::Database& db) {
    QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT EXISTS(SELECT 1 FROM visible_changes)"));
    QM_TRY_ASSIGN(const bool row, q.step());
    return row && q.column_int64(0) != 0;
}

// The prompts whose visibility differs between two instants are those with a time after the
// earlier and not after the later one.
struct TimeSpan {
    std::int64_t first_ms;
    std::int64_t last_ms;
};
std::optional<TimeSpan> between(std::int64_t a, std::int64_t b) {
    if (a == b) return std::nullopt;
    // Kept at 1000 and asked at 1500, this gives 1001 to 1500: a prompt at exactly 1000 was
    // already visible, because the query admits ts_ms<=now. A clock set back from 1500 to 1000
    // gives the same span, whose prompts then disappear.
    return TimeSpan{std::min(a, b) + 1, std::max(a, b)};
}

Result<bool> any_prompt_in(sql::Database& db, const TimeSpan& span) {
    QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT EXISTS(SELECT 1 FROM prompts WHERE ts_ms BETWEEN ?1 AND ?2)"));
    QM_TRY(q.bind(1, span.first_ms));
    QM_TRY(q.bind(2, span.last_ms));
    QM_TRY_ASSIGN(const bool row, q.step());
    return row && q.column_int64(0) != 0;
}

// The search for prompts comes last, after the cheaper comparisons. While the kept rows still
// hold, as_of_ms stays at its old value, so the span tested here can grow from call to call until
// a prompt falls into it.
Result<bool> is_current(sql::Database& db, const Scope& scope, const std::optional<KeptAt>& kept, std::int64_t now_ms) {
    if (!kept || kept->identity != scope.identity) return false;
    QM_TRY_ASSIGN(auto stored, read_scope_rows(db, "SELECT kind,key,cutoff_ms FROM visible_status_scope ORDER BY kind,key"));
    if (!stored || *stored != scope.rows) return false;
    QM_TRY_ASSIGN(const bool changed, any_change_noted(db));
    if (changed) return false;
    const auto span = between(kept->as_of_ms, now_ms);
    if (!span) return true;
    QM_TRY_ASSIGN(const bool crossed, any_prompt_in(db, *span));
    return !crossed;
}

// Marks fingerprints rather than single prompts, because a prompt's duplicate status depends on
// the others that share its fingerprint. With prompts at 10 and 20, moving the cutoff from 5 to 15
// marks the range 5 to 14, which holds only the first, yet the second changes too: it is no longer
// a duplicate.
Status mark_range(sql::Database& db, const std::string& kind, const std::string& key, std::int64_t first_ms,
                  std::int64_t last_ms) {
    QM_TRY_ASSIGN(sql::Statement mark,
                  db.cached(kind == "project"
                                ? "INSERT OR IGNORE INTO visible_changes SELECT fingerprint FROM prompts WHERE "
                                  "project=?1 AND ts_ms BETWEEN ?2 AND ?3"
                                : "INSERT OR IGNORE INTO visible_changes SELECT fingerprint FROM prompts WHERE "
                                  "session_id=?1 AND ts_ms BETWEEN ?2 AND ?3"));
    QM_TRY(mark.bind(1, std::string_view(key)));
    QM_TRY(mark.bind(2, first_ms));
    QM_TRY(mark.bind(3, last_ms));
    return mark.run();
}

// A rule that came or went changes the prompts of its key from its cutoff on; a moved cutoff
// changes those between the two cutoffs.
Status mark_scope_changes(sql::Database& db, const std::vector<ScopeRow>& before, const std::vector<ScopeRow>& now) {
    // Walks both sorted lists in step. Take conversation a and project x before, project x and
    // project y now: a sorts first and is marked as gone, x is compared by cutoff, y is marked as
    // new.
    auto b = before.begin();
    auto n = now.begin();
    while (b != before.end() || n != now.end()) {
        const bool take_b = n == now.end() || (b != before.end() && std::tie(b->kind, b->key) < std::tie(n->kind, n->key));
        const bool take_n = b == before.end() || (n != now.end() && std::tie(n->kind, n->key) < std::tie(b->kind, b->key));
        if (take_b) {
            QM_TRY(mark_range(db, b->kind, b->key, b->cutoff_ms, kLatestMs));
            ++b;
        } else if (take_n) {
            QM_TRY(mark_range(db, n->kind, n->key, n->cutoff_ms, kLatestMs));
            ++n;
        } else {
            if (b->cutoff_ms != n->cutoff_ms) {
                // Cutoffs 5000 and 3000 give the range 3000 to 4999. A prompt at 5000 is inside
                // both windows, since a window includes its cutoff, so the upper end is one less.
                QM_TRY(mark_range(db, n->kind, n->key, std::min(b->cutoff_ms, n->cutoff_ms),
                                  std::max(b->cutoff_ms, n->cutoff_ms) - 1));
            }
            ++b;
            ++n;
        }
    }
    return ok();
}

Status run_at(sql::Database& db, const std::string& sql, std::int64_t now_ms) {
    QM_TRY_ASSIGN(sql::Statement s, db.cached(sql));
    // SQLite refuses to bind an index the statement does not have, so a text without parameters is
    // run as it is.
    if (s.bind_parameter_count() > 0) QM_TRY(s.bind(1, now_ms));
    return s.run();
}

// Works the statuses out again for every fingerprint named in visible_changes.
Status recompute_changed(sql::Database& db, std::int64_t now_ms) {
    // Old rows go for every marked fingerprint, including prompts that have left their window and
    // that the insert below will not bring back. The marks must last until that insert has read
    // them. The state row is still present here, so the count triggers are active for both steps.
    QM_TRY(db.exec("DELETE FROM visible_status WHERE (ts_ms,id) IN (SELECT ts_ms,id FROM prompts WHERE fingerprint IN "
                   "(SELECT fingerprint FROM visible_changes))"));
    static const std::string fill = visible_prompts_statement(
        "INSERT INTO visible_status SELECT ts_ms,id,project,session_id,status FROM visible WHERE fingerprint IN "
        "(SELECT fingerprint FROM visible_changes)");
    QM_TRY(run_at(db, fill, now_ms));
    return db.exec("DELETE FROM visible_changes");
}

// The most fingerprints whose prompts a rebuild works out with the statement itself, each at a
// cost of several lookups at random places; beyond that the statement fills the whole table.
Result<std::int64_t> uncommon_limit(sql::Database& db) {
    QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT count(*)/8 FROM fingerprints"));
    QM_TRY_ASSIGN(const bool row, q.step());
    return std::max(kFewestUncommon, row ? q.column_int64(0) : 0);
}

// Without a state row the count triggers stand still: the rows and their counts are made in bulk.
Status rebuild(sql::Database& db, std::int64_t now_ms) {
    QM_TRY(db.exec("DELETE FROM visible_status_state; DELETE FROM visible_status; DELETE FROM visible_status_counts;"
                   "DELETE FROM visible_changes;"));
    QM_TRY_ASSIGN(const std::int64_t limit, uncommon_limit(db));
    QM_TRY_ASSIGN(const bool few, name_uncommon_fingerprints(db, limit));
    if (few) {
        QM_TRY(store_plain_pending(db, now_ms));
        QM_TRY(recompute_changed(db, now_ms));
    } else {
        QM_TRY(db.exec("DELETE FROM visible_changes"));
        static const std::string fill = visible_prompts_statement(
            "INSERT INTO visible_status SELECT ts_ms,id,project,session_id,status FROM visible");
        QM_TRY(run_at(db, fill, now_ms));
    }
    return db.exec(
        "INSERT INTO visible_status_counts SELECT 'all','',status,count(*) FROM visible_status GROUP BY status;"
        "INSERT INTO visible_status_counts SELECT 'project',project,status,count(*) FROM visible_status "
        "GROUP BY project,status;"
        "INSERT INTO visible_status_counts SELECT 'session',session_id,status,count(*) FROM visible_status "
        "GROUP BY session_id,status;");
}

// Must be given the scope and instant the statuses were computed with, as the next is_current
// starts from them. After an incremental update it has to run behind recompute_changed, because
// removing the state row stops the count triggers.
Status remember(sql::Database& db, const Scope& scope, std::int64_t now_ms) {
    QM_TRY(db.exec("DELETE FROM visible_status_scope; DELETE FROM visible_status_state;"));
    QM_TRY_ASSIGN(sql::Statement row, db.cached("INSERT INTO visible_status_scope VALUES(?1,?2,?3)"));
    for (const ScopeRow& r : scope.rows) {
        QM_TRY(row.bind(1, std::string_view(r.kind)));
        QM_TRY(row.bind(2, std::string_view(r.key)));
        QM_TRY(row.bind(3, r.cutoff_ms));
        QM_TRY(row.run());
    }
    QM_TRY_ASSIGN(sql::Statement state, db.cached("INSERT INTO visible_status_state VALUES(?1,?2)"));
    QM_TRY(state.bind(1, std::string_view(scope.identity)));
    QM_TRY(state.bind(2, now_ms));
    return state.run();
}

// When most fingerprints are named (as after a first scan), making every row afresh in bulk is
// cheaper than replacing them one by one.
Result<bool> most_changed(sql::Database& db) {
    QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT (SELECT count(*) FROM visible_changes)*2>(SELECT count(*) FROM "
                                              "fingerprints)"));
    QM_TRY_ASSIGN(const bool row, q.step());
    return row && q.column_int64(0) != 0;
}

// Under the write lock.
Status bring_up_to_date(sql::Database& db, const Scope& scope, std::int64_t now_ms) {
    QM_TRY_ASSIGN(const auto kept, kept_at(db));
    QM_TRY_ASSIGN(const bool current, is_current(db, scope, kept, now_ms));
    if (current) return ok();
    QM_TRY_ASSIGN(const bool most, most_changed(db));
    // Receipts, withdrawals and the stored upload states all count under another identity.
    if (most || !kept || kept->identity != scope.identity) {
        QM_TRY(rebuild(db, now_ms));
        return remember(db, scope, now_ms);
    }
    QM_TRY_ASSIGN(auto stored, read_scope_rows(db, "SELECT kind,key,cutoff_ms FROM visible_status_scope ORDER BY kind,key"));
    if (!stored) {
        QM_TRY(rebuild(db, now_ms));
        return remember(db, scope, now_ms);
    }
    QM_TRY(mark_scope_changes(db, *stored, scope.rows));
    if (const auto span = between(kept->as_of_ms, now_ms)) {
        QM_TRY_ASSIGN(sql::Statement mark, db.cached("INSERT OR IGNORE INTO visible_changes SELECT fingerprint FROM "
                                                     "prompts WHERE ts_ms BETWEEN ?1 AND ?2"));
        QM_TRY(mark.bind(1, span->first_ms));
        QM_TRY(mark.bind(2, span->last_ms));
        QM_TRY(mark.run());
    }
    QM_TRY(recompute_changed(db, now_ms));
    return remember(db, scope, now_ms);
}

Result<int> busy_timeout(sql::Database& db) {
    QM_TRY_ASSIGN(sql::Statement q, db.prepare("PRAGMA busy_timeout"));
    QM_TRY_ASSIGN(const bool row, q.step());
    return row ? static_cast<int>(q.column_int64(0)) : 0;
}

// The write lock, waiting only briefly for it; none when another connection keeps it.
Result<std::optional<sql::Transaction>> begin_writing(sql::Database& db) {
    QM_TRY_ASSIGN(const int usual_wait, busy_timeout(db));
    QM_TRY(db.set_busy_timeout(kWriteWaitMs));
    auto tx = sql::Transaction::begin(db);
    // Restored before the outcome is looked at, so the short wait does not outlast this function
    // whether or not the lock was obtained.
    QM_TRY(db.set_busy_timeout(usual_wait));
    if (!tx) return std::optional<sql::Transaction>();
    return std::optional(std::move(tx).value());
}

}  // namespace

Result<std::optional<sql::Transaction>> begin_current_visible_status(Store& store, std::int64_t now_ms) {
    auto& db = store.db();
    if (sqlite3_get_autocommit(db.raw()) == 0) return std::optional<sql::Transaction>();
    {
        // Most calls find nothing changed and only read.
        QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin_read(db));
        QM_TRY_ASSIGN(const auto scope, connection_scope(db));
        if (!scope) return std::optional<sql::Transaction>();
        QM_TRY_ASSIGN(const std::int64_t waiting, new_prompts_waiting(db, kListIntake + 1));
        // Too many for this call: the next scan takes them in.
        if (waiting > kListIntake) return std::optional<sql::Transaction>();
        QM_TRY_ASSIGN(const auto kept, kept_at(db));
        QM_TRY_ASSIGN(const bool current, is_current(db, *scope, kept, now_ms));
        if (waiting == 0 && current) return std::optional(std::move(tx));
    }
    QM_TRY_ASSIGN(auto tx, begin_writing(db));
    if (!tx) return tx;
    QM_TRY_ASSIGN(const auto scope, connection_scope(db));
    if (!scope) return std::optional<sql::Transaction>();
    auto waiting = new_prompts_waiting(db, kListIntake + 1);
    if (!waiting || *waiting > kListIntake) return std::optional<sql::Transaction>();
    if (!take_in_new_prompts(db).ok()) return std::optional<sql::Transaction>();
    if (!bring_up_to_date(db, *scope, now_ms).ok()) return std::optional<sql::Transaction>();
    return tx;
}

Status refresh_list_state(Store& store, const Settings& settings, Instant now) {
    QM_TRY(apply_tracking_scope(store, settings, now));
    auto& db = store.db();
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
    // Without kept statuses (as after a first scan) they are all made afresh.
    QM_TRY_ASSIGN(const auto kept, kept_at(db));
    QM_TRY(take_in_new_prompts_at_once(db, kept.has_value()));
    QM_TRY_ASSIGN(const auto scope, connection_scope(db));
    if (scope) QM_TRY(bring_up_to_date(db, *scope, now.ms()));
    return tx.commit();
}

}  // namespace qm
