/*
 * Pins the values the program is configured with and how the application context is built from
 * them. Most tests go through context_with_icon(), which builds a context over an empty asset
 * table, so only the icon bytes vary between them. The last test builds the context on a separate
 * thread and looks at both layers of its outcome: whether the thread ran, and whether the build
 * succeeded.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "common/version.h"
#include "desktop/app_context.h"
#include "desktop/app_identity.h"
#include "platform/update_key.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Read from the source tree at run time, so the tests need the checkout that QM_SOURCE_DIR names.
std::vector<std::uint8_t> icon_file() { return bytes_of(test::read_file(std::string(QM_SOURCE_DIR) + "/icons/128x128.png")); }

// Also asserts that the build succeeds, so each caller checks in passing that its icon bytes, even
// unusable ones, do not make the build fail.
AppContext context_with_icon(const std::vector<std::uint8_t>& icon) {
    auto assets = std::make_shared<const AssetProvider>(product_asset_provider({}));
    auto context = build_app_context(assets, icon);
    EXPECT_TRUE(context.ok()) << context.error().chain();
    return std::move(context).value();
}

// Compared as one string: the order, the "; " between directives and the missing semicolon at the
// end are all fixed here.
TEST(AppConfigTest, PolicyIsTheTenDirectivesJoinedInOrder) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
              "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'");
}

TEST(AppConfigTest, IdentityWindowAndUpdaterSettings) {
    AppContext context = context_with_icon({});
    const AppConfig& config = context.config;
    EXPECT_EQ(config.product_name, "Quillmarsh");
    // The literal has to follow each version change; the next line ties the configured text to the
    // program's own version, so the two cannot drift apart.
    EXPECT_EQ(config.version_text, "0.9.0");
    EXPECT_EQ(config.version_text, program_version_text());
    EXPECT_EQ(config.identifier, "io.quillmarsh.desktop");
    EXPECT_EQ(context.package.name, "quillmarsh");
    EXPECT_EQ(context.package.description, "Local Codex prompt review and personal server archive");
    EXPECT_EQ(context.package.authors, "");
    EXPECT_EQ(context.package.version, program_version());
    EXPECT_EQ(config.security.content_security_policy, content_security_policy());
    EXPECT_TRUE(config.security.global_script_object);
    EXPECT_EQ(config.updater.public_key, platform::update_public_key());
    EXPECT_TRUE(config.updater.signed_version_required);
    EXPECT_EQ(config.updater.install_mode, "passive");
    EXPECT_TRUE(config.updater.endpoints.empty());

    // Must stop the test on failure, because the entry is read by index right after.
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowEntry& w = config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Quillmarsh \u00b7 提示词归档");
    EXPECT_EQ(w.size, (Size{1280, 840}));
    EXPECT_EQ(w.min_size, (Size{980, 660}));
    EXPECT_FALSE(w.max_size);
    EXPECT_FALSE(w.centered);
    EXPECT_FALSE(w.create_at_start);
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.background, (Rgba{0xF7, 0xF9, 0xFC, 0xFF}));
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.skip_taskbar);
    EXPECT_FALSE(w.devtools);
    EXPECT_EQ(context.page_scripts.size(), 4u);
}

TEST(AppConfigTest, DefaultIconDecodesToRgbaPixels) {
    AppContext context = context_with_icon(icon_file());
    ASSERT_TRUE(context.default_window_icon);
    const WindowIcon& icon = *context.default_window_icon;
    EXPECT_EQ(icon.width, 128);
    EXPECT_EQ(icon.height, 128);
    // Four bytes a pixel and no padding between rows: 128 * 128 * 4 = 65536. The index arithmetic
    // below relies on that.
    ASSERT_EQ(icon.rgba.size(), 128u * 128u * 4u);
    EXPECT_EQ(icon.rgba[3], 0);                              // a transparent corner
    // Row 64, column 20: pixel 64 * 128 + 20 = 8212, whose alpha byte is at 8212 * 4 + 3 = 32851.
    EXPECT_EQ(icon.rgba[(64 * 128 + 20) * 4 + 3], 255);      // an opaque inside
}

TEST(AppConfigTest, MissingOrBrokenIconMeansNoIcon) {
    // Cut inside its header; GdkPixbuf shows an image cut inside its pixel data as far as it goes.
    std::vector<std::uint8_t> cut = icon_file();
    // A PNG's signature and first chunk take 33 bytes, so 30 bytes end before that chunk's
    // checksum is complete.
    cut.resize(30);
    for (const auto& icon : {std::vector<std::uint8_t>{}, bytes_of("not an image at all"), cut}) {
        AppContext context = context_with_icon(icon);
        EXPECT_FALSE(context.default_window_icon);
    }
}

TEST(AppConfigTest, ContextIsBuiltOnItsOwnThread) {
    auto assets = std::make_shared<const AssetProvider>(product_asset_provider({}));
    ContextBuild built = build_app_context_on_own_thread(assets, icon_file());
    ASSERT_TRUE(built.thread_started);
    // Two things can be absent: the optional result, and the context inside it if the build
    // failed. Both are checked before the double dereference below.
    ASSERT_TRUE(built.context && built.context->ok());
    EXPECT_TRUE((*built.context)->default_window_icon);
    // Compares the shared pointers, so the context must hold the very provider it was given and
    // not a copy of it.
    EXPECT_EQ((*built.context)->assets, assets);
}

}  // namespace
}  // namespace qm
