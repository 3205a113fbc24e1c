/*
 * Reports to the server whether each uploaded prompt counts as project or conversation, and
 * remembers locally what the server confirmed. Each round applies the tracking scope, selects one
 * batch of rows that have no matching confirmation, posts them, and stores the confirmations only
 * after the server has acknowledged the full number. The confirmation table carries the progress:
 * a confirmed row normally drops out of the next select, so the loop needs no offset. The set of
 * rows already sent ends the loop when that does not happen.
 */
#include "service/metadata_sync.h"

#include <nlohmann/json.hpp>

#include <set>
#include <tuple>
#include <vector>

#include "common/json_parse.h"
#include "common/sqlite.h"
#include "server/server_client.h"
#include "store/store.h"
#include "store/tracking_scope.h"

namespace qm {
namespace {

constexpr std::size_t kAnswerLimit = 16384;

// Used twice in the query, for the selected kind and for the comparison with the confirmed kind;
// if the two differed, confirmed rows would be selected again. It is a macro so that the compiler
// joins it with the string literals around it, and it relies on the query's alias p for prompts. A
// prompt allowed both by its project and by its session counts as 'project'.
#define QM_KIND "CASE WHEN EXISTS(SELECT 1 FROM allowed_projects ap WHERE ap.path=p.project) THEN 'project' ELSE 'conversation' END"

// Uploaded, not withdrawn, first prompt of its fingerprint, in the tracked scope (windows not
// applied), and not yet confirmed with this kind.
constexpr const char* kUnconfirmedRows =
    "SELECT DISTINCT o.remote_id, o.remote_fingerprint, " QM_KIND " AS kind "
    "FROM server_origins o JOIN prompts p ON p.fingerprint=o.fingerprint "
    "WHERE o.identity=?1 "
    "AND p.id=(SELECT q.id FROM prompts q WHERE q.fingerprint=o.fingerprint ORDER BY q.ts_ms,q.id LIMIT 1) "
    "AND (EXISTS(SELECT 1 FROM allowed_projects ap WHERE ap.path=p.project) "
    "OR EXISTS(SELECT 1 FROM allowed_conversations ac WHERE ac.session_id=p.session_id)) "
    "AND EXISTS(SELECT 1 FROM server_receipts r WHERE r.identity=o.identity AND r.fingerprint=o.fingerprint) "
    "AND NOT EXISTS(SELECT 1 FROM server_withdrawals w WHERE w.identity=o.identity AND "
    "(w.id=o.remote_id OR w.fingerprint=o.remote_fingerprint OR w.fingerprint=o.fingerprint)) "
    "AND NOT EXISTS(SELECT 1 FROM server_metadata_receipts m WHERE m.identity=o.identity "
    "AND m.remote_id=o.remote_id AND m.remote_fingerprint=o.remote_fingerprint AND m.tracking_kind=" QM_KIND ") "
    "ORDER BY o.remote_id LIMIT ?2";

#undef QM_KIND

// One kind is kept per identity, remote id and remote fingerprint, and a newer one replaces it.
// Say a prompt was confirmed as 'conversation' and its project is allowed later: its computed kind
// becomes 'project', no confirmation matches, the row is sent again and this statement overwrites
// the old kind.
constexpr const char* kConfirm =
    "INSERT INTO server_metadata_receipts VALUES(?1,?2,?3,?4) "
    "ON CONFLICT(identity,remote_id,remote_fingerprint) DO UPDATE SET tracking_kind=excluded.tracking_kind";

using Row = std::tuple<std::string, std::string, std::string>;  // remote id, remote fingerprint, kind

// Returns at most kMetadataBatchSize rows. The remaining ones show up in later calls, once the
// rows ahead of them are confirmed; an empty result means nothing is left to send.
Result<std::vector<Row>> unconfirmed_rows(Store& store, const std::string& identity) {
    QM_TRY_ASSIGN(sql::Statement query, store.db().cached(kUnconfirmedRows));
    QM_TRY(query.bind(1, std::string_view(identity)));
    QM_TRY(query.bind(2, kMetadataBatchSize));
    std::vector<Row> rows;
    for (;;) {
        QM_TRY_ASSIGN(bool row, query.step());
        if (!row) return rows;
        rows.emplace_back(query.column_text(0), query.column_text(1), query.column_text(2));
    }
}

// Demands an object with "ok" true and "updated" equal to the number of items sent. If 200 were
// sent and the answer says 199, it does not tell which one is missing, so the whole batch counts
// as unconfirmed.
bool confirms(const json::Value& answer, std::size_t sent) {
    if (answer.kind() != json::Kind::object) return false;
    const json::Value* ok_value = answer.find("ok");
    const json::Value* updated = answer.find("updated");
    if (ok_value == nullptr || ok_value->kind() != json::Kind::boolean || !ok_value->as_bool()) return false;
    if (updated == nullptr) return false;
    if (updated->kind() == json::Kind::unsigned_integer) return updated->as_uint() == sent;
    // "-0" arrives as a signed integer; any other signed value is negative.
    return updated->kind() == json::Kind::integer && updated->as_int() == 0 && sent == 0;
}

Status send_batch(const ServerClient& client, const std::vector<Row>& rows) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& [id, fingerprint, kind] : rows) {
        items.push_back({{"fingerprint", fingerprint}, {"id", id}, {"tracking_kind", kind}});
    }
    QM_TRY_ASSIGN(HttpRequest request, client.request("POST", "api/collector/metadata"));
    request.headers.push_back({"Content-Type", "application/json"});
    // The replace handler writes U+FFFD for invalid UTF-8. With the default handler, dump() would
    // throw on such text.
    request.body = nlohmann::json{{"items", std::move(items)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.body_limit = kAnswerLimit;
    auto sent = client.http()->send(request);
    if (!sent.ok()) return Error("来源类型尚未收到回执，后续扫描会重试；未上传新正文");
    QM_TRY_ASSIGN(HttpResponse response, check_status(std::move(sent).value()));
    QM_TRY_ASSIGN(std::string body,
                  take_body(std::move(response), "来源类型回执不完整，未标记成功", "来源类型回执过大，未标记成功"));
    auto answer = json::parse(body);
    if (!answer.ok()) return Error("来源类型回执无效，未标记成功");
    if (!confirms(*answer, rows.size())) return Error("服务端未完整确认来源类型，未标记成功");
    return ok();
}

// Must run only after send_batch has succeeded, with the same rows, since it records the kinds as
// sent. If the transaction fails, the server has the kinds but the rows stay unconfirmed here, and
// a later sync sends them again.
Status record_confirmed(Store& store, const std::string& identity, const std::vector<Row>& rows) {
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(store.db()));
    QM_TRY_ASSIGN(sql::Statement insert, store.db().cached(kConfirm));
    for (const auto& [id, fingerprint, kind] : rows) {
        QM_TRY(insert.bind(1, std::string_view(identity)));
        QM_TRY(insert.bind(2, std::string_view(id)));
        QM_TRY(insert.bind(3, std::string_view(fingerprint)));
        QM_TRY(insert.bind(4, std::string_view(kind)));
        QM_TRY(insert.run());
    }
    return tx.commit();
}

}  // namespace

Status sync_source_metadata(Store& store, const Settings& settings, const ServerClient& client,
                            const std::string& identity, Instant now) {
    // Two local fingerprints can name one server record under different kinds; each confirmation
    // then flips the other back to unconfirmed. A batch holding only rows this job already sent
    // therefore ends the sync instead of sending the same rows forever.
    std::set<Row> sent;
    for (;;) {
        QM_TRY(apply_tracking_scope(store, settings, now));
        QM_TRY_ASSIGN(std::vector<Row> rows, unconfirmed_rows(store, identity));
        if (rows.empty()) return ok();
        bool progress = false;
        // insert().second is true only for a row this call has not sent yet, and |= still inserts
        // every row after the first new one. Example: one record comes up as both 'project' and
        // 'conversation'. Round one sends both, and the kind stored last, say 'conversation',
        // stays. Round two selects only the 'project' row, finds it in the set, and the sync ends
        // with success. A batch with at least one new row is sent whole, repeats included.
        for (const Row& row : rows) progress |= sent.insert(row).second;
        if (!progress) return ok();
        QM_TRY(send_batch(client, rows));
        QM_TRY(record_confirmed(store, identity, rows));
    }
}

}  // namespace qm
