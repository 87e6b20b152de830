// SPDX-License-Identifier: GPL-3.0-or-later
// The platform on a Wayland compositor with no X display (weston, headless): the status item
// and its menu follow the unread count without GTK complaining, and a saved frame far larger
// than the screen opens no larger than the compositor's output, at the output's scale.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <csignal>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/DefaultsKeys.hpp"
#include "platform/linux/ui/LinuxWindow.hpp"
#include "program/LinuxPlatform.hpp"
#include "support/GuiCheck.hpp"

namespace mev {
namespace {

using namespace gui;

// GTK's criticals and warnings, counted as they are logged (and still printed). A headless
// compositor has no seat (no keyboard, no pointer); GDK's complaints about that are the test
// rig's, not mev's.
std::atomic<int> complaints{0};

// GLib calls the log writer on whichever thread logs a message, which is why the counter it raises
// is atomic.
GLogWriterOutput countComplaints(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer) {
    // The level is a set of bits that may also carry flags such as the fatal one, so it is masked
    // rather than compared.
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        std::string domain;
        std::string message;
        for (gsize i = 0; i < count; ++i) {
            // A length of -1 marks a nul-terminated string. Other fields hold counted or binary
            // data, which must not be read as a C string.
            if (fields[i].length != -1) continue;
            const char* value = static_cast<const char*>(fields[i].value);
            if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = value;
            if (g_strcmp0(fields[i].key, "MESSAGE") == 0) message = value;
        }
        // GDK's failed assertions quote the tested expression, so matching that text covers
        // whichever function made the complaint.
        const bool seatless = message.find("GDK_IS_SEAT (seat)") != std::string::npos ||
                              message.find("GDK_IS_DEVICE (device)") != std::string::npos;
        // Only these two domains count. A critical from another library is still printed but
        // leaves the total as it was.
        if ((domain == "Gtk" || domain == "Gdk") && !seatless) complaints++;
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

// As weston's headless backend is given it: the size in logical pixels, and the scale.
struct Output {
    int width = 0;
    int height = 0;
    int scale = 1;
};

// All checks run inside the launch callback, and their order matters: the output's geometry is
// stored before frame() compares against it, and the item's bus name and path are stored by
// statusItem() before props() and menu() can ask for them.
class WaylandTest final : public ApplicationDelegate {
public:
    WaylandTest(LinuxPlatform& platform, std::string tool, std::string items, Output output)
        : platform_(platform), tool_(std::move(tool)), items_(std::move(items)), output_(output) {}

    void applicationDidFinishLaunching() override {
        GdkDisplay* display = gdk_display_get_default();
        check(GDK_IS_WAYLAND_DISPLAY(display), "GTK runs on Wayland");
        GdkMonitor* monitor =
            gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
        check(monitor != nullptr, "the compositor's output is known");
        if (monitor) {
            // GDK reports the geometry in logical pixels, so it is compared with the requested
            // size directly and the scale is compared on its own: 1000×700 at scale 2 still has a
            // width of 1000 here.
            gdk_monitor_get_geometry(monitor, &screen_);
            check(screen_.width == output_.width && screen_.height == output_.height &&
                      gdk_monitor_get_scale_factor(monitor) == output_.scale,
                  "the output is " + std::to_string(screen_.width) + "×" +
                      std::to_string(screen_.height) + " at scale " +
                      std::to_string(gdk_monitor_get_scale_factor(monitor)));
            statusItem();
            frame();
        }
        check(complaints == 0, "GTK logged no critical or warning");
        // Reached with or without a monitor, so a missing output ends as a failed check and not as
        // an application left running.
        platform_.application().terminate();
    }
    void applicationWillTerminate() override {}
    void applicationDidBecomeActive() override {}
    bool applicationShouldHandleReopen(bool) override { return true; }
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }

private:
    // The item is read through the tool, as a tray would see it. When the tool gives no answer the
    // text is empty, and the comparisons made on the result fail.
    std::map<std::string, std::string> props() {
        return keyValues(runTool({tool_, "props", itemName_, itemPath_}).value_or(""));
    }
    std::vector<std::string> menu() {
        return menuLines(runTool({tool_, "menu", itemName_, itemPath_}).value_or(""));
    }

    // mev's status menu, changed as its controller does at each new count: the status line,
    // the notification line, the title, the tooltip and the badge. First with no tray on the
    // bus, where a status icon of the toolkit's would be tried instead and complain at each
    // change on Wayland; then with one.
    void statusItem() {
        // Kept in a member, so the item outlives this function and is still there while frame()
        // runs.
        item_ = platform_.makeStatusItem();
        auto statusMenu = platform_.makeMenu("");
        auto line = statusMenu->addItem("mev · Подключаемся…", MenuCommand::None, {}, "");
        auto notifications =
            statusMenu->addItem("Уведомления: проверяем разрешение", MenuCommand::None, {}, "");
        statusMenu->addSeparator();
        statusMenu->addItem(
            "Открыть mev", MenuCommand::Controller, [] {}, "");
        statusMenu->addSeparator();
        auto quiet = platform_.makeMenu("Не беспокоить");
        quiet->addItem(
            "На 1 час", MenuCommand::Controller, [] {}, "");
        quiet->addItem(
            "Выключить", MenuCommand::Controller, [] {}, "");
        statusMenu->addSubmenu("Не беспокоить", quiet);
        item_->setButtonTitle("m");
        item_->setButtonBoldFont(18);
        item_->setAccessibilityLabel("mev — открыть меню мессенджера");
        item_->setMenu(statusMenu);

        struct Shown {
            std::string status;
            std::string tip;
        };
        // Applies one count everywhere and returns the texts to expect. A count of 3 gives "mev ·
        // На связи · новых: 3" as the menu line, while 0 gives the bare "mev · На связи" for both
        // line and tooltip.
        auto show = [&](std::int64_t count) {
            const std::string number = std::to_string(count);
            Shown shown{
                "mev · На связи" + (count > 0 ? " · новых: " + number : std::string()),
                "mev · На связи" + (count > 0 ? " · Новых сообщений: " + number : std::string())};
            line->setTitle(shown.status);
            item_->setButtonTitle(count > 0 ? "m \u2022" : "m");
            item_->setToolTip(shown.tip);
            item_->setBadgeCount(count);
            // Parity makes this line change along with the count: 3, 0, 5, 12 switch it at each
            // step, and the final 0 leaves it as it was after 12.
            notifications->setTitle(count % 2 ? "Уведомления: включены" : "Уведомления: выключены");
            return shown;
        };

        // Each phase compares with its own starting total, so an earlier complaint is not blamed
        // on it. The check at the end of the launch callback still wants a total of zero.
        const int untrayed = complaints;
        for (std::int64_t count : {2, 0, 7}) {
            show(count);
            // Complaints may come after show() has returned, so they get time to be counted before
            // the comparison.
            settle(0.3);
        }
        check(!item_->isShown(), "no tray: the item is not shown");
        check(complaints == untrayed, "no tray: no GTK critical or warning at the count changes");

        // The tray comes later, as a panel started after mev does.
        GPid watcher = 0;
        // The array must end in a null pointer. The last argument names the file that
        // firstTrayItem() reads below.
        const char* argv[] = {tool_.c_str(), "watch", items_.c_str(), nullptr};
        check(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                            nullptr, nullptr, &watcher, nullptr),
              "a tray starts");
        // Both sides must agree: the item is listed in the file and also considers itself shown.
        // Name and path are stored on each try, so the last successful read is the one used.
        bool registered = waitFor(
            [&] {
                auto item = firstTrayItem(items_);
                if (!item) return false;
                itemName_ = item->name;
                itemPath_ = item->path;
                return item_->isShown();
            },
            20);
        check(registered, "the item registers with the tray that came");
        const int before = complaints;
        for (std::int64_t count : {3, 0, 5, 12, 0}) {
            // Without a registered item each of the five counts would wait its full ten seconds
            // for a menu that cannot come.
            if (!registered) break;
            const Shown shown = show(count);
            const std::string what = "count " + std::to_string(count);
            check(waitFor(
                      [&] {
                          auto entries = menu();
                          return !entries.empty() &&
                                 entries[0] == "standard|disabled|" + shown.status;
                      },
                      10),
                  what + ": the menu shows its line");
            auto p = props();
            // The menu was polled until it showed the new line, but the properties are read just
            // once after it. The title is expected to carry the tooltip's text, not the short
            // button title.
            check(
                p["Status"] == (count > 0 ? "NeedsAttention" : "Active") && p["Title"] == shown.tip,
                what + ": the item follows");
        }
        check(complaints == before, "no GTK critical or warning while the count changed");
        // The pid stays 0 if the spawn failed, and kill() with 0 would signal this program's whole
        // process group.
        if (watcher > 0) {
            kill(watcher, SIGTERM);
            // The spawn flag left the child to be reaped here. Without this wait it would stay a
            // zombie until the test exits.
            waitpid(watcher, nullptr, 0);
            g_spawn_close_pid(watcher);
        }
    }

    // Wayland has no positions: only the size is fitted.
    void frame() {
        // Stored before the window gets its autosave name, under the same key, so the oversized
        // frame is already there to be restored.
        platform_.defaults().setObject(
            {{"width", 4000}, {"height", 3000}, {"x", 5000}, {"y", 5000}}, kMainWindowFrameKey);
        auto window = platform_.makeWindow({1180, 790});
        window->setMinSize({760, 560});
        window->setFrameAutosaveName(kMainWindowFrameKey);
        window->makeKeyAndOrderFront();
        GtkWindow* gtk = dynamic_cast<LinuxWindow*>(window.get())->gtkWindow();
        check(waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }, 10),
              "the window is shown");
        // Being mapped does not settle the size, since the compositor's configure events may still
        // be on their way.
        settle(0.5);
        int width = 0;
        int height = 0;
        gtk_window_get_size(gtk, &width, &height);
        check(width > 0 && height > 0 && width <= screen_.width && height <= screen_.height,
              "a saved 4000×3000 frame opens at " + std::to_string(width) + "×" +
                  std::to_string(height) + ", within the output");
        // Destroyed here so that complaints made during the teardown are counted before the
        // caller's final check.
        window.reset();
    }

    LinuxPlatform& platform_;
    std::string tool_;
    std::string items_;
    Output output_;
    GdkRectangle screen_{};
    std::unique_ptr<StatusItem> item_;
    std::string itemName_;
    std::string itemPath_;
};

}  // namespace
}  // namespace mev

int main(int argc, char** argv) {
    // The program's own name counts too, so six arguments make seven.
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: mev_gui_wayland SNI_TOOL ITEMS_FILE SCRATCH_DIR WIDTH HEIGHT SCALE\n");
        return 2;
    }
    // Set before the platform exists, so that messages from its start are counted. GLib allows the
    // writer to be set only once in a process.
    g_log_set_writer_func(mev::countComplaints, nullptr, nullptr);
    mev::LinuxPlatformOptions options = mev::gui::testOptions("org.mev.Mev.WaylandTest");
    // The scratch folder keeps the huge saved frame out of the user's own settings.
    options.defaultsPath = std::string(argv[3]) + "/defaults.json";
    mev::LinuxPlatform platform(options);
    // Declared after the platform it refers to, so the test and its status item are destroyed
    // first.
    mev::WaylandTest test(platform, argv[1], argv[2],
                          mev::Output{std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])});
    return mev::gui::runChecks(platform.application(), test);
}
