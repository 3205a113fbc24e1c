#include "store/visible_prompts.h"

namespace qm {
namespace {

// A prompt is tracked when an allowed project or conversation holds it inside its window and it
// is not later than now. Written as conditions on the prompt row rather than a UNION of ids, so
// SQLite can walk a page in time order without first deriving every tracked prompt.
#define QM_TRACKED(p)                                                                              \
    "(" p ".ts_ms<=?1 AND (EXISTS(SELECT 1 FROM allowed_projects tp WHERE tp.path=" p ".project "  \
    "AND tp.cutoff_ms<=" p ".ts_ms) OR EXISTS(SELECT 1 FROM allowed_conversations tc "             \
    "WHERE tc.session_id=" p ".session_id AND tc.cutoff_ms<=" p ".ts_ms)))"

constexpr std::string_view kText =
    "WITH tracked AS (SELECT p.* FROM prompts p WHERE " QM_TRACKED("p") "), "
    "ranked AS (SELECT t.id AS id,t.fingerprint AS fingerprint,t.project AS project,"
    "t.session_id AS session_id,t.session_title AS session_title,t.timestamp AS timestamp,"
    "t.ts_ms AS ts_ms,t.preview AS preview,t.chars AS chars,"
    // Withdrawn on the server, under the active identity: by id, by fingerprint, or through the
    // server record this fingerprint was uploaded as.
    "(EXISTS(SELECT 1 FROM server_withdrawals w WHERE w.identity=(SELECT identity FROM active_target) "
    "AND (w.id=t.id OR w.fingerprint=t.fingerprint)) OR EXISTS(SELECT 1 FROM server_origins o "
    "JOIN server_withdrawals w ON w.identity=o.identity AND (w.id=o.remote_id OR "
    "w.fingerprint=o.remote_fingerprint) WHERE o.identity=(SELECT identity FROM active_target) "
    "AND o.fingerprint=t.fingerprint)) AS withdrawn,"
    "CASE WHEN ap.path IS NOT NULL AND t.ts_ms>=ap.cutoff_ms THEN 'project' ELSE 'conversation' END "
    "AS tracking_kind,"
    "COALESCE(ap.name,NULLIF(ac.title,''),NULLIF(t.project,''),'单独对话') AS project_name,"
    "f.excluded AS excluded,"
    "CASE WHEN (SELECT identity FROM active_target)='' THEN f.upload_state "
    "WHEN EXISTS(SELECT 1 FROM server_receipts r WHERE r.identity=(SELECT identity FROM active_target) "
    "AND r.fingerprint=t.fingerprint) THEN 'uploaded' ELSE 'pending' END AS upload_state,"
    // 1 for the earliest tracked prompt of its fingerprint (by time, then id), 2 for any later one.
    "CASE WHEN EXISTS(SELECT 1 FROM prompts q WHERE q.fingerprint=t.fingerprint AND "
    "(q.ts_ms<t.ts_ms OR (q.ts_ms=t.ts_ms AND q.id<t.id)) AND " QM_TRACKED("q") ") THEN 2 ELSE 1 END AS rn "
    "FROM tracked t JOIN fingerprints f ON f.fingerprint=t.fingerprint "
    "LEFT JOIN allowed_projects ap ON ap.path=t.project "
    "LEFT JOIN allowed_conversations ac ON ac.session_id=t.session_id), "
    "visible AS (SELECT *,CASE WHEN withdrawn THEN 'withdrawn' WHEN excluded=1 THEN 'excluded' "
    "WHEN upload_state='uncertain' THEN 'uncertain' WHEN rn>1 THEN 'duplicate' "
    "WHEN upload_state='uploaded' THEN 'uploaded' ELSE 'pending' END AS status FROM ranked)";

constexpr std::string_view kTrackedPrompt = QM_TRACKED("p");

#undef QM_TRACKED

std::string columns_select() { return "SELECT " + std::string(kPromptItemColumns); }

}  // namespace

std::string visible_prompts_statement(std::string_view final_select) {
    std::string out(kText);
    out += ' ';
    out += final_select;
    return out;
}

std::string_view tracked_prompt_condition() { return kTrackedPrompt; }

std::string status_summary_select() { return "SELECT status,count(*) FROM visible GROUP BY status"; }

std::string list_count_select() { return "SELECT count(*) FROM visible WHERE " + std::string(kPromptFilter); }

std::string list_page_select() {
    return columns_select() + " FROM visible WHERE " + std::string(kPromptFilter) +
           " ORDER BY ts_ms DESC,id LIMIT 40 OFFSET ?6";
}

std::string detail_select() {
    return columns_select() +
           ",(SELECT content FROM prompts body WHERE body.id=visible.id) FROM visible WHERE id=?2";
}

std::string detail_page_select() { return columns_select() + " FROM visible WHERE id=?2"; }

std::string exclusion_check_select() { return "SELECT status='withdrawn' FROM visible WHERE id=?2"; }

std::string upload_batch_select() {
    return columns_select() +
           ",(SELECT octet_length(content) FROM prompts body WHERE body.id=visible.id) FROM visible "
           "WHERE status='pending' ORDER BY ts_ms,id LIMIT ?2";
}

Result<PromptItem> map_prompt_row(const sql::Statement& row) {
    PromptItem item;
    item.id = row.column_text(0);
    item.fingerprint = row.column_text(1);
    item.project = row.column_text(2);
    item.project_name = row.column_text(3);
    item.session_id = row.column_text(4);
    item.session_title = row.column_text(5);
    item.timestamp = row.column_text(6);
    item.preview = row.column_text(7);
    item.status = row.column_text(8);
    item.chars = row.column_int64(9);
    item.tracking_kind = row.column_text(10);
    return item;
}

Result<std::optional<PromptItem>> next_prompt_item(sql::Statement& rows) {
    QM_TRY_ASSIGN(bool has_row, rows.step());
    if (!has_row) return std::optional<PromptItem>();
    QM_TRY_ASSIGN(PromptItem item, map_prompt_row(rows));
    return std::optional<PromptItem>(std::move(item));
}

}  // namespace qm
