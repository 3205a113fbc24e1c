/*
 * Settles on a data folder, opens the archive there and applies pending data changes before
 * handing the open store to the caller. Two migrations run through `run_once`, which looks for a
 * marker in `meta`; the message rewrite has no marker and runs on every call. Any error ends the
 * preparation, and the caller gets no store.
 */
#include "desktop/prepare_archive.h"

#include <cstdlib>

#include "common/private_path.h"
#include "common/sqlite.h"
#include "platform/folders.h"
#include "store/settings.h"

namespace qm {
namespace {

constexpr const char* kPrivateTitles = "desktop_private_titles_v1";
constexpr const char* kServer = "desktop_server_v1";

// The marker goes into the same transaction as the copied session ids, so neither is committed
// without the other. An interrupted run finds no marker next time and starts over.
Status migrate_private_titles(Store& store) {
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(store.db()));
    QM_TRY(store.db().exec(
        "INSERT OR IGNORE INTO keyword_sessions SELECT DISTINCT p.session_id FROM prompts p "
        "JOIN fingerprints f ON f.fingerprint=p.fingerprint WHERE f.excluded=1"));
    QM_TRY(store.db().exec("INSERT INTO meta(key,value) VALUES('desktop_private_titles_v1','1')"));
    return tx.commit();
}

// Rewrites the stored settings once in the current key set; on a new archive this stores the defaults.
Status migrate_server(Store& store) {
    QM_TRY_ASSIGN(Settings settings, load_settings(store));
    QM_TRY_ASSIGN(std::string text, settings_to_stored_text(settings));
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(store.db()));
    {
        // The inner block ends the statement's life before the transaction commits.
        QM_TRY_ASSIGN(sql::Statement put,
                      store.db().prepare("INSERT INTO meta(key,value) VALUES('config',?1) "
                                         "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
        QM_TRY(put.bind(1, std::string_view(text)));
        QM_TRY(put.run());
    }
    QM_TRY(store.db().exec("INSERT INTO meta(key,value) VALUES('desktop_server_v1','1')"));
    return tx.commit();
}

// Repeating this is harmless, since the text depends only on `document_url` and the status is left
// alone. A null address matches neither pattern and gets the ELSE text.
Status rewrite_uncertain_run_messages(Store& store) {
    return store.db().exec(
        "UPDATE runs SET message=CASE "
        "WHEN document_url LIKE '%/docx/%' OR document_url LIKE '%/wiki/%' "
        "THEN '旧版目标的上传结果未核实；历史状态已保留，新版本不会继续写入旧目标。' "
        "ELSE '上次同步未收到完整回执；本机记录仍保留，服务端按相同记录 ID 查重。' END "
        "WHERE status='uncertain'");
}

// Any stored value counts as done. The migration must write `marker` itself; otherwise it would
// run on every start.
Status run_once(Store& store, const char* marker, Status (*migration)(Store&)) {
    QM_TRY_ASSIGN(std::optional<std::string> done, meta_get(store, marker));
    if (done) return ok();
    return migration(store);
}

}  // namespace

Result<PreparedArchive> prepare_archive() {
    const char* env = std::getenv("QUILLMARSH_DATA_DIR");
    // The default folder is resolved even when the variable wins: a start without it must fail.
    QM_TRY_ASSIGN(std::filesystem::path default_folder, platform::app_data_folder());
    // A variable that is set but empty still wins: no folder is created and the database path is
    // the bare file name, relative to the working folder.
    std::filesystem::path folder = env != nullptr ? std::filesystem::path(env) : default_folder;
    // Created private; a folder that exists (say one the variable names) keeps its mode.
    if (!folder.empty()) QM_TRY(create_private_folder(folder));
    std::filesystem::path database_path = folder / kArchiveFileName;
    QM_TRY_ASSIGN(Store store, open_store(database_path));
    QM_TRY(run_once(store, kPrivateTitles, migrate_private_titles));
    QM_TRY(run_once(store, kServer, migrate_server));
    QM_TRY(rewrite_uncertain_run_messages(store));
    return PreparedArchive{std::move(database_path), std::move(store)};
}

}  // namespace qm
