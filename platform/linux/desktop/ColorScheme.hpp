// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/linux/system/GLibKit.hpp"

namespace mev::desktop {

// Follows the desktop's light or dark preference as the settings portal tells it
// (org.freedesktop.appearance color-scheme), which GTK 3 itself does not read: a dark preference
// asks the theme for its dark variant, which the window and, through the web engine, the page's
// prefers-color-scheme then follow. Without a portal nothing changes.
class ColorScheme {
public:
    // After the toolkit has started.
    ColorScheme();
    ~ColorScheme();
    ColorScheme(const ColorScheme&) = delete;
    ColorScheme& operator=(const ColorScheme&) = delete;

private:
    static void readDone(GObject* source, GAsyncResult* result, gpointer self);
    static void settingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, gpointer self);
    void apply(GVariant* value);

    GtkSettings* settings_ = nullptr;
    gboolean original_ = FALSE;
    glib::ObjectPtr<GDBusConnection> bus_;
    glib::ObjectPtr<GCancellable> cancellable_;
    guint subscription_ = 0;
};

}  // namespace mev::desktop
