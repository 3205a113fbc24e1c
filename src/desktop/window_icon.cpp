/*
 * Decodes image bytes held in memory with gdk-pixbuf and repacks them as tightly packed RGBA rows;
 * every failure on the way ends in no icon.
 */
#include "desktop/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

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
    // Whatever the loader cannot read gives no icon.
    GBytes* bytes = g_bytes_new(image.data(), image.size());
    std::unique_ptr<GInputStream, Unref> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes, so this one can go before decoding.
    g_bytes_unref(bytes);
    std::unique_ptr<GdkPixbuf, Unref> decoded(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
    if (!decoded || gdk_pixbuf_get_colorspace(decoded.get()) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(decoded.get()) != 8)
        return std::nullopt;
    // Gives four channels even for an image without alpha; FALSE means no colour is turned
    // transparent.
    std::unique_ptr<GdkPixbuf, Unref> rgba(gdk_pixbuf_add_alpha(decoded.get(), FALSE, 0, 0, 0));
    if (!rgba) return std::nullopt;
    WindowIcon icon;
    icon.width = gdk_pixbuf_get_width(rgba.get());
    icon.height = gdk_pixbuf_get_height(rgba.get());
    if (icon.width < 1 || icon.height < 1) return std::nullopt;
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    // Rows in the pixbuf may be padded, so source and target advance differently: at width 3 a row
    // is 12 bytes, whatever the stride. Copying whole strides would carry padding along and could
    // read past the last row.
    const std::size_t row = static_cast<std::size_t>(icon.width) * 4;
    icon.rgba.resize(row * static_cast<std::size_t>(icon.height));
    for (int y = 0; y < icon.height; ++y)
        std::memcpy(icon.rgba.data() + row * y, pixels + static_cast<std::size_t>(stride) * y, row);
    return icon;
}

}  // namespace qm
