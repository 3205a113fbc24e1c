#include "store/pass_marks.h"

namespace qm {

Result<std::optional<std::int64_t>> archive_write_count(Store& store) {
    QM_TRY_ASSIGN(sql::Statement query, store.db().cached("SELECT count FROM archive_writes WHERE id=1"));
    QM_TRY_ASSIGN(const bool row, query.step());
    if (!row) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(query.column_int64(0));
}

Result<bool> pass_is_current(Store& store, std::string_view pass, std::string_view inputs) {
    QM_TRY_ASSIGN(sql::Statement query,
                  store.db().cached("SELECT EXISTS(SELECT 1 FROM pass_marks p JOIN archive_writes w ON w.id=1 "
                                    "WHERE p.pass=?1 AND p.inputs=?2 AND p.writes=w.count)"));
    QM_TRY(query.bind(1, pass));
    QM_TRY(query.bind(2, inputs));
    QM_TRY_ASSIGN(const bool row, query.step());
    return row && query.column_int64(0) != 0;
}

void PassMarks::add(std::string_view pass, std::string_view inputs, const std::optional<std::int64_t>& count_before) {
    if (count_before) marks_.push_back({std::string(pass), std::string(inputs), *count_before});
}

Status PassMarks::write(Store& store) const {
    for (const PassMark& mark : marks_) {
        QM_TRY_ASSIGN(sql::Statement upsert, store.db().cached("INSERT OR REPLACE INTO pass_marks VALUES(?1,?2,?3)"));
        QM_TRY(upsert.bind(1, std::string_view(mark.pass)));
        QM_TRY(upsert.bind(2, mark.count_before));
        QM_TRY(upsert.bind(3, std::string_view(mark.inputs)));
        QM_TRY(upsert.run());
    }
    return ok();
}

}  // namespace qm
