#include "platform/linux/ui/LinuxWorkspace.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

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

}  // namespace mev
