/*
 * Copies the server's withdrawal list into the local store one page at a time. sync_withdrawals
 * reads the cursor from the database, fetches the page after it, checks that page as a whole, and
 * writes its rows and the new cursor in one transaction before it loops. Only the database carries
 * the cursor from round to round, so an interrupted sync resumes after the last committed page. A
 * page must be checked against the same cursor it was requested with, and before anything is
 * written.
 */
#include "server/withdrawal_sync.h"

#include <optional>
#include <string>
#include <utility>

#include "common/sqlite.h"
#include "server/withdrawal_page.h"

namespace qm {
namespace {

constexpr std::string_view kBadCursor = "撤回同步游标无效";
constexpr std::string_view kNoAnswer = "撤回状态尚未同步，请检查网络；本机采集仍可使用";
constexpr std::string_view kIncomplete = "撤回状态回执不完整，未推进同步进度";
constexpr std::string_view kTooLarge = "撤回状态回执过大，未推进同步进度";
constexpr std::string_view kInvalid = "撤回状态回执无效，未推进同步进度";
constexpr std::string_view kOutOfRange = "撤回同步回执超出范围";
constexpr std::string_view kBadRecord = "撤回同步记录无效，未推进同步进度";
constexpr std::string_view kSkipped = "撤回同步游标跳过了记录，未推进同步进度";
constexpr std::string_view kStalled = "撤回同步进度未前进";
constexpr std::string_view kUnfinished = "撤回状态仍在分批同步，请再次扫描后重试上传；本机采集已保留";

constexpr std::size_t kMaxIdBytes = 1024;
constexpr std::size_t kMaxFingerprintBytes = 128;

Result<std::int64_t> stored_cursor(Store& store, std::string_view identity) {
    QM_TRY_ASSIGN(sql::Statement query,
                  store.db().cached("SELECT after_seq FROM server_withdrawal_cursors WHERE identity=?1"));
    QM_TRY(query.bind(1, identity));
    QM_TRY_ASSIGN(const bool row, query.step());
    // An identity without a stored row starts at 0, so its first request asks for everything after
    // sequence 0.
    const std::int64_t cursor = row ? query.column_int64(0) : 0;
    if (cursor < 0) return Error(std::string(kBadCursor));
    return cursor;
}

// The page as the server answered it, not yet checked against the cursor; none when the server
// does not offer withdrawal sync.
Result<std::optional<WithdrawalPage>> fetch_page(const ServerClient& client, std::int64_t after) {
    QM_TRY_ASSIGN(HttpRequest request, client.request("GET", "api/collector/withdrawals"));
    // The endpoint has no query of its own and ours holds only digits and fixed words.
    request.url += '?';
    request.url += withdrawal_query(after);
    request.body_limit = kWithdrawalBodyLimit;

    auto sent = client.http()->send(request);
    if (!sent.ok()) return Error::wrap(std::string(kNoAnswer), std::move(sent).error());
    // Must come before check_status, which would turn a 404 into an error. The empty optional
    // makes sync_withdrawals return false without touching the cursor.
    if (sent->status == 404) return std::optional<WithdrawalPage>();
    QM_TRY_ASSIGN(HttpResponse response, check_status(std::move(sent).value()));
    QM_TRY_ASSIGN(const std::string body, take_body(std::move(response), kIncomplete, kTooLarge));

    auto page = parse_withdrawal_page(body);
    if (!page.ok()) return Error::wrap(std::string(kInvalid), std::move(page).error());
    return std::optional<WithdrawalPage>(std::move(page).value());
}

// Everything a page must satisfy before any of it is written.
Status check_page(const WithdrawalPage& page, std::int64_t cursor) {
    if (page.items.size() > kWithdrawalPageLimit || page.next_after < cursor) return Error(std::string(kOutOfRange));
    std::int64_t prev = cursor;
    for (const Withdrawal& item : page.items) {
        // Sequence numbers must rise strictly from the cursor and stay within next_after. With
        // cursor 5 and next_after 9, items 6 and 9 pass; 6 followed by 6 fails, and so does a
        // first item of 5.
        const bool valid = item.seq > prev && item.seq <= page.next_after && !item.id.empty() &&
                           item.id.size() <= kMaxIdBytes && !item.fingerprint.empty() &&
                           item.fingerprint.size() <= kMaxFingerprintBytes;
        if (!valid) return Error(std::string(kBadRecord));
        prev = item.seq;
    }
    // Here prev is the last item's seq, or the cursor itself for an empty page. Items ending at 9
    // with next_after 12 are refused, because storing 12 would skip whatever lies between; an
    // empty page must hand back the cursor unchanged.
    if (page.next_after != prev) return Error(std::string(kSkipped));
    // A page that promises more must move the cursor, or the next request would ask the same.
    if (page.has_more && (page.items.empty() || page.next_after <= cursor)) return Error(std::string(kStalled));
    return ok();
}

Status store_page(Store& store, std::string_view identity, const WithdrawalPage& page) {
    sql::Database& db = store.db();
    QM_TRY_ASSIGN(sql::Transaction transaction, sql::Transaction::begin(db));
    // The same id and fingerprint can come up again with a later seq, so a conflict updates the
    // row instead of failing, and max() keeps a repeated older page from lowering the number.
    QM_TRY_ASSIGN(sql::Statement row,
                  db.cached("INSERT INTO server_withdrawals VALUES(?1,?2,?3,?4) ON CONFLICT(identity,id,fingerprint) "
                            "DO UPDATE SET seq=max(seq,excluded.seq)"));
    for (const Withdrawal& item : page.items) {
        QM_TRY(row.bind(1, identity));
        QM_TRY(row.bind(2, std::string_view(item.id)));
        QM_TRY(row.bind(3, std::string_view(item.fingerprint)));
        QM_TRY(row.bind(4, item.seq));
        QM_TRY(row.run());
    }
    // Shares the transaction with the rows above. If the cursor were committed without them, they
    // would be lost, since later requests start after it. max() keeps the stored cursor from
    // moving back.
    QM_TRY_ASSIGN(sql::Statement cursor,
                  db.cached("INSERT INTO server_withdrawal_cursors VALUES(?1,?2) ON CONFLICT(identity) "
                            "DO UPDATE SET after_seq=max(after_seq,excluded.after_seq)"));
    QM_TRY(cursor.bind(1, identity));
    QM_TRY(cursor.bind(2, page.next_after));
    QM_TRY(cursor.run());
    return transaction.commit();
}

}  // namespace

std::string withdrawal_query(std::int64_t after) {
    return "after=" + std::to_string(after) + "&limit=" + std::to_string(kWithdrawalPageLimit);
}

Result<bool> sync_withdrawals(Store& store, const ServerClient& client, std::string_view identity) {
    for (int pages = 0;;) {
        QM_TRY_ASSIGN(const std::int64_t cursor, stored_cursor(store, identity));
        QM_TRY_ASSIGN(const std::optional<WithdrawalPage> page, fetch_page(client, cursor));
        if (!page) return false;
        QM_TRY(check_page(*page, cursor));
        ++pages;
        QM_TRY(store_page(store, identity, *page));
        // Tested before the page cap, so a tenth page that is also the last one returns true. A
        // tenth page that promises more ends in the error below, with all ten pages already
        // stored.
        if (!page->has_more) return true;
        if (pages == kWithdrawalPagesPerCall) return Error(std::string(kUnfinished));
    }
}

}  // namespace qm
