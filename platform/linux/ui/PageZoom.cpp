// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/PageZoom.hpp"

#include <array>
#include <cmath>

#include "core/DefaultsKeys.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev::ui {

namespace {

// Holds one zoom level in level_, the web view and the defaults. The constructor starts from the
// stored level if it is usable, else from 1.0, and sets it on the view without saving it again.
// Later changes, by step, reset or Ctrl with the wheel, go through apply, which updates all three.
// nextLevel needs this list in ascending order, as it takes the first match from either end.
constexpr std::array kLevels{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
constexpr double kSame = 0.005;

}  // namespace

PageZoom::PageZoom(WebKitWebView* view, Defaults& defaults) : view_(view), defaults_(defaults) {
    std::optional<nlohmann::json> stored = defaults_.objectForKey(kZoomKey);
    if (std::optional<double> level = stored ? storedLevel(*stored) : std::nullopt) {
        level_ = *level;
    }
    webkit_web_view_set_zoom_level(view_, level_);
    scroll_ = glib::connectSignal(GTK_WIDGET(view_), "scroll-event", scrolled, this);
}

// Works from levels that are not in the list too: 1.3 goes up to 1.5 or down to 1.25. At an end it
// returns that end, which apply then ignores.
double PageZoom::nextLevel(double current, int direction) {
    if (direction > 0) {
        for (double level : kLevels) {
            if (level > current + kSame) return level;
        }
        return kLevels.back();
    }
    for (auto level = kLevels.rbegin(); level != kLevels.rend(); ++level) {
        if (*level < current - kSame) return *level;
    }
    return kLevels.front();
}

std::optional<double> PageZoom::storedLevel(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    double level = value.get<double>();
    // A level out of range is refused, not clamped; one between two steps is kept as it is.
    if (!std::isfinite(level) || level < kSmallest - kSame || level > kLargest + kSame) {
        return std::nullopt;
    }
    return level;
}

void PageZoom::step(int direction) {
    apply(nextLevel(level_, direction));
}

void PageZoom::apply(double level) {
    if (std::abs(level - level_) < kSame) return;
    level_ = level;
    webkit_web_view_set_zoom_level(view_, level_);
    defaults_.setObject(level_, kZoomKey);
}

gboolean PageZoom::scrolled(GtkWidget*, GdkEventScroll* event, gpointer self) {
    auto* me = static_cast<PageZoom*>(self);
    GdkModifierType modifiers = gtk_accelerator_get_default_mod_mask();
    // Ctrl alone counts: with Shift held as well the event goes on to the page, while Caps Lock
    // and Num Lock are masked out.
    if ((event->state & modifiers) != GDK_CONTROL_MASK) return FALSE;
    glib::guarded([&] {
        switch (event->direction) {
            case GDK_SCROLL_UP:
                me->zoomIn();
                break;
            case GDK_SCROLL_DOWN:
                me->zoomOut();
                break;
            case GDK_SCROLL_SMOOTH: {
                // The remainder carries over: three events of -0.4 make -1.2, so one zoomIn, and
                // -0.2 stays for the next.
                me->pendingScroll_ += event->delta_y;
                while (me->pendingScroll_ <= -1) {
                    me->pendingScroll_ += 1;
                    me->zoomIn();
                }
                while (me->pendingScroll_ >= 1) {
                    me->pendingScroll_ -= 1;
                    me->zoomOut();
                }
                break;
            }
            default:
                break;
        }
    });
    // Ctrl+scroll zooms mev's way only; the page does not scroll meanwhile.
    return TRUE;
}

}  // namespace mev::ui
