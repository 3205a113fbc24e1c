/*
 * Runs the archive statements of an upload: it reads pending prompts in batches, loads the text
 * and source of one, and stores the server's answer and the run's own row. An item from
 * pending_prompts goes through load_upload and then supplies the id and fingerprint that the
 * receipt or withdrawal is stored under. insert_run has to come before finish_run, which updates
 * that row and reads it back.
 */
#include "service/upload_records.h"

#include "common/time_text.h"
#include "store/tracking_scope.h"
#include "store/visible_prompts.h"

namespace qm {
namespace {

// The texts are bound in list order to ?1, ?2 and so on, so a caller's list must follow the
// numbering in its SQL, not the order of the columns.
Status run_texts(Store& store, std::string_view sql, std::initializer_list<std::string_view> texts) {
    QM_TRY_ASSIGN(sql::Statement statement, store.db().cached(sql));
    int index = 0;
    for (const std::string_view text : texts) QM_TRY(statement.bind(++index, text));
    return statement.run();
}

}  // namespace

Result<std::vector<PromptItem>> pending_prompts(Store& store, const Settings& settings, Instant now, int limit) {
    // The scope tables are refreshed for the same `now` that is bound below, so the scope and the
    // query judge by one moment.
    QM_TRY(apply_tracking_scope(store, settings, now));
    // Built once, because the text takes no settings: between calls only the two bound values and
    // the scope tables differ.
    static const std::string batch = visible_prompts_statement(upload_batch_select());
    QM_TRY_ASSIGN(sql::Statement query, store.db().cached(batch));
    QM_TRY(query.bind(1, now.ms()));
    QM_TRY(query.bind(2, limit));
    std::vector<PromptItem> items;
    for (;;) {
        QM_TRY_ASSIGN(std::optional<PromptItem> item, next_prompt_item(query));
        if (!item) return items;
        items.push_back(std::move(*item));
    }
}

Result<PendingUpload> load_upload(Store& store, PromptItem item) {
    QM_TRY_ASSIGN(sql::Statement body, store.db().cached("SELECT content,source FROM prompts WHERE id=?1"));
    QM_TRY(body.bind(1, std::string_view(item.id)));
    QM_TRY_ASSIGN(const bool found, body.step());
    if (!found) return Error("待上传记录已不在本机存档中");
    // The item is moved only now, after the step, because the id bound above is a view into it.
    return PendingUpload{UploadRow{std::move(item), body.column_text(0)}, body.column_text(1)};
}

Result<bool> titles_withheld(Store& store, const Settings& settings, std::string_view session_id) {
    // Any keyword settles the answer without a query; with none set, a row in keyword_sessions is
    // still enough to withhold the title.
    if (!settings.excluded_keywords.empty()) return true;
    QM_TRY_ASSIGN(sql::Statement query,
                  store.db().cached("SELECT EXISTS(SELECT 1 FROM keyword_sessions WHERE session_id=?1)"));
    QM_TRY(query.bind(1, session_id));
    QM_TRY_ASSIGN(const bool row, query.step());
    // SELECT EXISTS yields a row in either case, holding 0 or 1, so the column decides and not the
    // presence of the row.
    return row && query.column_int64(0) != 0;
}

Status record_receipt(Store& store, std::string_view identity, const PromptItem& prompt, Instant now) {
    // Three texts fill four columns: the fingerprint is used twice, as ?2. OR IGNORE passes over a
    // row that clashes with a stored one, here and for the receipt, so the earlier receipt keeps
    // its time.
    QM_TRY(run_texts(store, "INSERT OR IGNORE INTO server_origins VALUES(?1,?2,?3,?2)",
                     {identity, prompt.fingerprint, prompt.id}));
    const std::string ack_at = rfc3339_millis(now);
    return run_texts(store, "INSERT OR IGNORE INTO server_receipts VALUES(?1,?2,?3,?4)",
                     {identity, prompt.fingerprint, prompt.id, ack_at});
}

Status record_withdrawal(Store& store, std::string_view identity, const PromptItem& prompt) {
    return run_texts(store, "INSERT OR IGNORE INTO server_withdrawals VALUES(?1,?2,?3,0)",
                     {identity, prompt.id, prompt.fingerprint});
}

Status insert_run(Store& store, std::string_view run_id, Instant started, std::string_view document_url) {
    const std::string started_at = rfc3339_millis(started);
    // "uncertain" with count 0 is what remains if the run stops before finish_run.
    return run_texts(store, "INSERT INTO runs VALUES(?1,?2,'uncertain',0,'正在同步到服务端，等待确认',?3)",
                     {run_id, started_at, document_url});
}

Result<Run> finish_run(Store& store, std::string_view run_id, std::string_view status, std::uint64_t count,
                       std::string_view message) {
    {
        QM_TRY_ASSIGN(sql::Statement update,
                      store.db().cached("UPDATE runs SET status=?1,count=?2,message=?3 WHERE id=?4"));
        QM_TRY(update.bind(1, status));
        QM_TRY(update.bind(2, static_cast<std::int64_t>(count)));
        QM_TRY(update.bind(3, message));
        QM_TRY(update.bind(4, run_id));
        QM_TRY(update.run());
    }
    QM_TRY_ASSIGN(sql::Statement read, store.db().cached("SELECT " + std::string(kRunColumns) + " FROM runs WHERE id=?1"));
    QM_TRY(read.bind(1, run_id));
    QM_TRY_ASSIGN(std::optional<Run> run, next_run_row(read));
    // An UPDATE that matches no row still succeeds, so a missing run shows only here.
    if (!run) return Error("上传记录已不在本机存档中");
    return std::move(*run);
}

}  // namespace qm
