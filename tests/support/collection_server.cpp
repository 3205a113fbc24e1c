#include "support/collection_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

#include "support/collection_server_state.h"
#include "support/server_connections.h"
#include "support/test_ca.h"

namespace qm::test {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An empty prefix becomes "/" and "x" becomes "/x/". The closing slash makes matches end at a
// whole path segment, so "/xy" is not under "/x/".
std::string normalised_prefix(std::string prefix) {
    if (prefix.empty() || prefix.front() != '/') prefix.insert(prefix.begin(), '/');
    if (prefix.back() != '/') prefix.push_back('/');
    return prefix;
}

}  // namespace

std::optional<std::string> CollectionServer::Request::header(std::string_view name) const {
    auto it = headers.find(lower(std::string(name)));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

CollectionServer::Impl::~Impl() = default;

void CollectionServer::Impl::handle(const httplib::Request& in, httplib::Response& out) {
    connections.serving(in);
    Request request;
    request.method = in.method;
    const auto question = in.target.find('?');
    const std::string full_path = in.target.substr(0, question);
    if (question != std::string::npos) request.query = in.target.substr(question + 1);
    for (const auto& [name, value] : in.headers) request.headers.emplace(lower(name), value);
    request.body = in.body;

    const std::string& prefix = options.path_prefix;
    const bool under_base = full_path.compare(0, prefix.size(), prefix) == 0;
    request.path = under_base ? full_path.substr(prefix.size()) : full_path;

    std::unique_lock lock(mu);
    state.requests.push_back(request);
    cv.notify_all();

    std::optional<Fault> fault;
    if (state.requests_left && (*state.requests_left)-- == 0) {
        state.requests_left = 0;
        fault = Fault{.status = 503};
    } else if (under_base) {
        auto it = state.faults.find({request.method, request.path});
        if (it != state.faults.end() && !it->second.empty()) {
            Fault& next = it->second.front();
            fault = next;
            if (--next.times == 0) it->second.pop_front();
        }
    }
    if (fault && fault->delay.count() > 0) cv.wait_for(lock, fault->delay, [this] { return stopping; });

    const bool handled = !fault || fault->handle_first || (fault->status == 0 && !fault->close_without_answer);
    Reply reply;
    if (!under_base) reply = Reply{404, R"({"error":"outside the base"})", "application/json", {}, false};
    else if (handled) reply = route(state, request, request.path);
    else reply = Reply{fault->status, "", "text/plain", {}, false};
    lock.unlock();

    if (fault && fault->close_without_answer) {
        connections.cut_current(in);
        out.status = 500;
        return;
    }
    if (fault && fault->status != 0) reply.status = fault->status;
    if (fault && fault->body) {
        reply.body = *fault->body;
        reply.chunked = false;
    }
    if (fault) {
        for (const auto& [name, value] : fault->headers) {
            for (auto it = reply.headers.begin(); it != reply.headers.end();) {
                it = lower(it->first) == lower(name) ? reply.headers.erase(it) : std::next(it);
            }
            if (lower(name) == "content-type") reply.content_type = value;
            else reply.headers.emplace(name, value);
        }
    }

    out.status = reply.status;
    for (const auto& [name, value] : reply.headers) out.set_header(name, value);
    if (reply.chunked) {
        auto bytes = std::make_shared<std::string>(std::move(reply.body));
        out.set_chunked_content_provider(reply.content_type, [bytes](std::size_t offset, httplib::DataSink& sink) {
            constexpr std::size_t chunk = 16384;
            if (offset < bytes->size()) {
                sink.write(bytes->data() + offset, std::min(chunk, bytes->size() - offset));
            } else {
                sink.done();
            }
            return true;
        });
    } else if (reply.status != 204) {
        out.set_content(std::move(reply.body), reply.content_type);
    }
}

CollectionServer::CollectionServer() : CollectionServer(Options{}) {}

CollectionServer::CollectionServer(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    // Normalised before it is stored, since handle() and base_url() both rely on the leading and
    // closing slash.
    options.path_prefix = normalised_prefix(options.path_prefix);
    impl.options = options;
    const TestCa& ca = options.ca ? *options.ca : shared_test_ca();
    impl.ca_file = ca.ca_file;
    if (options.https) impl.http = std::make_unique<httplib::SSLServer>(ca.cert_file.c_str(), ca.key_file.c_str());
    else impl.http = std::make_unique<httplib::Server>();
    if (!impl.http->is_valid()) throw std::runtime_error("the test server cannot load its certificate");

    httplib::Server& http = *impl.http;
    http.new_task_queue = [&impl] { return impl.connections.make_task_queue(); };
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(1000);
    // The pattern ".*" also catches paths outside the base, so handle() can record them and answer
    // 404.
    auto handler = [&impl](const httplib::Request& in, httplib::Response& out) { impl.handle(in, out); };
    http.Get(".*", handler);
    http.Post(".*", handler);
    http.Put(".*", handler);
    http.Patch(".*", handler);
    http.Delete(".*", handler);
    http.Options(".*", handler);

    // Binding here rather than in the thread makes the port known at once and lets a failure throw
    // before any thread exists.
    impl.port = http.bind_to_any_port(options.host);
    if (impl.port <= 0) throw std::runtime_error("the test server cannot bind to " + options.host);
    impl.thread = std::thread([&http] { http.listen_after_bind(); });
    // stop() is ignored until the server runs, so a destructor right after would hang.
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CollectionServer::~CollectionServer() {
    {
        // Set under the mutex, so a handler about to sleep cannot check the old value and then
        // miss the notification.
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->http->stop();
    // Connections a client keeps open would hold their serving threads until the keep-alive timeout.
    impl_->connections.end_all();
    impl_->thread.join();
}

std::string CollectionServer::base_url() const {
    const std::string& host = impl_->options.host;
    // An IPv6 host needs brackets to keep its colons apart from the port's: "::1" is shown as
    // "[::1]".
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return std::string(impl_->options.https ? "https://" : "http://") + shown + ":" + std::to_string(impl_->port) +
           impl_->options.path_prefix;
}

int CollectionServer::port() const { return impl_->port; }

std::filesystem::path CollectionServer::ca_file() const { return impl_->ca_file; }

void CollectionServer::set_collector_key(std::string key) {
    std::lock_guard lock(impl_->mu);
    impl_->state.collector_key = std::move(key);
}

void CollectionServer::set_owner_header(std::optional<std::string> value) {
    std::lock_guard lock(impl_->mu);
    impl_->state.owner = std::move(value);
}

void CollectionServer::inject(const std::string& method, const std::string& path, Fault fault) {
    // A count of 0 would wrap around when handle() decrements it, and the fault would practically
    // never end.
    if (fault.times == 0) return;
    std::lock_guard lock(impl_->mu);
    impl_->state.faults[{method, path}].push_back(std::move(fault));
}

void CollectionServer::set_request_cap(std::size_t cap) {
    std::lock_guard lock(impl_->mu);
    impl_->state.requests_left = cap;
}

void CollectionServer::clear_faults() {
    std::lock_guard lock(impl_->mu);
    impl_->state.faults.clear();
}

std::vector<CollectionServer::Request> CollectionServer::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->state.requests;
}

std::size_t CollectionServer::request_count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(impl_->mu);
    return static_cast<std::size_t>(std::count_if(impl_->state.requests.begin(), impl_->state.requests.end(),
                                                  [&](const Request& r) { return r.method == method && r.path == path; }));
}

bool CollectionServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    // Returns at once if the count is already reached. Requests dropped by clear_requests() no
    // longer count.
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->state.requests.size() >= count; });
}

void CollectionServer::clear_requests() {
    std::lock_guard lock(impl_->mu);
    impl_->state.requests.clear();
}

}  // namespace qm::test
