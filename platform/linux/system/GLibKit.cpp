// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/GLibKit.hpp"

namespace mev::glib {

namespace {

// Posts tasks to the default main loop and turns exceptions and GErrors into text. A posted task
// is boxed and owned by its source, whose destroy notify frees it whether or not it ran; the
// callback only borrows it.
gboolean runBoxedTask(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    guarded([&] { (*task)(); });
    return G_SOURCE_REMOVE;
}

}  // namespace

void runOnMainLoop(std::function<void()> task) {
    SourcePtr source(g_idle_source_new());
    // Idle sources start at a lower priority, where busier sources could hold the task back.
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), runBoxedTask, box(std::move(task)),
                          destroyBox<std::function<void()>>);
    g_source_attach(source.get(), g_main_context_default());
}

void reportSwallowed(const char* what) noexcept {
    g_warning("mev: a callback ended with an exception: %s",
              what ? what : "(not a std::exception)");
}

std::string messageOf(const GError* error, const std::string& fallback) {
    if (error && error->message) return error->message;
    return fallback;
}

}  // namespace mev::glib
