#include "desktop/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <memory>

namespace qm {
namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

std::optional<WindowIcon> decode_window_icon(std::span<const std::uint8_t> image) {
    if (image.empty()) return std::nullopt;
    std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
    bool written = gdk_pixbuf_loader_write(loader.get(), image.data(), image.size(), nullptr);
    // Closing is needed in every case; a truncated image fails here.
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) return std::nullopt;
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (decoded == nullptr || gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(decoded) != 8)
        return std::nullopt;
    std::unique_ptr<GdkPixbuf, Unref> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!rgba) return std::nullopt;
    WindowIcon icon;
    icon.width = gdk_pixbuf_get_width(rgba.get());
    icon.height = gdk_pixbuf_get_height(rgba.get());
    if (icon.width < 1 || icon.height < 1) return std::nullopt;
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    const std::size_t row = static_cast<std::size_t>(icon.width) * 4;
    icon.rgba.resize(row * static_cast<std::size_t>(icon.height));
    for (int y = 0; y < icon.height; ++y)
        std::memcpy(icon.rgba.data() + row * y, pixels + static_cast<std::size_t>(stride) * y, row);
    return icon;
}

}  // namespace qm
