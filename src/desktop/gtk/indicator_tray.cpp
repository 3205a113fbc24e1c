/*
 * Puts the program in the desktop's tray as an indicator with a GTK menu. build() stores the spec,
 * creates the menu, writes the icon to the user's cache folder and then activates the indicator. A
 * click on a menu item later reaches the spec's on_menu_event with that item's id, so the spec and
 * the items have to live as long as the menu can emit.
 */
#include "desktop/gtk/indicator_tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/app_id.h"

namespace qm::gtk {
namespace {

// The indicator names its icon through an icon folder: the icon is written there as
// "<app id>.png", replaced whole. None when it cannot be written: the icon then has no image.
std::optional<std::filesystem::path> write_icon_folder(const WindowIcon& icon) {
    std::filesystem::path folder = std::filesystem::path(g_get_user_cache_dir()) / platform::kAppId / "tray";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // Four 8-bit channels a pixel with no padding between rows, so a row 128 pixels wide takes 512
    // bytes.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    if (pixbuf == nullptr) return std::nullopt;
    gchar* png = nullptr;
    gsize size = 0;
    bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) return std::nullopt;
    const std::filesystem::path file = folder / (std::string(platform::kAppId) + ".png");
    // The consistent mode lets a reader of the icon see either the old file or the new one, not a
    // half-written one.
    bool written = g_file_set_contents_full(file.c_str(), png, static_cast<gssize>(size),
                                            G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
    g_free(png);
    if (!written) return std::nullopt;
    return folder;
}

}  // namespace

// The body runs before the members are destroyed, so both references are dropped while items_,
// which the menu's handlers point into, still exists.
IndicatorTray::~IndicatorTray() {
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (menu_ != nullptr) g_object_unref(menu_);
}

void IndicatorTray::on_activate(void*, void* data) {
    auto* item = static_cast<Item*>(data);
    if (item->tray->spec_.on_menu_event) item->tray->spec_.on_menu_event(item->id);
}

Status IndicatorTray::build(TraySpec spec) {
    if (indicator_ != nullptr) return Error("托盘图标已存在");
    // Stored before the handlers are connected, since on_activate reads the callback from spec_
    // long after this call has returned.
    spec_ = std::move(spec);

    GtkWidget* menu = gtk_menu_new();
    if (menu == nullptr) return Error("托盘菜单无法创建");
    // Turns the new menu's floating reference into one owned by menu_, which the destructor
    // releases.
    menu_ = g_object_ref_sink(menu);
    for (const TrayMenuItem& entry : spec_.menu) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
        if (item == nullptr) return Error("托盘菜单项无法创建");
        gtk_widget_set_sensitive(item, entry.enabled);
        // Each Item has its own heap allocation, so the pointer given to the signal stays valid
        // when the vector grows.
        items_.push_back(std::make_unique<Item>(Item{this, entry.id}));
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), items_.back().get());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // GTK 3 creates widgets hidden, so the items would be missing from the menu without this.
    gtk_widget_show_all(menu);

    std::optional<std::filesystem::path> icon_folder;
    if (spec_.icon) icon_folder = write_icon_folder(*spec_.icon);
    // An empty name goes with a missing folder: the indicator is still created and its menu works,
    // just without an image.
    const std::string icon_name = icon_folder ? std::string(platform::kAppId) : std::string();
    AppIndicator* indicator =
        icon_folder ? app_indicator_new_with_path(std::string(platform::kAppId).c_str(), icon_name.c_str(),
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder->c_str())
                    : app_indicator_new(std::string(platform::kAppId).c_str(), icon_name.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return Error("托盘图标无法创建");
    indicator_ = indicator;
    // The indicator has no tooltip of its own: hosts show its title there.
    app_indicator_set_title(indicator, spec_.tooltip.c_str());
    app_indicator_set_icon_full(indicator, icon_name.c_str(), spec_.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // A new indicator starts passive, which hosts do not show.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return ok();
}

}  // namespace qm::gtk
