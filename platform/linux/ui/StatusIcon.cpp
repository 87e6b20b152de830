#include "platform/linux/ui/StatusIcon.hpp"

#include <cairo.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/linux/ui/GLibPtr.hpp"

namespace mev::ui {

namespace {

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct FontDescriptionFree {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};

// A stable name per title, so that a host that caches icons by name never shows a stale one.
std::string iconName(const std::string& title, int pixels) {
    // The drawing's version and size count too: a file left by another design is not reused.
    std::string key = "1/" + std::to_string(pixels) + "/" + title;
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char name[40];
    std::snprintf(name, sizeof name, "mev-status-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

void roundedSquare(cairo_t* cairo, double size, double radius) {
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, size - radius, radius, radius, -G_PI / 2, 0);
    cairo_arc(cairo, size - radius, size - radius, radius, 0, G_PI / 2);
    cairo_arc(cairo, radius, size - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cairo, radius, radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cairo);
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string statusIconFolder() {
    GCharPtr folder(g_build_filename(g_get_user_runtime_dir(), "mev", "icons", nullptr));
    return folder.get();
}

std::string writeStatusIcon(const std::string& folder, const std::string& title, int pixels) {
    std::string name = iconName(title, pixels);
    GCharPtr path(g_build_filename(folder.c_str(), (name + ".png").c_str(), nullptr));
    if (g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) return name;
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};

    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels));
    std::unique_ptr<cairo_t, CairoDestroy> cairo(cairo_create(surface.get()));
    const double size = pixels;

    roundedSquare(cairo.get(), size, size * 0.22);
    cairo_set_source_rgb(cairo.get(), 0x14 / 255.0, 0x69 / 255.0, 0x57 / 255.0);
    cairo_fill(cairo.get());

    GObjectPtr<PangoLayout> layout = adopt(pango_cairo_create_layout(cairo.get()));
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(
        pango_font_description_from_string("Sans Bold"));
    pango_font_description_set_absolute_size(font.get(), size * 0.78 * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), title.c_str(), -1);

    // Shrink the text until its ink fits the square with a margin.
    PangoRectangle ink;
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
    const double room = size * 0.8;
    double scale = 1.0;
    if (ink.width > 0 && ink.height > 0) {
        scale = std::min({1.0, room / ink.width, room / ink.height});
    }
    cairo_set_source_rgb(cairo.get(), 1, 1, 1);
    cairo_translate(cairo.get(), (size - ink.width * scale) / 2 - ink.x * scale,
                    (size - ink.height * scale) / 2 - ink.y * scale);
    cairo_scale(cairo.get(), scale, scale);
    pango_cairo_show_layout(cairo.get(), layout.get());
    cairo_surface_flush(surface.get());

    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), appendBytes, &png) !=
        CAIRO_STATUS_SUCCESS) {
        return {};
    }
    // Written whole or not at all: the tray host may read it at any moment.
    if (!g_file_set_contents_full(path.get(), png.data(), static_cast<gssize>(png.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr)) {
        return {};
    }
    return name;
}

}  // namespace mev::ui
