/*
 * Loads and saves how far a session file has been read, and the file identity noted at that point.
 * The identity sits in a second table that repeats the offset and header hash, and loading joins
 * on both, so it counts only for the exact position it was saved with. save_file_identity
 * therefore needs the same offset and hash as the save_cursor call it belongs to.
 */
#include "scanner/cursor.h"

namespace qm {

Result<std::optional<Cursor>> load_cursor(Store& store, std::string_view path) {
    QM_TRY_ASSIGN(sql::Statement query,
                  store.db().cached("SELECT c.offset,c.header_hash,c.context,c.visited,f.size,f.mtime_ns,f.ctime_ns,"
                                    "f.inode,f.device,f.mode FROM cursors c LEFT JOIN cursor_files f ON "
                                    "f.path=c.path AND f.offset=c.offset AND f.header_hash=c.header_hash "
                                    "WHERE c.path=?1"));
    QM_TRY(query.bind(1, path));
    QM_TRY_ASSIGN(bool row, query.step());
    // A path without a row is a normal result, an empty optional, and not an error.
    if (!row) return std::optional<Cursor>();
    Cursor cursor;
    cursor.path = std::string(path);
    cursor.offset = query.column_int64(0);
    cursor.header_hash = query.column_text(1);
    cursor.context_json = query.column_text(2);
    // An unreadable context does not fail the load; the other columns are still returned.
    if (auto context = file_context_from_json(cursor.context_json)) cursor.context = std::move(context).value();
    cursor.visited = query.column_text(3);
    // The size is null when the join found no partner, for example when the cursor has moved from
    // 100 to 250 and the identity kept is still the one for 100.
    if (!query.column_is_null(4)) {
        // The values are positional: columns 4 to 9 of the query must stay in the member order of
        // FileIdentity.
        cursor.identity = FileIdentity{query.column_int64(4), query.column_int64(5), query.column_int64(6),
                                       query.column_int64(7), query.column_int64(8), query.column_int64(9)};
    }
    return std::optional<Cursor>(std::move(cursor));
}

Status save_cursor(Store& store, std::string_view path, std::int64_t offset, std::string_view header_hash,
                   const FileContext& context, std::string_view visit_id) {
    // VALUES names no columns, so the five parameters must follow the column order of the
    // `cursors` table.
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

Status save_visit(Store& store, std::string_view path, std::string_view visit_id) {
    // A path without a cursor row matches nothing, and no row is added for it.
    QM_TRY_ASSIGN(sql::Statement update, store.db().cached("UPDATE cursors SET visited=?2 WHERE path=?1"));
    QM_TRY(update.bind(1, path));
    QM_TRY(update.bind(2, visit_id));
    return update.run();
}

Status save_file_identity(Store& store, std::string_view path, std::int64_t offset, std::string_view header_hash,
                          const std::optional<FileIdentity>& identity) {
    // The old row has to go: if the cursor is saved again with the same offset and hash, the join
    // would bring back an identity that no longer holds.
    if (!identity) {
        QM_TRY_ASSIGN(sql::Statement forget, store.db().cached("DELETE FROM cursor_files WHERE path=?1"));
        QM_TRY(forget.bind(1, path));
        return forget.run();
    }
    QM_TRY_ASSIGN(sql::Statement upsert,
                  store.db().cached("INSERT OR REPLACE INTO cursor_files(path,offset,header_hash,size,mtime_ns,"
                                    "ctime_ns,inode,device,mode) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)"));
    QM_TRY(upsert.bind(1, path));
    QM_TRY(upsert.bind(2, offset));
    QM_TRY(upsert.bind(3, header_hash));
    QM_TRY(upsert.bind(4, identity->size));
    QM_TRY(upsert.bind(5, identity->mtime_ns));
    QM_TRY(upsert.bind(6, identity->ctime_ns));
    QM_TRY(upsert.bind(7, identity->inode));
    QM_TRY(upsert.bind(8, identity->device));
    QM_TRY(upsert.bind(9, identity->mode));
    return upsert.run();
}

}  // namespace qm
