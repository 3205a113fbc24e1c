/*
 * Gathers the parts of the application context, either on the calling thread or on one with a
 * larger stack. The second form wraps the first, so its caller checks that the thread started
 * before reading the result.
 */
#include "desktop/app_context.h"

#include <exception>
#include <utility>

#include "platform/threads.h"

namespace qm {

Result<AppContext> build_app_context(std::shared_ptr<const AssetProvider> assets,
                                     std::span<const std::uint8_t> icon_image) {
    QM_TRY_ASSIGN(AppConfig config, built_in_config());
    QM_TRY_ASSIGN(PackageInfo package, package_info());
    QM_TRY_ASSIGN(AccessRules access, build_access_rules());
    // An undecodable icon leaves the optional empty and does not fail the build.
    return AppContext{std::move(config), std::move(assets), decode_window_icon(icon_image), std::move(package),
                      std::move(access), page_scripts()};
}

ContextBuild build_app_context_on_own_thread(std::shared_ptr<const AssetProvider> assets,
                                             std::span<const std::uint8_t> icon_image) {
    ContextBuild out;
    // The lambda borrows this function's parameters and `out` by reference, which holds because
    // the call waits for the thread.
    Status started = platform::run_on_thread_with_stack(kContextThreadStack, "qm-app-context", [&] {
        try {
            out.context.emplace(build_app_context(std::move(assets), icon_image));
        } catch (const std::exception& e) {
            out.context.emplace(Error(e.what()));
        }
    });
    out.thread_started = started.ok();
    return out;
}

}  // namespace qm
