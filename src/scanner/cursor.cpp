#include "scanner/cursor.h"

namespace qm {

Result<std::optional<Cursor>> load_cursor(Store& store, std::string_view path) {
    QM_TRY_ASSIGN(sql::Statement query,
                  store.db().cached("SELECT offset,header_hash,context,visited FROM cursors WHERE path=?1"));
    QM_TRY(query.bind(1, path));
    QM_TRY_ASSIGN(bool row, query.step());
    if (!row) return std::optional<Cursor>();
    Cursor cursor;
    cursor.path = std::string(path);
    cursor.offset = query.column_int64(0);
    cursor.header_hash = query.column_text(1);
    if (auto context = file_context_from_json(query.column_text(2))) cursor.context = std::move(context).value();
    cursor.visited = query.column_text(3);
    return std::optional<Cursor>(std::move(cursor));
}

Status save_cursor(Store& store, std::string_view path, std::int64_t offset, std::string_view header_hash,
                   const FileContext& context, std::string_view visit_id) {
    QM_TRY_ASSIGN(sql::Statement upsert,
                  store.db().cached("INSERT INTO cursors VALUES(?1,?2,?3,?4,?5) ON CONFLICT(path) DO UPDATE SET "
                                    "offset=excluded.offset,header_hash=excluded.header_hash,"
                                    "context=excluded.context,visited=excluded.visited"));
    QM_TRY(upsert.bind(1, path));
    QM_TRY(upsert.bind(2, offset));
    QM_TRY(upsert.bind(3, header_hash));
    QM_TRY(upsert.bind(4, std::string_view(file_context_json(context))));
    QM_TRY(upsert.bind(5, visit_id));
    return upsert.run();
}

}  // namespace qm
