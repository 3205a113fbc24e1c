#include "store/prompt_intake.h"

#include <cstdint>
#include <limits>
#include <string>

namespace qm {
namespace {

constexpr std::int64_t kFirstRowid = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLastRowid = std::numeric_limits<std::int64_t>::max();

// The search index's own default, and what a scan's intake uses.
constexpr std::int64_t kUsualSearchBuffer = 1 << 20;
constexpr std::int64_t kIntakeSearchBuffer = 8 << 20;

Status set_search_buffer(sql::Database& db, std::int64_t bytes) {
    QM_TRY_ASSIGN(sql::Statement s, db.cached("INSERT INTO prompt_search(prompt_search,rank) VALUES('hashsize',?1)"));
    QM_TRY(s.bind(1, bytes));
    return s.run();
}

// The first rowid that may be waiting. Past the mark while it stands: its row is still there with
// the same id, so every prompt stored since has a greater rowid. From the first rowid otherwise:
// nothing taken in yet, or the rows were renumbered (as VACUUM may do), and the prompts already
// known are passed over.
Result<std::int64_t> first_waiting_rowid(sql::Database& db) {
    std::int64_t last_rowid = 0;
    std::string last_id;
    {
        QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT last_rowid,last_id FROM prompt_intake"));
        QM_TRY_ASSIGN(bool row, q.step());
        if (!row || q.column_type(0) != SQLITE_INTEGER) return kFirstRowid;
        last_rowid = q.column_int64(0);
        last_id = q.column_text(1);
        QM_TRY_ASSIGN(row, q.step());
        // At the greatest rowid SQLite hands out new ones at random.
        if (row || last_rowid == kLastRowid) return kFirstRowid;
    }
    QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT id FROM prompts WHERE rowid=?1"));
    QM_TRY(q.bind(1, last_rowid));
    QM_TRY_ASSIGN(const bool row, q.step());
    if (!row || q.column_text(0) != last_id) return kFirstRowid;
    return last_rowid + 1;
}

}  // namespace

Result<std::int64_t> new_prompts_waiting(sql::Database& db, std::int64_t limit) {
    QM_TRY_ASSIGN(const std::int64_t first, first_waiting_rowid(db));
    QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT count(*) FROM (SELECT 1 FROM prompts WHERE rowid>=?1 LIMIT ?2)"));
    QM_TRY(q.bind(1, first));
    QM_TRY(q.bind(2, limit));
    QM_TRY_ASSIGN(const bool row, q.step());
    return row ? q.column_int64(0) : 0;
}

namespace {

// The waiting prompts taken in, with the search index holding up to `search_buffer` bytes of new
// entries in memory before it writes them out; nothing is written when none waits.
Status take_in(sql::Database& db, bool note_changes, std::int64_t search_buffer) {
    QM_TRY_ASSIGN(const std::int64_t first, first_waiting_rowid(db));
    std::int64_t last_rowid = 0;
    std::string last_id;
    {
        QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT rowid,id FROM prompts WHERE rowid>=?1 ORDER BY rowid DESC LIMIT 1"));
        QM_TRY(q.bind(1, first));
        QM_TRY_ASSIGN(const bool row, q.step());
        if (!row) return ok();
        last_rowid = q.column_int64(0);
        last_id = q.column_text(1);
    }

    // Keys are handed out above the greatest one, so the new keys are those above it now.
    QM_TRY_ASSIGN(sql::Statement top, db.cached("SELECT coalesce(max(key),0) FROM prompt_keys"));
    QM_TRY_ASSIGN(const bool has_top, top.step());
    const std::int64_t last_key = has_top ? top.column_int64(0) : 0;
    top.reset();
    QM_TRY_ASSIGN(sql::Statement keys, db.cached("INSERT OR IGNORE INTO prompt_keys(id) SELECT id FROM prompts WHERE "
                                                 "rowid>=?1 AND rowid<=?2 ORDER BY rowid"));
    QM_TRY(keys.bind(1, first));
    QM_TRY(keys.bind(2, last_rowid));
    QM_TRY(keys.run());
    // The new keys are those of the rows just read: each statement reads those rows again in
    // rowid order, where they lie side by side, and finds the key by the id (CROSS JOIN keeps that
    // order: SQLite could otherwise read every prompt first). Looking the prompts up by their hashed
    // ids instead would read a page of prompts for each.
    auto over_new_rows = [&](const char* sql) -> Status {
        QM_TRY_ASSIGN(sql::Statement s, db.cached(sql));
        QM_TRY(s.bind(1, last_key));
        QM_TRY(s.bind(2, first));
        QM_TRY(s.bind(3, last_rowid));
        return s.run();
    };
    const bool other_buffer = search_buffer != kUsualSearchBuffer;
    if (other_buffer) QM_TRY(set_search_buffer(db, search_buffer));
    QM_TRY(over_new_rows("INSERT INTO prompt_search(rowid,session_title,content) SELECT k.key,p.session_title,p.content "
                         "FROM prompts p CROSS JOIN prompt_keys k ON k.id=p.id WHERE p.rowid>=?2 AND p.rowid<=?3 AND "
                         "k.key>?1"));
    if (other_buffer) QM_TRY(set_search_buffer(db, kUsualSearchBuffer));
    QM_TRY(over_new_rows("INSERT INTO prompt_search_gaps(key) SELECT k.key FROM prompts p CROSS JOIN prompt_keys k ON "
                         "k.id=p.id WHERE p.rowid>=?2 AND p.rowid<=?3 AND k.key>?1 AND (instr(p.session_title,char(0))>0 "
                         "OR instr(p.content,char(0))>0)"));
    if (note_changes) {
        // In the order of the table's key: one page after another instead of one at random for each.
        QM_TRY(over_new_rows("INSERT OR IGNORE INTO visible_changes SELECT p.fingerprint FROM prompts p CROSS JOIN "
                             "prompt_keys k ON k.id=p.id WHERE p.rowid>=?2 AND p.rowid<=?3 AND k.key>?1 ORDER BY 1"));
    }

    QM_TRY(db.exec("DELETE FROM prompt_intake"));
    QM_TRY_ASSIGN(sql::Statement put, db.cached("INSERT INTO prompt_intake VALUES(?1,?2)"));
    QM_TRY(put.bind(1, last_rowid));
    QM_TRY(put.bind(2, std::string_view(last_id)));
    return put.run();
}

}  // namespace

Status take_in_new_prompts(sql::Database& db, bool note_changes) {
    return take_in(db, note_changes, kUsualSearchBuffer);
}

Status take_in_new_prompts_at_once(sql::Database& db, bool note_changes) {
    return take_in(db, note_changes, kIntakeSearchBuffer);
}

}  // namespace qm
