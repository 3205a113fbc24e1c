/*
 * Maps an HTTP status to success or to a fixed user message, and lets a response through to its
 * caller only when that mapping succeeds.
 */
#include "server/server_status.h"

namespace qm {

Status check_status_code(int status) {
    if (status >= 200 && status <= 299) return ok();
    if (status >= 300 && status <= 399) return Error("服务端要求重定向，已停止；请填写最终 HTTPS 地址", status);
    switch (status) {
        case 400:
        case 413:
        case 422:
            return Error("服务端拒绝了记录，请检查服务端版本和输入格式；本机记录已保留", status);
        case 401:
        case 403:
            return Error("个人采集密钥无效、已重置或账号已停用，请更新本人密钥", status);
        case 426:
            return Error("服务端要求升级采集器，请在软件更新中检查并安装新版；本机记录已保留", status);
        case 429:
            return Error("服务端正在限流，请稍后重试", status);
        // Catches every status not named above, such as 404, 500 or a value below 200. A caller
        // for which 404 has a meaning of its own must test it before calling.
        default:
            return Error("服务端暂时无法处理请求，本机记录已保留", status);
    }
}

Result<HttpResponse> check_status(HttpResponse&& response) {
    QM_TRY(check_status_code(response.status));
    return std::move(response);
}

}  // namespace qm
