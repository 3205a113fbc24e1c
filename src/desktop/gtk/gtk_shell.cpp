#include "desktop/gtk/gtk_shell.h"

#include "desktop/gtk/asset_scheme.h"

namespace qm::gtk {

Result<std::unique_ptr<GtkShell>> open_gtk_shell(App& app) {
    // Names the window class and WebKit's data folders after the program.
    g_set_prgname("quillmarsh");
    g_set_application_name(app.context ? app.context->config.product_name.c_str() : "Quillmarsh");
    if (!gtk_init_check(nullptr, nullptr)) return Error("无法打开图形显示");
    if (!app.context || !app.context->assets) return Error("页面文件缺失");
    register_asset_scheme(webkit_web_context_get_default(), app.context->assets,
                          app.context->config.security.content_security_policy);
    return std::make_unique<GtkShell>(app);
}

}  // namespace qm::gtk
