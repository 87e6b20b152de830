// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxHttpSessionState.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mev {

// Arms the timer for a whole request and packs a data task's outcome into its result. The limit
// starts at infinity and only positive values lower it: 30 s and 60 s give 30 s, and zero or less
// counts as unset. The main context holds its own reference to the attached timer, so stopping it
// early takes g_source_destroy().
glib::SourcePtr attachDeadline(const HttpRequest& request, double resourceTimeoutSeconds,
                               std::function<void()> expired) {
    double limit = std::numeric_limits<double>::infinity();
    if (request.timeoutSeconds > 0) limit = request.timeoutSeconds;
    if (resourceTimeoutSeconds > 0) limit = std::min(limit, resourceTimeoutSeconds);
    if (!std::isfinite(limit)) return nullptr;
    // Rounded up so that a tiny limit does not become 0 (0.0004 s gives 1 ms), and capped at a
    // day.
    const double ms = std::min(std::ceil(limit * 1000.0), 86400.0 * 1000.0);
    glib::SourcePtr deadline(g_timeout_source_new(static_cast<guint>(ms)));
    g_source_set_callback(
        deadline.get(),
        [](gpointer data) -> gboolean {
            glib::guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        glib::box(std::move(expired)), glib::destroyBox<std::function<void()>>);
    g_source_attach(deadline.get(), g_main_context_default());
    return deadline;
}

DataTaskResult dataResult(std::optional<PlatformError> error,
                          const std::optional<HttpResponse>& response, std::string body) {
    DataTaskResult result;
    // With an error set, the response and any body already read are dropped.
    if (error) {
        result.error = std::move(error);
    } else {
        result.response = response;
        result.body = std::move(body);
    }
    return result;
}

}  // namespace mev
