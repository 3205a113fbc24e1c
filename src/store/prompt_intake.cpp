#include "store/prompt_intake.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {
namespace {

struct Mark {
    std::int64_t last_rowid = 0;
    std::string last_id;
};

// The mark, when it still names the last prompt taken in: every prompt up to its rowid is in the
// index, and every prompt stored since has a greater rowid. None when it no longer stands (a
// VACUUM renumbered the rows), so that every prompt must be looked at.
Result<std::optional<Mark>> standing_mark(sql::Database& db) {
    Mark mark;
    {
        QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT last_rowid,last_id FROM prompt_intake"));
        QM_TRY_ASSIGN(bool row, q.step());
        if (!row || q.column_type(0) != SQLITE_INTEGER) return std::optional<Mark>();
        mark = {q.column_int64(0), q.column_text(1)};
        QM_TRY_ASSIGN(row, q.step());
        if (row) return std::optional<Mark>();
    }
    if (mark.last_rowid == 0) return std::optional(mark);
    QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT id FROM prompts WHERE rowid=?1"));
    QM_TRY(q.bind(1, mark.last_rowid));
    QM_TRY_ASSIGN(const bool row, q.step());
    if (!row || q.column_text(0) != mark.last_id) return std::optional<Mark>();
    return std::optional(mark);
}

Result<std::int64_t> single_int(sql::Database& db, std::string_view sql) {
    QM_TRY_ASSIGN(sql::Statement q, db.cached(sql));
    QM_TRY_ASSIGN(const bool row, q.step());
    return row ? q.column_int64(0) : 0;
}

}  // namespace

Result<bool> new_prompts_waiting(sql::Database& db) {
    QM_TRY_ASSIGN(const auto mark, standing_mark(db));
    if (!mark) return true;
    QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT EXISTS(SELECT 1 FROM prompts WHERE rowid>?1)"));
    QM_TRY(q.bind(1, mark->last_rowid));
    QM_TRY_ASSIGN(const bool row, q.step());
    return row && q.column_int64(0) != 0;
}

Status take_in_new_prompts(sql::Database& db) {
    QM_TRY_ASSIGN(const auto mark, standing_mark(db));
    // Keys are handed out above the greatest one, so the new keys are those above it now.
    QM_TRY_ASSIGN(const std::int64_t last_key, single_int(db, "SELECT coalesce(max(key),0) FROM prompt_keys"));
    if (mark) {
        QM_TRY_ASSIGN(sql::Statement keys,
                      db.cached("INSERT OR IGNORE INTO prompt_keys(id) SELECT id FROM prompts WHERE rowid>?1 ORDER BY rowid"));
        QM_TRY(keys.bind(1, mark->last_rowid));
        QM_TRY(keys.run());
    } else {
        QM_TRY(db.exec("INSERT INTO prompt_keys(id) SELECT id FROM prompts p WHERE NOT EXISTS(SELECT 1 FROM prompt_keys k "
                       "WHERE k.id=p.id) ORDER BY rowid"));
    }
    // Driven by the new keys, each prompt looked up by its id (a join could have SQLite build a
    // filter over every prompt first).
    for (const char* sql : {
             "INSERT INTO prompt_search(rowid,session_title,content) SELECT k.key,(SELECT session_title FROM prompts "
             "WHERE id=k.id),(SELECT content FROM prompts WHERE id=k.id) FROM prompt_keys k WHERE k.key>?1",
             "INSERT INTO prompt_search_gaps(key) SELECT k.key FROM prompt_keys k WHERE k.key>?1 AND EXISTS(SELECT 1 FROM "
             "prompts p WHERE p.id=k.id AND (instr(p.session_title,char(0))>0 OR instr(p.content,char(0))>0))",
             "INSERT OR IGNORE INTO visible_changes SELECT (SELECT fingerprint FROM prompts WHERE id=k.id) FROM "
             "prompt_keys k WHERE k.key>?1",
         }) {
        QM_TRY_ASSIGN(sql::Statement s, db.cached(sql));
        QM_TRY(s.bind(1, last_key));
        QM_TRY(s.run());
    }
    // Each a lookup at the end of the rowid order.
    return db.exec(
        "DELETE FROM prompt_intake; INSERT INTO prompt_intake VALUES(coalesce((SELECT max(rowid) FROM prompts),0),"
        "coalesce((SELECT id FROM prompts ORDER BY rowid DESC LIMIT 1),''));");
}

}  // namespace qm
