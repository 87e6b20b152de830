#include "GuiCheck.hpp"

#include <glib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace mev::gui {
namespace {

int passed = 0;
int failed = 0;

}  // namespace

void check(bool condition, const std::string& what) {
    std::printf("%s: %s\n", condition ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    (condition ? passed : failed)++;
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    // A steady tick wakes the loop, so that the deadline is seen even when nothing else happens.
    guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

void settle(double seconds) {
    waitFor([] { return false; }, seconds);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int summary() {
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

LinuxPlatformOptions testOptions(const std::string& applicationId) {
    LinuxPlatformOptions options;
    options.applicationId = applicationId;
    options.unique = false;
    return options;
}

int runChecks(Application& application, ApplicationDelegate& test) {
    application.setDelegate(&test);
    application.run();
    return summary();
}

}  // namespace mev::gui
