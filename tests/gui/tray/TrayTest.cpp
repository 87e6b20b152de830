// SPDX-License-Identifier: GPL-3.0-or-later
// The status item in a real tray (xfce4-panel's): the picture the panel draws follows the
// unread count each time, and a click on it reaches the item.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/ui/LinuxStatusItem.hpp"
#include "support/GuiCheck.hpp"

namespace {

using mev::gui::check;
using mev::gui::settle;
using mev::gui::waitFor;

// Puts a status item into a running tray and judges it by screenshots of the panel. It waits until
// the item is taken, then finds the item's green square in the top strip of the screen; that box
// stays fixed, and the later pictures are cut out of it. The counts go 0, 3, 0, 5, 3, so that
// coming back to a count can be compared with its first picture. A click at the middle of the box
// ends the run.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Each channel may be off by at most 39: a wanted red of 0x14, which is 20, accepts 0 to 59.
bool near(const guchar* pixel, int red, int green, int blue) {
    return std::abs(pixel[0] - red) < 40 && std::abs(pixel[1] - green) < 40 &&
           std::abs(pixel[2] - blue) < 40;
}

// The screen's top strip, where the panel is.
mev::glib::ObjectPtr<GdkPixbuf> panelShot() {
    GdkWindow* root = gdk_get_default_root_window();
    return mev::glib::adopt(gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), 48));
}

// Where mev's green square is drawn.
std::optional<Box> findItem(GdkPixbuf* shot) {
    const int width = gdk_pixbuf_get_width(shot);
    const int height = gdk_pixbuf_get_height(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* data = gdk_pixbuf_read_pixels(shot);
    // The bounds start inside out, so the first matching pixel sets all four, and a `right` still
    // at -1 means that nothing matched.
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* pixel = data + y * stride + x * channels;
            if (near(pixel, 0x14, 0x69, 0x57)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) return std::nullopt;
    // Both edges belong to the square, hence the + 1: columns 10 to 31 are 22 wide.
    return Box{left, top, right - left + 1, bottom - top + 1};
}

// The drawn item's pixels, and whether the count's red is among them.
struct Picture {
    std::vector<guchar> pixels;
    bool red = false;
};

Picture pictureOf(GdkPixbuf* shot, const Box& box) {
    Picture picture;
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* data = gdk_pixbuf_read_pixels(shot);
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            const guchar* pixel = data + y * stride + x * channels;
            // Takes the three colour bytes and leaves out alpha and the padding at the end of a
            // row, so that comparing two pictures compares visible colour.
            picture.pixels.insert(picture.pixels.end(), pixel, pixel + 3);
            if (near(pixel, 0xd9, 0x30, 0x25)) picture.red = true;
        }
    }
    return picture;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    mev::LinuxStatusItem item("mev-tray-test", std::string(g_get_user_runtime_dir()) + "/icons",
                              "org.mev.Mev.TrayTest");
    int clicks = 0;
    item.setPrimaryAction([&] { ++clicks; });
    item.setToolTip("mev");
    item.setButtonTitle("m");
    item.setBadgeCount(0);
    check(waitFor([&] { return item.isShown(); }, 20), "the panel takes the item");

    std::optional<Box> box;
    check(waitFor(
              [&] {
                  auto shot = panelShot();
                  // Overwritten on each attempt, so after the wait it holds what the last
                  // screenshot showed.
                  box = shot ? findItem(shot.get()) : std::nullopt;
                  return box.has_value();
              },
              20),
          "the panel draws the item");
    // The steps below dereference the box, so without one the run ends here, with the failed check
    // already counted.
    if (!box) return mev::gui::summary();

    // Each count as the panel draws it, after the panel has had its time.
    auto drawn = [&](std::int64_t count) {
        item.setButtonTitle(count > 0 ? "m \u2022" : "m");
        item.setBadgeCount(count);
        settle(1.5);
        auto shot = panelShot();
        // The same box for each count gives pixel lists of equal length, which == can compare
        // position by position.
        return pictureOf(shot.get(), *box);
    };
    const Picture zero = drawn(0);
    const Picture three = drawn(3);
    const Picture read = drawn(0);
    const Picture five = drawn(5);
    const Picture threeAgain = drawn(3);
    check(!zero.red, "0 unread: no count drawn");
    check(three.red, "3 unread: a count is drawn");
    check(!read.red && read.pixels == zero.pixels, "read again: the plain picture is back");
    check(five.red && five.pixels != three.pixels, "5 unread: another count is drawn");
    check(threeAgain.pixels == three.pixels, "3 unread again: the picture of 3");

    // A left click on the item, as the user does.
    const std::string x = std::to_string(box->x + box->width / 2);
    const std::string y = std::to_string(box->y + box->height / 2);
    // The main loop has to run while the tool clicks, so that the item can answer the panel. The
    // tool's result is ignored: if it could not run, the click count below stays at 0 and the
    // check fails.
    mev::gui::runTool({"xdotool", "mousemove", x, y, "click", "1"});
    check(waitFor([&] { return clicks == 1; }, 10), "a click on the drawn item reaches it");
    return mev::gui::summary();
}
