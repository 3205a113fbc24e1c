// The server side of each request of the collection server contract.

#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support/collection_server_state.h"

namespace qm::test {
namespace {

using nlohmann::json;

Reply json_reply(int status, const json& body) { return Reply{status, body.dump(), "application/json", {}, false}; }

Reply error_reply(int status, std::string_view what) { return json_reply(status, json{{"error", what}}); }

// The whole header value must match, case included: a missing header, "bearer " in lower case or a
// trailing space all fail.
bool authorised(const ServerState& state, const CollectionServer::Request& request) {
    auto value = request.header("authorization");
    return value && *value == "Bearer " + state.collector_key;
}

// The first value of a query parameter, taken as sent.
std::optional<std::string> query_param(const std::string& query, std::string_view name) {
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        // The last pair has no '&' and needs its own case: npos + 1 wraps to 0, which would read
        // the same pair forever. "after=5&limit=2" gives "after=5", then "limit=2", then an empty
        // rest.
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        auto eq = pair.find('=');
        // Only the first '=' splits, so "a=b=c" gives "b=c" for a. A name without '=' counts as
        // present with an empty value.
        if (pair.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_int(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The end check refuses trailing text such as "12x", and ec reports overflow. A leading minus
    // is accepted, a leading plus or space is not.
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// Absent and non-text members both give an empty string instead of throwing, so callers that
// require a member must check it themselves.
std::string string_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The owner travels only in a header, beside an empty JSON object. With no owner set the header is
// left out and the status stays 200.
Reply identity(ServerState& state) {
    Reply reply = json_reply(200, json::object());
    if (state.owner) reply.headers.emplace("X-Quillmarsh-Owner", *state.owner);
    return reply;
}

Reply withdrawals(ServerState& state, const CollectionServer::Request& request) {
    if (!state.withdrawals_offered) return error_reply(404, "withdrawals not offered");
    auto after = parse_int(query_param(request.query, "after"));
    auto limit = parse_int(query_param(request.query, "limit"));
    if (!after || !limit || *limit <= 0) return error_reply(400, "after and limit must be integers");

    // The limit is known to be positive here, so the cast cannot wrap. A limit of 500 against a
    // page size of 200 gives 200.
    const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(*limit), state.withdrawal_page_size);
    json items = json::array();
    // An empty page hands the caller's own cursor back.
    std::int64_t next_after = *after;
    bool has_more = false;
    for (const auto& w : state.withdrawals) {
        if (w.seq <= *after) continue;
        // Checked before adding, so has_more is set only when another withdrawal really follows.
        // With seqs 1, 2, 3, after 0 and limit 2, the page holds 1 and 2, next_after is 2 and
        // has_more is true; asking again after 2 gives 3 and false.
        if (items.size() == room) {
            has_more = true;
            break;
        }
        items.push_back({{"id", w.id}, {"fingerprint", w.fingerprint}, {"seq", w.seq}});
        next_after = w.seq;
    }
    return json_reply(200, {{"items", items}, {"next_after", next_after}, {"has_more", has_more}});
}

Reply metadata(ServerState& state, const CollectionServer::Request& request) {
    json body = json::parse(request.body, nullptr, false);
    // A parse failure yields a discarded value, which is no object. The contains test must precede
    // body["items"], since indexing a missing key would insert a null.
    if (!body.is_object() || !body.contains("items") || !body["items"].is_array())
        return error_reply(400, "expected an object with items");
    // Gathered locally first, so one bad item refuses the request without recording any of it. An
    // empty list is still recorded as an empty batch.
    std::vector<CollectionServer::MetadataItem> batch;
    for (const auto& item : body["items"]) {
        if (!item.is_object()) return error_reply(400, "items must be objects");
        batch.push_back({string_member(item, "fingerprint"), string_member(item, "id"),
                         string_member(item, "tracking_kind")});
    }
    state.metadata_batches.push_back(batch);
    return json_reply(200, {{"ok", true}, {"updated", batch.size()}});
}

Reply prompt(ServerState& state, const CollectionServer::Request& request) {
    // Kept before any check, so malformed, withdrawn and repeated prompts show up here too.
    state.prompt_bodies.push_back(request.body);
    json body = json::parse(request.body, nullptr, false);
    // The type test guards get, which throws on a value that is not text. Only the id is required;
    // the other members may be empty.
    if (!body.is_object() || !body.contains("id") || !body["id"].is_string() || body["id"].get<std::string>().empty())
        return error_reply(400, "expected a prompt object with an id");
    CollectionServer::Prompt p{string_member(body, "id"),         string_member(body, "fingerprint"),
                               string_member(body, "project"),    string_member(body, "session_id"),
                               string_member(body, "session_title"), string_member(body, "timestamp"),
                               string_member(body, "content"),    string_member(body, "source"),
                               string_member(body, "tracking_kind"), request.body};
    // Tested before the duplicate check, so a prompt stored earlier and withdrawn since is
    // answered as withdrawn. The id is not remembered here.
    if (state.withdrawn_ids.count(p.id) || state.withdrawn_fingerprints.count(p.fingerprint))
        return json_reply(200, {{"accepted", true}, {"withdrawn", true}});
    // Like a real server: a resent id is recognised and not stored again, and `accepted` says that
    // this request added nothing.
    if (state.prompt_ids.count(p.id)) return json_reply(200, {{"accepted", false}, {"duplicate", true}});
    // The id must be copied into the set before p is moved from.
    state.prompt_ids.insert(p.id);
    state.prompts.push_back(std::move(p));
    return json_reply(200, {{"accepted", true}});
}

// The text is sent as it stands, without parsing, so a test can also serve broken JSON.
Reply raw_json_or(const std::optional<std::string>& body, int absent_status) {
    if (!body) return Reply{absent_status, "", "text/plain", {}, false};
    return Reply{200, *body, "application/json", {}, false};
}

// "api/updates/linux/x86_64/<version>": only this build's system and architecture are offered.
Reply release(ServerState& state, std::string_view rest) {
    constexpr std::string_view ours = "linux/x86_64/";
    // Exactly one non-empty segment must follow: "linux/x86_64/0.3.0" passes, "linux/x86_64/" and
    // "linux/x86_64/0.3.0/x" do not. The version itself is not compared with the release.
    if (rest.substr(0, ours.size()) != ours || rest.size() == ours.size() ||
        rest.substr(ours.size()).find('/') != std::string_view::npos)
        return error_reply(404, "no release for this platform");
    return raw_json_or(state.release, 204);
}

// Packages are keyed by the full relative path, "downloads/updates/" included. One marked as
// having no content length is sent chunked.
Reply package(ServerState& state, const std::string& path) {
    auto it = state.packages.find(path);
    if (it == state.packages.end()) return error_reply(404, "no such package");
    return Reply{200, it->second.bytes, "application/octet-stream", {}, !it->second.content_length};
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

Reply route(ServerState& state, const CollectionServer::Request& request, const std::string& path) {
    const std::string& m = request.method;
    struct Collector {
        const char* method;
        const char* path;
    };
    static constexpr Collector collector[] = {{"POST", "api/collector/catalog"},
                                              {"GET", "api/collector/withdrawals"},
                                              {"POST", "api/collector/metadata"},
                                              {"POST", "api/collector/prompts"}};
    for (const auto& c : collector) {
        if (path != c.path) continue;
        // The method is judged before the key, so a wrong method gets 405 even without
        // authorisation. Both checks precede the handlers, so a refused request changes no state
        // here.
        if (m != c.method) return error_reply(405, "method not allowed");
        if (!authorised(state, request)) return error_reply(401, "unauthorized");
        if (path == "api/collector/catalog") return identity(state);
        if (path == "api/collector/withdrawals") return withdrawals(state, request);
        if (path == "api/collector/metadata") return metadata(state, request);
        // What is left is the prompts path; a new row in the table needs its own branch above, or
        // it would land here.
        return prompt(state, request);
    }

    const bool get = m == "GET";
    if (path == "api/client-policy") return get ? raw_json_or(state.client_policy, 404) : error_reply(405, "method not allowed");
    // The 12 is the length of "api/updates/", leaving release the system, architecture and
    // version. This route, the policy and the downloads ask for no key.
    if (starts_with(path, "api/updates/"))
        return get ? release(state, std::string_view(path).substr(12)) : error_reply(405, "method not allowed");
    if (starts_with(path, "downloads/updates/")) return get ? package(state, path) : error_reply(405, "method not allowed");
    return error_reply(404, "not found");
}

}  // namespace qm::test
