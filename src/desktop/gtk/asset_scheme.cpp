/*
 * Answers WebKit's requests for the asset scheme from the program's own asset provider.
 * Registration hands WebKit a heap-allocated state with the provider and the policy; each request
 * then passes through answer(), which asks serve_asset for the response and rebuilds it as WebKit
 * and libsoup objects.
 */
#include "desktop/gtk/asset_scheme.h"

#include <string_view>

#include "desktop/asset_response.h"
#include "desktop/navigation.h"

namespace qm::gtk {
namespace {

struct SchemeState {
    std::shared_ptr<const AssetProvider> assets;
    std::string policy;
};

void answer(WebKitURISchemeRequest* request, gpointer data) {
    const auto* state = static_cast<const SchemeState*>(data);
    AssetResponse response = serve_asset(*state->assets, webkit_uri_scheme_request_get_uri(request), state->policy);
    // g_bytes_new copies the body, which is needed because WebKit may still be reading the stream
    // after `response` is gone.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    // The reply holds its own reference to the stream, as the stream does to the bytes.
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), response.reason.c_str());
    // The charset is read from here; the header object carries the type again for the page.
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
}

void free_state(gpointer data) { delete static_cast<SchemeState*>(data); }

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AssetProvider> assets,
                           std::string policy) {
    // Has to come before the move below, which leaves `assets` empty.
    assets->setup();
    auto* state = new SchemeState{std::move(assets), std::move(policy)};
    // WebKit keeps `state` for later requests and releases it through free_state.
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), answer, state, free_state);
}

}  // namespace qm::gtk
