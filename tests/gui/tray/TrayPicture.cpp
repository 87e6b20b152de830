// SPDX-License-Identifier: GPL-3.0-or-later
// The status item by itself, showing COUNT unread messages the way mev's status menu sets it
// (the title "m •" while there are any, the count as the badge), until SIGTERM: the picture a
// tray draws for that count, to hold against what it draws for mev.
//
//     mev_tray_picture COUNT
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/ui/LinuxStatusItem.hpp"

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    char* end = nullptr;
    const long long count = argc == 2 ? std::strtoll(argv[1], &end, 10) : -1;
    if (argc != 2 || *end != '\0' || count < 0) {
        std::fprintf(stderr, "usage: mev_tray_picture COUNT\n");
        return 2;
    }
    mev::LinuxStatusItem item("mev-tray-picture",
                              std::string(g_get_user_runtime_dir()) + "/tray-picture-icons",
                              "org.mev.Mev.TrayPicture");
    item.setToolTip("mev");
    item.setButtonTitle(count > 0 ? "m \u2022" : "m");
    item.setBadgeCount(static_cast<std::int64_t>(count));

    g_unix_signal_add(
        SIGTERM,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    return 0;
}
