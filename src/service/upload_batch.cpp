/*
 * Sends one prompt in a single POST and turns the server's answer into a withdrawn flag or an
 * error. The body goes to a temporary file first, so the request can stream it with a known
 * length. The answer then passes the transport check, the status check, the size-limited read and
 * the receipt reading, in that order. A caller gets a flag only for an answer that reads as a
 * receipt.
 */
#include "service/upload_batch.h"

#include "common/json_parse.h"
#include "common/json_value.h"
#include "common/temp_file.h"

namespace qm {
namespace {

constexpr const char* kUnconfirmed = "服务端未确认记录，未标记成功";

bool is_true(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::boolean && value->as_bool();
}

}  // namespace

Result<bool> read_upload_receipt(std::string_view body) {
    auto answer = json::parse(body);
    if (!answer.ok()) return Error("服务端回执格式无效，未标记成功");
    if (answer->kind() != json::Kind::object) return Error(kUnconfirmed);
    const json::Value* accepted = answer->find("accepted");
    // `{"accepted":false}` is a receipt and yields false, while `{"withdrawn":true}` alone is an
    // error because `accepted` is missing.
    if (accepted == nullptr || accepted->kind() != json::Kind::boolean) return Error(kUnconfirmed);
    // Its value is not examined: a server answers false for an id it already holds (a resend after
    // a lost answer), and refusing that receipt would resend the prompt for ever.
    return is_true(answer->find("withdrawn"));
}

Result<bool> upload_batch(const ServerClient& client, const UploadRow& row, std::string_view source,
                          bool titles_withheld) {
    auto created = TempFile::create();
    if (!created.ok()) return Error::wrap("无法创建临时上传文件", std::move(created).error());
    TempFile file = std::move(created).value();
    if (Status written = write_upload_body(file, row, source, titles_withheld); !written.ok())
        return Error::wrap("无法准备上传记录", std::move(written).error());
    // Writing leaves the position at the end of the body, so it goes back to the start before the
    // descriptor is handed on.
    QM_TRY(file.rewind());
    QM_TRY_ASSIGN(const std::uint64_t length, file.size());

    QM_TRY_ASSIGN(HttpRequest request, client.request("POST", "api/collector/prompts"));
    request.headers.push_back({"Content-Type", "application/json"});
    // The request carries the descriptor, not the file object, so `file` has to stay alive until
    // the send has returned.
    request.body = FileBody{file.fd(), length};
    request.body_limit = kUploadReceiptLimit;
    auto sent = client.http()->send(request);
    if (!sent.ok()) return Error::wrap("未收到完整上传回执，记录已保留；重试按相同 ID 查重", std::move(sent).error());
    QM_TRY_ASSIGN(HttpResponse response, check_status(std::move(sent).value()));
    QM_TRY_ASSIGN(const std::string body,
                  take_body(std::move(response), "未收到完整上传回执，记录已保留", "服务端回执过大，未标记成功"));
    return read_upload_receipt(body);
}

}  // namespace qm
