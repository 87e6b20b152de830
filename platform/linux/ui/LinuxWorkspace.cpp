// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/LinuxWorkspace.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/linux/system/GLibKit.hpp"

namespace mev {

void LinuxWorkspace::openURL(const std::string& url) {
    // With the display's launch context the browser gets startup notification and focus.
    glib::ObjectPtr<GdkAppLaunchContext> context;
    if (GdkDisplay* display = gdk_display_get_default()) {
        context = glib::adopt(gdk_display_get_app_launch_context(display));
    }
    // Asynchronous: finding and starting the handler may take a while (a portal, D-Bus
    // activation), and the caller goes on at once.
    g_app_info_launch_default_for_uri_async(
        url.c_str(), context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            glib::ErrorPtr error;
            GError* raw = nullptr;
            g_app_info_launch_default_for_uri_finish(result, &raw);
            error.reset(raw);
        },
        nullptr);
}

void LinuxWorkspace::openFile(const std::string& path) {
    auto file = glib::adopt(g_file_new_for_path(path.c_str()));
    glib::CharPtr uri(g_file_get_uri(file.get()));
    if (uri) openURL(uri.get());
}

// The file manager selects the file in its folder; without one on the bus (or when it fails)
// the folder opens in the user's default application for folders.
void LinuxWorkspace::showInFolder(const std::string& path) {
    auto file = glib::adopt(g_file_new_for_path(path.c_str()));
    glib::CharPtr uri(g_file_get_uri(file.get()));
    auto parent = glib::adopt(g_file_get_parent(file.get()));
    glib::CharPtr folder(parent ? g_file_get_uri(parent.get()) : nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto owned = glib::adopt(bus);
    if (!bus || !uri) {
        if (folder) openURL(folder.get());
        return;
    }
    const gchar* uris[] = {uri.get(), nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto folder = glib::unbox<std::string>(data);
            GError* raw = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
            glib::ErrorPtr error(raw);
            if (reply) {
                g_variant_unref(reply);
                return;
            }
            if (!folder->empty()) LinuxWorkspace().openURL(*folder);
        },
        glib::box(std::string(folder ? folder.get() : "")));
}

}  // namespace mev
