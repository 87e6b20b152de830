// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "core/Defaults.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev::ui {

// The page's zoom level, in the steps browsers use, kept in the defaults across restarts.
// Ctrl with the scroll wheel zooms too.
class PageZoom {
public:
    static constexpr double kSmallest = 0.5;
    static constexpr double kLargest = 3.0;

    PageZoom(WebKitWebView* view, Defaults& defaults);
    PageZoom(const PageZoom&) = delete;
    PageZoom& operator=(const PageZoom&) = delete;

    void zoomIn() { step(+1); }
    void zoomOut() { step(-1); }
    void reset() { apply(1.0); }
    double level() const { return level_; }

    // The step after `current` in `direction` (+1 larger, -1 smaller), held to the range.
    static double nextLevel(double current, int direction);
    // A stored level mev can use: a number within the range.
    static std::optional<double> storedLevel(const nlohmann::json& value);

private:
    static gboolean scrolled(GtkWidget*, GdkEventScroll* event, gpointer self);
    void step(int direction);
    void apply(double level);

    WebKitWebView* view_;
    Defaults& defaults_;
    double level_ = 1.0;
    // Smooth scrolling arrives in fractions of a wheel notch; a step is taken per whole one.
    double pendingScroll_ = 0;
    glib::SignalConnection scroll_;
};

}  // namespace mev::ui
