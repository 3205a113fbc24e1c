/*
 * Runs one HTTP exchange at a time on a reused libcurl easy handle and turns it into a response or
 * an error. HttpClient::create initialises libcurl and makes the handle; send validates the
 * request, takes the mutex, resets the handle and points its options at a Transfer on the stack.
 * During curl_easy_perform the callbacks record status, headers, body and file position in that
 * Transfer. Afterwards headers_done decides between an error and a response, and the remaining
 * flags choose the body state.
 */
#include "server/http_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace qm {

struct HttpClient::Handle {
    CURL* easy = nullptr;
    ~Handle() {
        if (easy != nullptr) curl_easy_cleanup(easy);
    }
};

namespace {

// The initialisation runs once per process and its result is kept, so after a failure later create
// calls report the same error instead of trying again.
std::once_flag g_curl_init_once;
CURLcode g_curl_init_result = CURLE_OK;

// What one transfer collects from libcurl's callbacks.
struct Transfer {
    int status = 0;
    // Set by the blank line that ends a header block with status 200 or above; until then send
    // reports that no answer came.
    bool headers_done = false;
    HttpHeaders headers;
    std::string body;
    std::size_t body_limit = 0;
    bool too_large = false;
    const HttpRequest* request = nullptr;

    // Borrowed from the request and set only for a file body. on_read and on_seek are registered
    // in that same case, so they dereference it unchecked.
    const FileBody* file = nullptr;
    std::uint64_t file_offset = 0;
    // Filled by on_read before it aborts; send prefers it to libcurl's text because it names the
    // actual cause.
    std::string file_error;
};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "HTTP/1.1 200 OK" or "HTTP/2 200": the three-digit code, or 0.
int parse_status_line(std::string_view line) {
    const auto space = line.find(' ');
    // Three characters must follow the space: in "HTTP/2 200" it is at index 6 and the size is 10,
    // which is just enough.
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    int code = 0;
    for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

// libcurl passes one complete header line per call. Any return value other than n aborts the
// transfer, so ignored lines return n too.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (starts_with(line, "HTTP/")) {
        // A new header block: an interim 1xx answer is replaced by the final one.
        t.status = parse_status_line(line);
        t.headers_done = false;
        t.headers.clear();
        return n;
    }
    if (t.headers_done) return n;  // trailers of a chunked body
    if (line.empty()) {
        // The blank line after a 1xx block leaves the flag unset, so a connection lost after an
        // interim 100 still counts as no answer. An unreadable status line, stored as 0, ends the
        // same way.
        if (t.status >= 200) t.headers_done = true;
        return n;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation line joins the previous field with one space.
        t.headers.continue_last(trim_ows(line));
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t.headers.add(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The held body never exceeds the limit, so the subtraction cannot wrap. With a limit of 10
    // and 8 bytes held, a piece of 2 fits; a piece of 3 is refused whole.
    if (n > t.body_limit - t.body.size()) {
        t.too_large = true;
        return 0;  // makes libcurl stop the transfer at once
    }
    // Asked before the append, so a refused piece never enters the body. too_large stays false
    // here, and send therefore reports the stopped transfer as incomplete.
    if (t.request->on_body_piece && !t.request->on_body_piece(t.status, t.headers, std::string_view(data, n)))
        return 0;
    t.body.append(data, n);
    return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::uint64_t remaining = t.file->length - t.file_offset;
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(remaining, size * count));
    if (want == 0) return 0;
    for (;;) {
        // pread leaves the descriptor's own position alone, so on_seek only has to change
        // file_offset. A short read is fine: libcurl calls again for the rest.
        const ssize_t got = ::pread(t.file->fd, buffer, want, static_cast<off_t>(t.file_offset));
        if (got > 0) {
            t.file_offset += static_cast<std::uint64_t>(got);
            return static_cast<size_t>(got);
        }
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes while some are still wanted means the file ended early, say 60 bytes where
        // 100 were stated. The length has already been announced, so the upload has to be aborted.
        t.file_error = got == 0 ? "the request body file is shorter than its stated length"
                                : std::string("cannot read the request body file: ") + std::strerror(errno);
        return CURL_READFUNC_ABORT;
    }
}

// libcurl rewinds the body when it resends a request on a fresh connection.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto& t = *static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t.file->length)
        return CURL_SEEKFUNC_FAIL;
    t.file_offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Copies the names into an HttpHeaders to use its case-insensitive lookup, so "content-type"
// counts as Content-Type.
bool has_header(const HttpRequest& request, std::string_view name) {
    HttpHeaders names;
    for (const auto& h : request.headers) names.add(h.name, "");
    return names.get(name).has_value();
}

// Owns the header list. libcurl keeps only the pointer, so this object must outlive the transfer.
class HeaderList {
public:
    ~HeaderList() { curl_slist_free_all(list_); }
    bool append(const std::string& line) {
        // A failed append returns null and leaves the old list intact; list_ changes only on
        // success, so the destructor still frees the earlier entries.
        curl_slist* next = curl_slist_append(list_, line.c_str());
        if (next == nullptr) return false;
        list_ = next;
        return true;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

std::string describe(CURLcode code, const char* error_buffer) {
    return error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
}

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings) {
    std::call_once(g_curl_init_once, [] { g_curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (g_curl_init_result != CURLE_OK)
        return Error(std::string("cannot initialise libcurl: ") + curl_easy_strerror(g_curl_init_result));
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return Error("libcurl has no TLS support");
    if (settings.user_agent && !is_valid_header_value(*settings.user_agent))
        return Error("the User-Agent text is not a valid header value");
    auto handle = std::make_unique<Handle>();
    handle->easy = curl_easy_init();
    if (handle->easy == nullptr) return Error("cannot create a libcurl handle");
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(settings), std::move(handle)));
}

HttpClient::HttpClient(HttpClientSettings settings, std::unique_ptr<Handle> handle)
    : settings_(std::move(settings)), handle_(std::move(handle)) {}

// Defined here because deleting the unique_ptr's target needs the complete Handle type.
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
    // A method is a token like a header name, so the same check keeps spaces and line breaks out
    // of the request line.
    if (!is_valid_header_name(request.method)) return Error("invalid request method");
    // Header names may be shown; values never are.
    for (const auto& h : request.headers) {
        if (!is_valid_header_name(h.name)) return Error("invalid request header name");
        if (!is_valid_header_value(h.value)) return Error("invalid value of the request header " + h.name);
    }

    const bool is_empty = std::holds_alternative<std::monostate>(request.body);
    // Every method but GET and HEAD without a body sends one, empty if need be, with its length.
    const bool sends_body = !(is_empty && (request.method == "GET" || request.method == "HEAD"));

    HeaderList header_list;
    // A name with nothing after the colon removes a header libcurl would add itself. Without
    // Expect, a large body is sent without first waiting for a 100 answer.
    bool listed = header_list.append("Expect:");
    // Without this libcurl labels every body as a form.
    if (sends_body && !has_header(request, "Content-Type")) listed = listed && header_list.append("Content-Type:");
    // The trailing semicolon is libcurl's notation for a header sent with an empty value; a
    // trailing colon would remove the header instead.
    for (const auto& h : request.headers)
        listed = listed && header_list.append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    if (!listed) return Error("out of memory for the request headers");

    // Held until send returns, so concurrent calls queue here. on_body_piece runs under this lock
    // and must not call send on the same client.
    std::lock_guard lock(mutex_);
    CURL* easy = handle_->easy;
    // Options start afresh for each request; the kept-alive connection and TLS session survive.
    curl_easy_reset(easy);

    Transfer t;
    t.body_limit = request.body_limit;
    t.request = &request;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURLcode set = CURLE_OK;
    // Keeps the first failure and skips later options, so one check after the last is enough. The
    // values pass through C varargs and must already have the type libcurl expects: long,
    // curl_off_t or a pointer.
    auto opt = [&](CURLoption option, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(easy, option, value);
    };
    const long connect_ms = static_cast<long>(settings_.connect_timeout.count());
    const long request_ms = static_cast<long>(settings_.request_timeout.count());
    opt(CURLOPT_ERRORBUFFER, error_buffer);
    opt(CURLOPT_URL, request.url.c_str());
    opt(CURLOPT_PROTOCOLS_STR, "http,https");
    opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    opt(CURLOPT_FOLLOWLOCATION, 0L);
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_MAXCONNECTS, 1L);
    opt(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    opt(CURLOPT_TIMEOUT_MS, request_ms);
    opt(CURLOPT_SSL_VERIFYPEER, 1L);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) opt(CURLOPT_CAINFO, settings_.ca_file.c_str());
    if (!settings_.use_system_proxy) {
        // Set explicitly, because libcurl consults the proxy environment variables when this
        // option is left alone.
        opt(CURLOPT_PROXY, "");
        opt(CURLOPT_NOPROXY, "*");
    }
    if (settings_.user_agent) opt(CURLOPT_USERAGENT, settings_.user_agent->c_str());
    // Hides a proxy's reply to CONNECT from on_header; its 200 would otherwise set headers_done
    // before the server itself had answered.
    opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    opt(CURLOPT_HTTPHEADER, header_list.get());
    opt(CURLOPT_HEADERFUNCTION, &on_header);
    opt(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    opt(CURLOPT_WRITEFUNCTION, &on_body);
    opt(CURLOPT_WRITEDATA, static_cast<void*>(&t));

    if (!sends_body) {
        // HEAD needs NOBODY, or libcurl would wait for the body that the answer's Content-Length
        // describes.
        opt(request.method == "HEAD" ? CURLOPT_NOBODY : CURLOPT_HTTPGET, 1L);
    } else if (const FileBody* file = std::get_if<FileBody>(&request.body)) {
        t.file = file;
        opt(CURLOPT_POST, 1L);
        opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(file->length));
        opt(CURLOPT_READFUNCTION, &on_read);
        opt(CURLOPT_READDATA, static_cast<void*>(&t));
        opt(CURLOPT_SEEKFUNCTION, &on_seek);
        opt(CURLOPT_SEEKDATA, static_cast<void*>(&t));
    } else {
        // libcurl does not copy POSTFIELDS, so the text must live through the transfer; a static
        // serves the bodyless case. The explicit size lets a body contain zero bytes.
        static const std::string kEmpty;
        const std::string* text = is_empty ? &kEmpty : &std::get<std::string>(request.body);
        opt(CURLOPT_POST, 1L);
        opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
        opt(CURLOPT_POSTFIELDS, text->data());
    }
    // CUSTOMREQUEST replaces only the method word; the upload handling chosen by CURLOPT_POST
    // stays.
    if (sends_body && request.method != "POST")
        opt(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (set != CURLE_OK) return Error(std::string("cannot configure the request: ") + curl_easy_strerror(set));

    const CURLcode code = curl_easy_perform(easy);
    // Nothing of this request may outlive it in the handle.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));

    if (!t.headers_done) {
        std::string why = describe(code, error_buffer);
        if (!t.file_error.empty()) why = t.file_error;
        // A transfer that libcurl considers successful has no error to describe, so this text
        // replaces the generic one.
        if (code == CURLE_OK) why = "the answer ended before its headers";
        return Error::wrap("no answer from the server", Error(std::move(why)));
    }
    HttpResponse response;
    response.status = t.status;
    response.headers = std::move(t.headers);
    // Tested before code, because the refusal in on_body also makes libcurl return a write error,
    // which would otherwise be reported as incomplete.
    if (t.too_large) {
        response.body_state = BodyState::too_large;
    } else if (code != CURLE_OK) {
        response.body_state = BodyState::incomplete;
        response.body_failure = t.file_error.empty() ? describe(code, error_buffer) : t.file_error;
    } else {
        response.body = std::move(t.body);
    }
    return response;
}

}  // namespace qm
