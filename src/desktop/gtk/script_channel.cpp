/*
 * Carries the page's command calls into the program and their answers back. attach_command_channel
 * injects the page script and connects on_message, which passes the call's JSON and its sender to
 * handle_channel_call. The answer may come later and from another thread, so a shared PendingReply
 * keeps the WebKit objects alive, and both finishing and releasing them are moved to the main
 * thread.
 */
#include "desktop/gtk/script_channel.h"

#include <memory>

#include "desktop/gtk/main_context.h"
#include "desktop/navigation.h"
#include "desktop/page_scripts.h"

namespace qm::gtk {
namespace {

// Released on the main thread whatever thread drops the last reference to its owner.
struct ReplyObjects {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    GWeakRef view;
};

// Takes ownership of `objects`; the weak reference must be cleared before the memory that holds it
// is freed.
void release_on_main(ReplyObjects* objects) {
    run_on_main_context([objects] {
        webkit_script_message_reply_unref(objects->reply);
        g_object_unref(objects->context);
        g_weak_ref_clear(&objects->view);
        delete objects;
    });
}

// One call's way back to the page.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view)
        : objects_(new ReplyObjects{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), {}}) {
        // GObject records the address of a weak reference, so ReplyObjects lives on the heap and
        // stays in one place.
        g_weak_ref_init(&objects_->view, view);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { release_on_main(objects_); }

    // On the main thread: hands the answer to the page, unless its view is gone.
    void finish(const CommandAnswer& answer) {
        // The first answer wins; a later one is ignored.
        if (done_) return;
        done_ = true;
        GObject* view = G_OBJECT(g_weak_ref_get(&objects_->view));
        if (view == nullptr) return;
        // The reference served only to test that the view is alive. The reply and the context used
        // below have references of their own.
        g_object_unref(view);
        JSCContext* context = objects_->context;
        JSCValue* value = jsc_value_new_from_json(context, answer_envelope(answer).c_str());
        // An answer that is not valid JSON leaves an exception in the page's context. It is
        // cleared and replaced by an error answer, so the caller is not left waiting.
        if (value == nullptr || jsc_context_get_exception(context) != nullptr) {
            jsc_context_clear_exception(context);
            if (value != nullptr) g_object_unref(value);
            value = jsc_value_new_from_json(context, answer_envelope({false, "命令的回答无法读取"}).c_str());
        }
        webkit_script_message_reply_return_value(objects_->reply, value);
        g_object_unref(value);
    }

private:
    ReplyObjects* objects_;
    bool done_ = false;
};

// Owned by the signal connection on the manager. The view holds the manager, so a strong reference
// back to the view would form a cycle and keep both alive.
struct Binding {
    App* app;
    SenderLookup sender;
    GWeakRef view;
};

void free_binding(gpointer data, GClosure*) {
    auto* binding = static_cast<Binding*>(data);
    g_weak_ref_clear(&binding->view);
    delete binding;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&binding->view));
    if (view == nullptr) return FALSE;
    // Shared because std::function needs a callable it can copy, and PendingReply cannot be
    // copied.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), view);
    g_object_unref(view);
    char* json = jsc_value_to_json(value, 0);
    // A value with no JSON form becomes an empty message and still goes through
    // handle_channel_call.
    std::string message = json != nullptr ? json : "";
    g_free(json);
    jsc_context_clear_exception(jsc_value_get_context(value));
    handle_channel_call(*binding->app, binding->sender(), message, [pending](CommandAnswer answer) {
        run_on_main_context([pending, answer = std::move(answer)] { pending->finish(answer); });
    });
    // Tells WebKit that the reply is taken care of, even if it is sent after this handler returns.
    return TRUE;
}

}  // namespace

void attach_command_channel(WebKitUserContentManager* manager, WebKitWebView* view, App& app, SenderLookup sender) {
    const std::string allowed = std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/*";
    // WebKit expects the list to end with a null pointer.
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(injected_page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    const std::string name(kChannelHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(), nullptr);
    auto* binding = new Binding{&app, std::move(sender), {}};
    g_weak_ref_init(&binding->view, view);
    // The signal's detail is the handler's name, so it must match the name registered above.
    // free_binding runs when the connection is dropped.
    g_signal_connect_data(manager, ("script-message-with-reply-received::" + name).c_str(), G_CALLBACK(on_message),
                          binding, free_binding, GConnectFlags(0));
}

}  // namespace qm::gtk
