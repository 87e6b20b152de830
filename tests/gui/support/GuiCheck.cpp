// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuiCheck.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace mev::gui {
namespace {

// Counts check results in two file-wide counters and supplies waits that run GLib's default main
// context instead of sleeping. waitFor is the base: settle is a wait whose condition never holds,
// and runTool starts a subprocess and uses waitFor until its completion callback has filled in the
// result. Beside these stand small parsers for line-based text, and runChecks, which ends in
// summary, where the counters become an exit status. The counters are plain ints without a lock,
// so checks belong on one thread.
int passed = 0;
int failed = 0;

}  // namespace

void check(bool condition, const std::string& what) {
    std::printf("%s: %s\n", condition ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    (condition ? passed : failed)++;
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    // Microseconds on the monotonic clock, so setting the wall clock does not move the deadline;
    // 0.5 seconds adds 500000.
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    // A steady tick wakes the loop, so that the deadline is seen even when nothing else happens.
    guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    // Asked once more, so a condition that came true in the last iteration counts even if the
    // deadline passed with it.
    return done();
}

std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        // Splits at the first '=', so "a=b=c" gives "a" the value "b=c". A line without '=' is
        // skipped, and a repeated key keeps its last value.
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::optional<TrayItem> firstTrayItem(const std::string& itemsFile) {
    // One "NAME PATH" line per item.
    const std::string text = readFile(itemsFile);
    const auto space = text.find(' ');
    const auto end = text.find('\n');
    // The newline must be there too, so a line still being written counts as nothing yet.
    if (space == std::string::npos || end == std::string::npos || end < space) return std::nullopt;
    return TrayItem{text.substr(0, space), text.substr(space + 1, end - space - 1)};
}

std::vector<std::string> menuLines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    // Without a '|', find gives npos, and npos + 1 wraps to 0, which keeps the line whole.
    // "7|a|1|Open" becomes "a|1|Open".
    for (std::string line; std::getline(in, line);) all.push_back(line.substr(line.find('|') + 1));
    return all;
}

void settle(double seconds) {
    waitFor([] { return false; }, seconds);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a tool while the main loop goes on: the status item answers the tool's D-Bus calls
// from this very loop.
std::optional<std::string> runTool(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    // g_subprocess_newv finds the end of the arguments by this null. The pointers before it borrow
    // from the strings in `arguments`.
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!process) {
        g_error_free(error);
        return std::nullopt;
    }
    struct Result {
        bool done = false;
        bool ok = false;
        std::string out;
    };
    auto result = std::make_shared<Result>();
    // The callback owns this reference: a tool still running when the wait ends is harmless.
    auto keep = std::make_unique<std::shared_ptr<Result>>(result);
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            std::unique_ptr<std::shared_ptr<Result>> owned(
                static_cast<std::shared_ptr<Result>*>(data));
            char* out = nullptr;
            auto* p = G_SUBPROCESS(source);
            gboolean ok = g_subprocess_communicate_utf8_finish(p, async, &out, nullptr, nullptr);
            (*owned)->ok = ok && g_subprocess_get_successful(p);
            (*owned)->out = out ? out : "";
            (*owned)->done = true;
            g_free(out);
        },
        keep.release());
    waitFor([&] { return result->done; }, 15);
    g_object_unref(process);
    if (!result->done || !result->ok) return std::nullopt;
    return result->out;
}

int summary() {
    std::printf("%d passed, %d failed\n", passed, failed);
    // A run without a single check returns 1, so a test that stops early cannot pass by silence.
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
