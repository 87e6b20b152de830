// SPDX-License-Identifier: GPL-3.0-or-later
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

#include "platform/linux/system/GLibKit.hpp"

namespace mev::ui {

namespace {

// Draws the status icon with cairo and Pango and stores it as a PNG named by a hash of its size,
// title and badge. writeStatusIcon works out the name first and skips the drawing if that file is
// already there. Otherwise it paints the square, the title and then the badge over both, encodes
// the image in memory and writes it out. An empty name tells the caller that a step failed.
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
std::string iconName(const std::string& title, int pixels, const std::string& badge) {
    // The drawing's version and size count too: a file left by another design is not reused.
    std::string key = "1/" + std::to_string(pixels) + "/" + title;
    // Size 22 and title "m" give "1/22/m", and with a badge of 5 "1/22/m/badge/5", so each count
    // gets its own file.
    if (!badge.empty()) key += "/badge/" + badge;
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    // Unsigned, so that the bytes of a character such as "•" are not sign-extended, which would
    // make the hash depend on the platform's char.
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char name[40];
    std::snprintf(name, sizeof name, "mev-status-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// Only builds the path; the caller fills it. cairo_arc joins each arc to the end of the one before
// with a straight line, so the four corners, taken clockwise from the upper right, draw the sides
// as well.
void roundedSquare(cairo_t* cairo, double size, double radius) {
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, size - radius, radius, radius, -G_PI / 2, 0);
    cairo_arc(cairo, size - radius, size - radius, radius, 0, G_PI / 2);
    cairo_arc(cairo, radius, size - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cairo, radius, radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cairo);
}

// The pill behind the count: round ends, as wide as the text needs.
void pill(cairo_t* cairo, double x, double y, double width, double height) {
    // The width must be at least the height, or the two round ends would cross; at equal sizes the
    // pill is a circle. The caller's clamp sees to that.
    double radius = height / 2;
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, x + width - radius, y + radius, radius, -G_PI / 2, G_PI / 2);
    cairo_arc(cairo, x + radius, y + radius, radius, G_PI / 2, 3 * G_PI / 2);
    cairo_close_path(cairo);
}

// Shrinks the layout's ink into `room` (width and height) and draws it white, centred on
// (centerX, centerY).
void showCentred(cairo_t* cairo, PangoLayout* layout, double roomWidth, double roomHeight,
                 double centerX, double centerY) {
    PangoRectangle ink;
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // Text is never enlarged, and text without ink keeps 1.0, which avoids a division by zero. Ink
    // of 22 by 11 in a room of 17.6 by 17.6 gives 0.8.
    double scale = 1.0;
    if (ink.width > 0 && ink.height > 0) {
        scale = std::min({1.0, roomWidth / ink.width, roomHeight / ink.height});
    }
    cairo_save(cairo);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    // The ink need not start at the layout's origin, so its scaled offset is taken off too. With a
    // centre of 11, a scale of 0.8, an ink width of 22 and an ink.x of 1, the origin lands at 1.4
    // and the ink runs from 2.2 to 19.8.
    cairo_translate(cairo, centerX - ink.width * scale / 2 - ink.x * scale,
                    centerY - ink.height * scale / 2 - ink.y * scale);
    cairo_scale(cairo, scale, scale);
    pango_cairo_show_layout(cairo, layout);
    cairo_restore(cairo);
}

glib::ObjectPtr<PangoLayout> boldLayout(cairo_t* cairo, const std::string& text, double pixels) {
    glib::ObjectPtr<PangoLayout> layout = glib::adopt(pango_cairo_create_layout(cairo));
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(
        pango_font_description_from_string("Sans Bold"));
    // An absolute size is in device units, so the icon does not change with the desktop's font
    // resolution.
    pango_font_description_set_absolute_size(font.get(), pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), text.c_str(), -1);
    return layout;
}

// cairo hands over the PNG in pieces, in order; `closure` is the string that collects them.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string statusIconFolder() {
    glib::CharPtr folder(g_build_filename(g_get_user_runtime_dir(), "mev", "icons", nullptr));
    return folder.get();
}

std::string badgeText(std::int64_t count) {
    if (count <= 0) return {};
    if (count > 99) return "99+";
    return std::to_string(count);
}

std::string writeStatusIcon(const std::string& folder, const std::string& title, int pixels,
                            const std::string& badge) {
    std::string name = iconName(title, pixels, badge);
    glib::CharPtr path(g_build_filename(folder.c_str(), (name + ".png").c_str(), nullptr));
    // An existing file is taken as it is, so a change to the drawing below needs a new version
    // number in iconName's key to show up.
    if (g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) return name;
    // The mode applies only to folders created here; a folder that already exists counts as
    // success.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};

    // cairo reports a failed creation through the object's status, not a null pointer. Drawing on
    // it then does nothing, and the failure comes out when the PNG is written.
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels));
    std::unique_ptr<cairo_t, CairoDestroy> cairo(cairo_create(surface.get()));
    const double size = pixels;

    roundedSquare(cairo.get(), size, size * 0.22);
    cairo_set_source_rgb(cairo.get(), 0x14 / 255.0, 0x69 / 255.0, 0x57 / 255.0);
    cairo_fill(cairo.get());

    // Shrink the text until its ink fits the square with a margin.
    glib::ObjectPtr<PangoLayout> layout = boldLayout(cairo.get(), title, size * 0.78);
    showCentred(cairo.get(), layout.get(), size * 0.8, size * 0.8, size / 2, size / 2);

    if (!badge.empty()) {
        // Over the upper right corner, as docks draw counts; "99+" takes the whole width.
        const double height = size * 0.5;
        glib::ObjectPtr<PangoLayout> count = boldLayout(cairo.get(), badge, height * 0.8);
        PangoRectangle ink;
        PangoRectangle logical;
        pango_layout_get_pixel_extents(count.get(), &ink, &logical);
        // At least a circle, at most the whole icon. For 22 pixels the height is 11: ink 4 wide
        // gives 9.5, raised to 11; ink 15 wide gives 20.5; ink 20 wide gives 25.5, cut to 22.
        const double width = std::clamp(ink.width + height * 0.5, height, size);
        pill(cairo.get(), size - width, 0, width, height);
        cairo_set_source_rgb(cairo.get(), 0xd9 / 255.0, 0x30 / 255.0, 0x25 / 255.0);
        // Keeps the path, so that the stroke below can draw a white edge around the same pill.
        cairo_fill_preserve(cairo.get());
        cairo_set_source_rgb(cairo.get(), 1, 1, 1);
        cairo_set_line_width(cairo.get(), size * 0.03);
        cairo_stroke(cairo.get());
        // The room is smaller than the pill, to keep the digits off its edge: a pill of 11 by 11
        // leaves 7.7 by 8.25.
        showCentred(cairo.get(), count.get(), width - height * 0.3, height * 0.75, size - width / 2,
                    height / 2);
    }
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
