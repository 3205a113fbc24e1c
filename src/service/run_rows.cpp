/*
 * Converts statement rows into Run values by fixed column positions 0 to 5, so the query must
 * select kRunColumns in exactly that order.
 */
#include "service/run_rows.h"

namespace qm {

Result<Run> map_run_row(const sql::Statement& row) {
    const std::int64_t count = row.column_int64(3);
    // SQLite reads NULL or a text such as 'abc' as integer 0, so the value alone cannot reveal a
    // bad count and the stored type is tested too. A negative count would turn into a huge number
    // in the unsigned cast below.
    if (count < 0 || row.column_type(3) != SQLITE_INTEGER) return Error("上传记录的确认条数无效");
    Run run;
    run.id = row.column_text(0);
    run.started_at = row.column_text(1);
    run.status = row.column_text(2);
    run.count = static_cast<std::uint64_t>(count);
    run.message = row.column_text(4);
    run.document_url = row.column_text(5);
    return run;
}

Result<std::optional<Run>> next_run_row(sql::Statement& rows) {
    QM_TRY_ASSIGN(bool has_row, rows.step());
    if (!has_row) return std::optional<Run>();
    QM_TRY_ASSIGN(Run run, map_run_row(rows));
    return std::optional<Run>(std::move(run));
}

}  // namespace qm
