#pragma once
// The request and response values of the HTTPS client.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"

namespace qm {

struct HttpHeader {
    std::string name;
    std::string value;
    // A credential: the client never writes it to any text it produces (errors, diagnostics).
    bool sensitive = false;
};

// A header field value the client will send: no control characters but the tab, no DEL.
bool is_valid_header_value(std::string_view value);
// A header field name: one or more token characters.
bool is_valid_header_name(std::string_view name);

// Received header fields in arrival order; names compare without regard to ASCII case.
class HttpHeaders {
public:
    void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
    // The first value under `name`.
    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> get_all(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    void clear() { fields_.clear(); }
    // Joins an obsolete folded continuation line to the last field with one space.
    void continue_last(std::string_view more) {
        if (fields_.empty()) return;
        fields_.back().second += ' ';
        fields_.back().second += more;
    }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// A body streamed from an open file: `length` bytes from offset 0. The descriptor stays the
// caller's and must stay open while the request runs.
struct FileBody {
    int fd = -1;
    std::uint64_t length = 0;
};

// No body, an in-memory body, or one streamed from a file.
using HttpBody = std::variant<std::monostate, std::string, FileBody>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;  // absolute http or https URL
    std::vector<HttpHeader> headers;
    HttpBody body;
    // The most body bytes the caller will take; more makes the body `too_large`.
    std::size_t body_limit = 0;
    // Told of each piece of the final answer's body as it arrives, within the body limit and
    // before the piece is kept, with the answer's status and headers. Returning false stops the
    // transfer there (the body is then `incomplete`).
    std::function<bool(int status, const HttpHeaders& headers, std::string_view piece)> on_body_piece;
};

enum class BodyState {
    complete,
    incomplete,  // the transfer failed after the status and headers had arrived
    too_large,   // more than the request's body limit arrived; reading stopped there
};

// An answer: status and headers arrived. Whether its body did is told apart, so that callers
// judge the status first.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    BodyState body_state = BodyState::complete;
    std::string body;          // only when complete
    std::string body_failure;  // the transport's description when incomplete (context only)
};

// The body of a complete response, else an error with the caller's text for the case (the
// transport's description kept as inner context).
Result<std::string> take_body(HttpResponse&& response, std::string_view incomplete_text,
                              std::string_view too_large_text);

}  // namespace qm
