// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop side of the GTK platform in a real session: the status item as a tray host reads
// it over D-Bus (through sni_tool) with its unread count, the count as docks hear it, the alert
// and file dialogs, the window's saved frame and keys, and the autostart entry.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/DefaultsKeys.hpp"
#include "platform/linux/ui/LinuxApplication.hpp"
#include "platform/linux/ui/LinuxWindow.hpp"
#include "platform/linux/ui/StatusIcon.hpp"
#include "program/LinuxPlatform.hpp"
#include "support/GuiCheck.hpp"

namespace mev {
namespace {

using namespace gui;

// Returned pointers are borrowed: GTK owns the windows, so they must not be used after the dialog
// they name is destroyed.
std::vector<GtkWidget*> windowsOf(GType type) {
    std::vector<GtkWidget*> found;
    GList* list = gtk_window_list_toplevels();
    for (GList* node = list; node; node = node->next) {
        // The instance check also accepts subclasses of the type. A toplevel that exists but is
        // hidden is skipped, so a dialog counts as gone whether it was hidden or destroyed.
        if (G_TYPE_CHECK_INSTANCE_TYPE(node->data, type) &&
            gtk_widget_get_visible(GTK_WIDGET(node->data))) {
            found.push_back(GTK_WIDGET(node->data));
        }
    }
    // GTK hands over the list but not references to its windows, so the list cells alone are
    // freed.
    g_list_free(list);
    return found;
}

// Hears com.canonical.Unity.LauncherEntry on a connection of its own, as a dock would.
class LauncherListener {
public:
    // A count of -1 means that no readable count came with the update, which keeps it apart from a
    // real count of 0.
    struct Update {
        std::string uri;
        std::int64_t count = -1;
        bool visible = false;
        bool urgent = false;
    };

    // Connecting by address gives a private connection with its own bus name, where g_bus_get_sync
    // would share the process-wide one. If no address or connection is found, nothing is
    // subscribed and updates stays empty.
    LauncherListener() {
        glib::CharPtr address(
            g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!address) return;
        bus_ = glib::adopt(g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        if (!bus_) return;
        // The null sender and path match any emitter, so the handler can learn who sends. Signals
        // are delivered through the main context that was current here, so updates grows while the
        // main loop runs. The raw this pointer means the object must stay at one address while it
        // is subscribed.
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, received, this, nullptr);
    }
    // Unsubscribing stops further deliveries to this object once it is gone. An id of 0 means the
    // constructor gave up before subscribing.
    ~LauncherListener() {
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    }

    // The Update signal and the reply to Query both have the shape (sa{sv}), so one parser serves
    // both. The format's & borrows the string from parameters, which is why it is copied into the
    // result, while @ returns a new reference to the dictionary that must be released.
    static Update parse(GVariant* parameters) {
        Update update;
        const char* uri = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        update.uri = uri;
        gint64 count = -1;
        gboolean flag = FALSE;
        // A lookup fails when the key is missing or has another type. A count sent as a 32-bit
        // integer, for example, would leave the -1 in place and fail the comparison in the test.
        if (g_variant_lookup(properties, "count", "x", &count)) update.count = count;
        if (g_variant_lookup(properties, "count-visible", "b", &flag)) update.visible = flag;
        if (g_variant_lookup(properties, "urgent", "b", &flag)) update.urgent = flag;
        g_variant_unref(properties);
        return update;
    }

    // What the entry's Query answers. Asked without blocking: the entry answers from this very
    // main loop.
    std::optional<Update> query(const std::string& name, const std::string& path) {
        struct Reply {
            bool done = false;
            std::optional<Update> update;
        };
        // The reply is shared between this function and the callback. If the wait gives up first,
        // a late answer still writes to live memory instead of to a stack frame that has gone.
        auto reply = std::make_shared<Reply>();
        auto keep = std::make_unique<std::shared_ptr<Reply>>(reply);
        // Naming the expected reply type turns a reply of another shape into an error, so parse
        // can rely on the tuple it unpacks.
        g_dbus_connection_call(
            bus_.get(), name.c_str(), path.c_str(), "com.canonical.Unity.LauncherEntry", "Query",
            nullptr, G_VARIANT_TYPE("(sa{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // This takes back the heap-allocated share released to the call, so it is freed on
                // success and on failure alike.
                std::unique_ptr<std::shared_ptr<Reply>> owned(
                    static_cast<std::shared_ptr<Reply>*>(data));
                GVariant* value =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                // An error or timeout gives null: the update stays empty, but done is still set
                // below, so the wait ends without running to its full length.
                if (value) {
                    (*owned)->update = parse(value);
                    g_variant_unref(value);
                }
                (*owned)->done = true;
            },
            keep.release());
        waitFor([&] { return reply->done; }, 10);
        return reply->update;
    }

    // Kept in order of arrival. The test notes the size before a change and expects it to grow by
    // exactly one.
    std::vector<Update> updates;
    // The sender and path of the latest signal, empty until one arrives. They are the address for
    // query, so a signal has to be heard before asking.
    std::string sender;
    std::string path;

private:
    // GDBus calls a plain function, so the object comes back through the user data pointer given
    // at subscription.
    static void received(GDBusConnection*, const char* sender, const char* path, const char*,
                         const char*, GVariant* parameters, gpointer self) {
        auto* me = static_cast<LauncherListener*>(self);
        me->sender = sender;
        me->path = path;
        me->updates.push_back(parse(parameters));
    }

    glib::ObjectPtr<GDBusConnection> bus_;
    guint subscription_ = 0;
};

// Runs the scenarios one after another inside the launch callback, acting as both application and
// window delegate. The scenarios share the window, the status item and the counters below, and the
// counters are compared with exact values, so moving or repeating a scenario can change what a
// later one sees.
class DesktopTest final : public ApplicationDelegate, public WindowDelegate {
public:
    DesktopTest(LinuxPlatform& platform, std::string tool, std::string items, std::string scratch)
        : platform_(platform),
          tool_(std::move(tool)),
          items_(std::move(items)),
          scratch_(std::move(scratch)) {}

    // The order matters. The status item is checked before there is a window, activation needs the
    // first focus report to be the main window's own, and closeKey needs that window shown again
    // under its title. Terminating comes last because it ends the run.
    void applicationDidFinishLaunching() override {
        statusItem();
        window_ = platform_.makeWindow({900, 700});
        window_->setTitle("desktop");
        window_->setDelegate(this);
        window_->makeKeyAndOrderFront();
        activation();
        closeKey();
        hiddenStart();
        loginItem();
        alert();
        saveDialog();
        openDialog();
        savedFrame();
        defaultBrowser();
        platform_.application().terminate();
    }
    void applicationWillTerminate() override {}
    // Counted rather than flagged, so that activation can tell one report from two.
    void applicationDidBecomeActive() override { becameActive_++; }
    bool applicationShouldHandleReopen(bool) override { return true; }
    // The scenarios hide and destroy windows along the way, and the application has to outlive
    // them.
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
    // Refusing to close keeps the main window for the later scenarios, and lets closeKey see that
    // the delegate's answer is obeyed.
    bool windowShouldClose() override {
        closeRequests_++;
        return false;
    }

private:
    // Reads the item from outside through a new run of the tool, so it sees what was published and
    // not the object's own state. A failed run gives an empty map, and the checks then fail on
    // missing values.
    std::map<std::string, std::string> props() {
        return keyValues(runTool({tool_, "props", itemName_, itemPath_}).value_or(""));
    }
    // Gives one string per entry in the form kind|state|label, for example
    // "standard|enabled|Открыть". A failed run gives an empty list, so callers test for that
    // before taking the first entry.
    std::vector<std::string> menu() {
        return menuLines(runTool({tool_, "menu", itemName_, itemPath_}).value_or(""));
    }
    // The tray item gives a folder and an icon name without its extension, so the file is
    // folder/name.png. A missing property or an empty name counts as no icon.
    bool iconFile(const std::map<std::string, std::string>& p, const std::string& key) {
        auto folder = p.find("IconThemePath");
        auto name = p.find(key);
        if (folder == p.end() || name == p.end() || name->second.empty()) return false;
        return g_file_test((folder->second + "/" + name->second + ".png").c_str(),
                           G_FILE_TEST_IS_REGULAR);
    }

    void statusItem() {
        item_ = platform_.makeStatusItem();
        auto statusMenu = platform_.makeMenu("");
        // The entry is kept so its title can be changed later, while the menu is already shown.
        // With no command it appears as disabled in the tray's menu.
        auto line = statusMenu->addItem("строка 1", MenuCommand::None, {}, "");
        statusMenu->addSeparator();
        statusMenu->addItem(
            "Открыть", MenuCommand::Controller, [this] { opened_++; }, "");
        check(item_->hasButton(), "the item has a button");
        item_->setButtonTitle("m");
        item_->setButtonBoldFont(18);
        item_->setAccessibilityLabel("mev — открыть меню мессенджера");
        item_->setToolTip("mev · Войдите в аккаунт");
        item_->setMenu(statusMenu);
        statusMenu.reset();  // the item keeps what it shows

        // Registration happens asynchronously, so the items file is polled until an entry appears.
        // The bus name and path found there are what props, menu and the click use to reach the
        // item.
        bool registered = waitFor(
            [&] {
                auto item = firstTrayItem(items_);
                if (!item) return false;
                itemName_ = item->name;
                itemPath_ = item->path;
                return true;
            },
            20);
        check(registered, "the item registers with the tray");
        // Without a name and path the tool has nothing to address, so the remaining checks, badge
        // included, are skipped.
        if (!registered) return;

        auto p = props();
        check(p["Status"] == "Active", "no unread: the item is active");
        check(p["XAyatanaLabel"] == "m", "the label is the button title");
        check(p["Title"] == "mev · Войдите в аккаунт", "the title is the tooltip");
        check(p["IconAccessibleDesc"] == "mev — открыть меню мессенджера",
              "the icon's description is the accessibility label");
        check(iconFile(p, "IconName"), "the icon is a drawn file in the theme path");
        // Remembered so the attention icon can be shown to differ from it, and so the end of the
        // scenario can prove that the same icon comes back.
        std::string plainIcon = p["IconName"];

        // The bullet in the button title is what marks unread here: the status and the icon change
        // with it although no count has been set yet.
        item_->setButtonTitle("m \u2022");
        item_->setToolTip("mev · На связи · Новых сообщений: 3");
        p = props();
        check(p["Status"] == "NeedsAttention", "unread: the item asks for attention");
        check(p["XAyatanaLabel"] == "m \u2022", "the label shows the bullet");
        check(p["Title"] == "mev · На связи · Новых сообщений: 3", "the tooltip follows");
        check(iconFile(p, "AttentionIconName") && p["AttentionIconName"] != plainIcon,
              "the attention icon is drawn with the bullet");

        auto shown = menu();
        check(shown == std::vector<std::string>{"standard|disabled|строка 1", "separator|enabled|",
                                                "standard|enabled|Открыть"},
              "the menu as the tray sees it");
        line->setTitle("строка 2");
        // Each call to menu is a fresh run of the tool, so emptiness is tested before the first
        // entry is read. Polling is needed because the change travels to the tray asynchronously.
        check(waitFor([&] { return !menu().empty() && menu()[0] == "standard|disabled|строка 2"; },
                      10),
              "a new title reaches the shown menu");
        check(runTool({tool_, "click", itemName_, itemPath_, "Открыть"}).has_value(),
              "the entry is clicked");
        // The click arrives over D-Bus and the action runs from this process's main loop, so the
        // count has to be waited for.
        check(waitFor([&] { return opened_ == 1; }, 10), "the click reaches the action once");

        // One character of 600 KB (a letter and 300,000 combining marks): the tray gets it
        // bounded, and goes on following.
        const std::string huge = hugeCharacter();
        line->setTitle(huge);
        item_->setButtonTitle(huge);
        item_->setToolTip(huge);
        item_->setAccessibilityLabel(huge);
        // The search at position 0 is a prefix test. The prefix "standard|disabled|" takes 18
        // bytes, so the limit of 600 leaves at most 582 for the label, out of the 600,001 bytes
        // that were set.
        check(waitFor(
                  [&] {
                      auto m = menu();
                      return !m.empty() && m[0].rfind("standard|disabled|A\u0301", 0) == 0;
                  },
                  10) &&
                  menu()[0].size() <= 600,
              "a huge status line reaches the menu bounded");
        p = props();
        // The sizes are in bytes, not characters. The text is a single visible character, so a
        // limit that counted characters would let all of it through.
        check(p["Title"].rfind("A\u0301", 0) == 0 && p["Title"].size() <= 512 &&
                  p["XAyatanaLabel"].size() <= 256 && p["IconAccessibleDesc"].size() <= 512,
              "a huge tooltip, label and description reach the tray bounded");
        line->setTitle("строка 3");
        item_->setToolTip("mev · На связи");
        check(waitFor([&] { return !menu().empty() && menu()[0] == "standard|disabled|строка 3"; },
                      10) &&
                  props()["Title"] == "mev · На связи",
              "after the huge texts the tray follows again");
        // The button title is still the huge text here. Badge expects the letter with its bullet,
        // both in the icon names and once the count returns to 0.
        item_->setButtonTitle("m \u2022");
        badge();

        // Badge leaves the count at 0, so removing the bullet takes away the last sign of unread.
        item_->setButtonTitle("m");
        p = props();
        check(p["Status"] == "Active" && p["IconName"] == plainIcon,
              "read again: back to the plain icon");
    }

    // The unread count, in the tray's icon and for docks, follows the count given exactly.
    void badge() {
        const std::string uri = "application://org.mev.Mev.DesktopTest.desktop";
        // Subscribed before the first count is set, so that the update for count 1 can be heard.
        LauncherListener dock;
        std::string folder = props()["IconThemePath"];
        struct Case {
            std::int64_t count;
            const char* drawn;
        };
        // The tray's drawing is shortened but docks get the exact number: for 9999 the icon reads
        // "99+" while the update carries 9999.
        for (const Case& c : {Case{1, "1"}, Case{42, "42"}, Case{9999, "99+"}}) {
            std::string what = "count " + std::to_string(c.count);
            // Taken before the count is set, so an update that arrives while the properties are
            // being read is still counted as new.
            std::size_t heard = dock.updates.size();
            item_->setBadgeCount(c.count);
            auto p = props();
            // The expected name comes from the same drawing function with the same folder, letter,
            // size and text, so the comparison does not depend on how names are formed.
            check(p["Status"] == "NeedsAttention" &&
                      p["AttentionIconName"] == ui::writeStatusIcon(folder, "m", 64, c.drawn),
                  what + ": the attention icon shows \"" + c.drawn + "\"");
            check(iconFile(p, "AttentionIconName"), what + ": its icon file is there");
            check(waitFor([&] { return dock.updates.size() == heard + 1; }, 5),
                  what + ": docks hear it once");
            // Guards the call to back, which needs at least one update, and avoids judging an
            // update that belongs to another step.
            if (dock.updates.size() == heard + 1) {
                const auto& update = dock.updates.back();
                check(
                    update.uri == uri && update.count == c.count && update.visible && update.urgent,
                    what + ": for mev's desktop file, shown, urgent (" + update.uri + ")");
            }
        }
        std::size_t heard = dock.updates.size();
        item_->setBadgeCount(9999);
        // A signal that should not come cannot be waited for, so the loop runs for a fixed time
        // and the total must be unchanged.
        settle(0.5);
        check(dock.updates.size() == heard, "the same count is not sent again");
        auto asked = dock.query(dock.sender, dock.path);
        check(asked && asked->uri == uri && asked->count == 9999 && asked->visible,
              "Query answers with the count");
        // The repeated count added nothing, so heard still holds the total and one more update is
        // expected.
        item_->setBadgeCount(0);
        check(waitFor([&] { return dock.updates.size() == heard + 1; }, 5) &&
                  dock.updates.back().count == 0 && !dock.updates.back().visible &&
                  !dock.updates.back().urgent,
              "count 0 hides it on docks");
        auto p = props();
        // Leaving out the last argument asks for the icon without a number. The title still has
        // its bullet, so the attention icon remains.
        check(p["AttentionIconName"] == ui::writeStatusIcon(folder, "m \u2022", 64),
              "count 0: the tray's icon has no number");
    }

    // Ctrl+W asks the window's delegate, as the title bar's close button does.
    void closeKey() {
        // The pattern is anchored, so it matches the title set at launch and not a longer title
        // containing the word.
        std::string xid = runTool({"xdotool", "search", "--name", "^desktop$"}).value_or("");
        // The search may print several ids, one per line, and the first is used. Without a newline
        // find returns npos and the whole text is kept.
        xid = xid.substr(0, xid.find('\n'));
        // The key press goes to whichever window has the focus, so the command waits for the focus
        // change before the next one types.
        runTool({"xdotool", "windowfocus", "--sync", xid});
        runTool({"xdotool", "key", "--clearmodifiers", "ctrl+w"});
        check(waitFor([&] { return closeRequests_ == 1; }, 5), "Ctrl+W asks to close the window");
        check(window_->isVisible(), "the delegate decides: it stays");
    }

    // Started at login, the main window ignores the launch's request to show it; the next
    // request (a reopen) shows it.
    void hiddenStart() {
        auto& application = dynamic_cast<LinuxApplication&>(platform_.application());
        // Built directly, not through the platform's makeWindow, because the hidden start is a
        // constructor argument. The concrete application is needed for the same reason, and the
        // reference cast above throws if the type is another one.
        LinuxWindow hidden(application, platform_.defaults(), {800, 600}, /*startHidden=*/true);
        hidden.makeKeyAndOrderFront();
        // Gives a wrongly shown window time to be mapped before the check that none was.
        settle(0.5);
        check(!hidden.isVisible() && !gtk_widget_get_mapped(GTK_WIDGET(hidden.gtkWindow())),
              "a hidden start shows no window");
        hidden.makeKeyAndOrderFront();
        check(waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(hidden.gtkWindow())); }, 5),
              "opened again, it is shown");
        hidden.orderOut();
    }

    void loginItem() {
        Application& application = platform_.application();
        // The path is worked out here independently, from the user's configuration folder and the
        // application id, so the test also fixes where the entry is written.
        std::string path =
            std::string(g_get_user_config_dir()) + "/autostart/org.mev.Mev.DesktopTest.desktop";
        check(!application.startsAtLogin(), "mev does not start at login until asked");
        check(application.setStartsAtLogin(true) && application.startsAtLogin(),
              "turned on, it starts at login");
        std::string entry = readFile(path);
        // Six is the length of "\nExec=". Including the newline keeps a key such as TryExec= from
        // matching. From "\nExec=/opt/mev --hidden\nType=..." this line leaves the text from
        // "/opt" on, and the next one cuts it at the end of the line.
        std::string exec = entry.substr(entry.find("\nExec=") + 6);
        exec = exec.substr(0, exec.find('\n'));
        // The link gives the full path of the running test binary, which is the program the entry
        // has to name.
        std::string self = glib::CharPtr(g_file_read_link("/proc/self/exe", nullptr)).get();
        check(exec == self + " --hidden", "the entry starts this program hidden (" + exec + ")");
        check(entry.find("Type=Application") != std::string::npos, "as an application");

        // In a desktop entry, Hidden=true means the entry is to be treated as deleted. The
        // temporary stream is closed at the end of this statement, so the line is on disk before
        // the next check reads it.
        std::ofstream(path, std::ios::app) << "Hidden=true\n";
        check(!application.startsAtLogin(), "an entry the desktop switched off does not count");
        // Turning it off must delete the file, even one already marked as hidden.
        check(application.setStartsAtLogin(false) && !application.startsAtLogin() &&
                  !g_file_test(path.c_str(), G_FILE_TEST_EXISTS),
              "turned off, the entry is gone");
        check(application.setStartsAtLogin(false), "turning it off again is no failure");
        // Root may write to a folder whatever its mode, so the refusal can be provoked only as an
        // ordinary user.
        if (geteuid() != 0) {
            std::string folder = std::string(g_get_user_config_dir()) + "/autostart";
            // Mode 0500 allows listing and entering the folder but not creating files in it. The
            // mode is put back afterwards so the folder can be written to again.
            g_chmod(folder.c_str(), 0500);
            check(!application.setStartsAtLogin(true) && !application.startsAtLogin(),
                  "a folder that takes no files says so");
            g_chmod(folder.c_str(), 0700);
        }
    }

    // mev is active while one of its windows has the focus; each return to it is reported once.
    void activation() {
        Application& application = platform_.application();
        // The exact count of 1 depends on this being the first time a window of the application
        // gets the focus.
        check(waitFor([&] { return application.isActive() && becameActive_ == 1; }, 10),
              "a window in front makes mev active, reported once");
        window_->orderOut();
        check(waitFor([&] { return !application.isActive(); }, 10),
              "with its window hidden mev is not active");
        // An absence counts once it has lasted a moment; no one returns quicker than that.
        settle(0.2);
        window_->makeKeyAndOrderFront();
        // Told after the wait, not when the message is put together.
        bool again = waitFor([&] { return application.isActive() && becameActive_ == 2; }, 10);
        check(again, "shown again, mev is active again (reports: " + std::to_string(becameActive_) +
                         ", active: " + std::to_string(application.isActive()) + ")");
        // A surplus report could arrive late, so the loop runs on for a while before the count is
        // compared again.
        settle(0.5);
        check(becameActive_ == 2, "no report while it stays active");
    }

    void alert() {
        platform_.panels().showAlert(*window_, "Не удалось скачать файл",
                                     "Проверьте подключение и повторите попытку.");
        std::vector<GtkWidget*> shown;
        // The alert is found among the process's own toplevels. Requiring exactly one means an
        // earlier message dialog must be gone first.
        check(waitFor(
                  [&] {
                      shown = windowsOf(GTK_TYPE_MESSAGE_DIALOG);
                      return shown.size() == 1;
                  },
                  5),
              "the alert is shown");
        if (shown.size() != 1) return;
        GtkWidget* dialog = shown[0];
        char* text = nullptr;
        char* secondary = nullptr;
        // Reading string properties returns copies, which is why both are freed after the
        // comparison.
        g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
        check(g_strcmp0(text, "Не удалось скачать файл") == 0 &&
                  g_strcmp0(secondary, "Проверьте подключение и повторите попытку.") == 0,
              "the alert's message and text");
        g_free(text);
        g_free(secondary);
        auto* linuxWindow = dynamic_cast<LinuxWindow*>(window_.get());
        // Transient for the window and modal together tie the alert to the window it was opened
        // for, so it stays above it and takes its input.
        check(gtk_window_get_transient_for(GTK_WINDOW(dialog)) == linuxWindow->gtkWindow() &&
                  gtk_window_get_modal(GTK_WINDOW(dialog)),
              "the alert is modal on the window");
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        check(button && g_strcmp0(gtk_button_get_label(GTK_BUTTON(button)), "OK") == 0,
              "the alert has its one button");
        gtk_button_clicked(GTK_BUTTON(button));
        check(waitFor([&] { return windowsOf(GTK_TYPE_MESSAGE_DIALOG).empty(); }, 5),
              "the button closes the alert");

        const std::string huge = hugeCharacter();
        // The second text is the huge character followed by 10,000 plain letters, so it is too
        // long both as a single character and as a run of many.
        platform_.panels().showAlert(*window_, huge, huge + std::string(10'000, 'x'));
        check(waitFor(
                  [&] {
                      shown = windowsOf(GTK_TYPE_MESSAGE_DIALOG);
                      return shown.size() == 1;
                  },
                  5),
              "an alert with huge texts is shown");
        if (shown.size() != 1) return;
        g_object_get(shown[0], "text", &text, "secondary-text", &secondary, nullptr);
        // The limits are in bytes. The prefix test shows that the start of the text is kept, and a
        // null text fails before a view is made from it.
        check(text && secondary && std::string_view(text).size() <= 1024 &&
                  std::string_view(secondary).size() <= 4096 &&
                  std::string_view(secondary).rfind("A\u0301", 0) == 0,
              "its texts are bounded");
        g_free(text);
        g_free(secondary);
        // Destroyed directly, since closing by the button was covered above. The wait after it
        // confirms that no message dialog is left.
        gtk_widget_destroy(shown[0]);
        check(waitFor([&] { return windowsOf(GTK_TYPE_MESSAGE_DIALOG).empty(); }, 5),
              "the huge alert goes");
    }

    // A letter with 300,000 combining marks: one user-perceived character of 600 KB.
    static std::string hugeCharacter() {
        // The combining mark takes two bytes in UTF-8, so the result is 1 + 2 × 300,000 = 600,001
        // bytes.
        std::string text = "A";
        for (int i = 0; i < 300'000; ++i) text += "\u0301";
        return text;
    }

    // Waits for exactly one visible file dialog and returns null if that does not come about, so
    // callers test the result before using it. The pointer is borrowed from GTK.
    GtkFileChooser* fileDialog() {
        std::vector<GtkWidget*> shown;
        waitFor(
            [&] {
                shown = windowsOf(GTK_TYPE_FILE_CHOOSER_DIALOG);
                return shown.size() == 1;
            },
            10);
        return shown.size() == 1 ? GTK_FILE_CHOOSER(shown[0]) : nullptr;
    }

    void saveDialog() {
        // The completion writes to these locals by reference. Counting the calls, not just noting
        // one, shows up a panel that answers twice.
        int calls = 0;
        bool confirmed = false;
        std::optional<std::string> path;
        platform_.panels().runSavePanel(*window_, {"Сохранить файл из mev", "отчёт.txt", true},
                                        [&](bool ok, std::optional<std::string> chosen) {
                                            calls++;
                                            confirmed = ok;
                                            path = std::move(chosen);
                                        });
        GtkFileChooser* dialog = fileDialog();
        check(dialog != nullptr, "the save dialog is shown");
        if (!dialog) return;
        check(g_strcmp0(gtk_window_get_title(GTK_WINDOW(dialog)), "Сохранить файл из mev") == 0,
              "the save dialog's title");
        check(gtk_file_chooser_get_action(dialog) == GTK_FILE_CHOOSER_ACTION_SAVE, "it saves");
        char* name = gtk_file_chooser_get_current_name(dialog);
        check(g_strcmp0(name, "отчёт.txt") == 0, "it suggests the name");
        g_free(name);
        check(gtk_file_chooser_get_create_folders(dialog), "it may create folders");
        check(gtk_file_chooser_get_do_overwrite_confirmation(dialog),
              "it asks before replacing a file");
        // Choosing the folder here makes the resulting path predictable: the scratch folder plus
        // the suggested name. The dialog loads a folder asynchronously, hence the pause before the
        // answer.
        gtk_file_chooser_set_current_folder(dialog, scratch_.c_str());
        settle(0.3);
        // Sends the same response as the dialog's accept button, without needing to find that
        // button.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        check(waitFor([&] { return calls > 0; }, 5), "confirming answers");
        // The first answer ends the wait above, and this pause leaves room for an unwanted second
        // one to be counted.
        settle(0.5);
        check(calls == 1 && confirmed && path == scratch_ + "/отчёт.txt",
              "once, with the chosen place");

        // Only the counter is reset. The other two still hold the confirmed result, so the
        // cancelled panel must overwrite both for the last check to pass.
        calls = 0;
        platform_.panels().runSavePanel(*window_, {"Сохранить файл из mev", "x.txt", true},
                                        [&](bool ok, std::optional<std::string> chosen) {
                                            calls++;
                                            confirmed = ok;
                                            path = std::move(chosen);
                                        });
        dialog = fileDialog();
        if (!dialog) return check(false, "the save dialog is shown again");
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        check(waitFor([&] { return calls > 0; }, 5), "cancelling answers");
        settle(0.5);
        check(calls == 1 && !confirmed && !path, "once, with nothing chosen");
    }

    void openDialog() {
        std::string one = scratch_ + "/a.txt";
        std::string two = scratch_ + "/b.txt";
        // The temporary streams close at the end of their statements, so both files are complete
        // before the dialog lists the folder.
        std::ofstream(one) << "a";
        std::ofstream(two) << "b";
        int calls = 0;
        bool confirmed = false;
        std::vector<std::string> paths;
        // One completion serves both panels and writes to the same locals, so the second run must
        // replace the paths left by the first.
        auto completion = [&](bool ok, std::vector<std::string> chosen) {
            calls++;
            confirmed = ok;
            paths = std::move(chosen);
        };
        OpenPanelOptions several;
        several.allowsMultipleSelection = true;
        platform_.panels().runOpenPanel(*window_, several, completion);
        GtkFileChooser* dialog = fileDialog();
        check(dialog != nullptr, "the open dialog is shown");
        if (!dialog) return;
        check(gtk_file_chooser_get_action(dialog) == GTK_FILE_CHOOSER_ACTION_OPEN,
              "it opens files, not folders");
        check(gtk_file_chooser_get_select_multiple(dialog), "several files may be chosen");
        gtk_file_chooser_set_current_folder(dialog, scratch_.c_str());
        // Asks the dialog for its selection anew on each call. The list and the names in it belong
        // to the caller, so both are freed.
        auto selected = [&] {
            GSList* list = gtk_file_chooser_get_filenames(dialog);
            guint count = g_slist_length(list);
            g_slist_free_full(list, g_free);
            return count;
        };
        // Files can be selected once the dialog has listed the folder.
        settle(1);
        // The folder holds just these two; choosing all of them needs a multiple selection.
        check(waitFor(
                  [&] {
                      // Selecting is repeated on every poll because a selection made before the
                      // listing is complete covers just the rows present then.
                      gtk_file_chooser_select_all(dialog);
                      return selected() == 2;
                  },
                  10),
              "two files are selected");
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        check(waitFor([&] { return calls > 0; }, 5), "confirming answers");
        settle(0.5);
        // The comparison is sensitive to order: a.txt has to come before b.txt.
        check(calls == 1 && confirmed && paths == std::vector<std::string>{one, two},
              "once, with both files");

        calls = 0;
        platform_.panels().runOpenPanel(*window_, OpenPanelOptions{}, completion);
        dialog = fileDialog();
        if (!dialog) return check(false, "the open dialog is shown again");
        check(!gtk_file_chooser_get_select_multiple(dialog), "by default one file is chosen");
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        check(waitFor([&] { return calls > 0; }, 5), "cancelling answers");
        settle(0.5);
        check(calls == 1 && !confirmed && paths.empty(), "once, with no files");
    }

    // Reads the defaults file from disk, so it shows what was really written. Parsing is told not
    // to throw: a missing, empty or half-written file gives no frame, and a polling caller simply
    // tries again.
    std::optional<nlohmann::json> storedFrame() {
        auto all = nlohmann::json::parse(readFile(scratch_ + "/defaults.json"), nullptr, false);
        if (!all.is_object() || !all.contains(kMainWindowFrameKey)) return std::nullopt;
        return all[kMainWindowFrameKey];
    }
    // The stored frame's size alone.
    std::optional<nlohmann::json> storedSize() {
        // The position depends on where the window manager puts the window, so it is dropped to
        // let the size be compared exactly.
        auto frame = storedFrame();
        if (!frame || !frame->is_object()) return std::nullopt;
        frame->erase("x");
        frame->erase("y");
        return frame;
    }
    std::pair<int, int> position(GtkWindow* window) {
        int x = -1;
        int y = -1;
        gtk_window_get_position(window, &x, &y);
        return {x, y};
    }

    void savedFrame() {
        auto window = platform_.makeWindow({1180, 790});
        window->setMinSize({760, 560});
        // Names the defaults key under which this window's frame is kept. Set before the window is
        // shown, so the size changes that follow are saved there.
        window->setFrameAutosaveName(kMainWindowFrameKey);
        window->makeKeyAndOrderFront();
        GtkWindow* gtk = dynamic_cast<LinuxWindow*>(window.get())->gtkWindow();

        gtk_window_resize(gtk, 1000, 650);
        check(waitFor(
                  [&] {
                      return storedSize() == nlohmann::json{{"width", 1000}, {"height", 650}};
                  },
                  5),
              "a new size is saved");
        // Both sides are below the minimum, so 500 × 400 is expected to be stored as 760 × 560.
        gtk_window_resize(gtk, 500, 400);
        check(waitFor(
                  [&] {
                      return storedSize() == nlohmann::json{{"width", 760}, {"height", 560}};
                  },
                  5),
              "the window does not go below its minimum size");

        // The fallback of -1 makes a frame stored without a position fail the comparison, so the
        // poll continues until both coordinates are there.
        gtk_window_move(gtk, 123, 77);
        check(waitFor(
                  [&] {
                      auto frame = storedFrame();
                      return frame && frame->value("x", -1) == 123 && frame->value("y", -1) == 77;
                  },
                  5),
              "its position is saved (X11)");

        window->orderOut();
        check(!window->isVisible(), "ordered out, the window is not visible");
        // Destroyed before the key is overwritten below, so this window cannot save its own frame
        // over the prepared one.
        window.reset();

        // Put back where it was, and not centred then.
        platform_.defaults().setObject({{"width", 1000}, {"height", 650}, {"x", 150}, {"y", 90}},
                                       kMainWindowFrameKey);
        auto placed = platform_.makeWindow({1180, 790});
        placed->setFrameAutosaveName(kMainWindowFrameKey);
        // Centring is requested after the saved frame is attached, so this checks that the saved
        // position wins over the request.
        placed->center();
        placed->makeKeyAndOrderFront();
        GtkWindow* gtkPlaced = dynamic_cast<LinuxWindow*>(placed.get())->gtkWindow();
        check(waitFor(
                  [&] {
                      return position(gtkPlaced) == std::pair{150, 90};
                  },
                  5),
              "a new window takes the saved position and is not centred");
        placed.reset();

        // A position off every monitor is not used.
        platform_.defaults().setObject({{"width", 1000}, {"height", 650}, {"x", 5000}, {"y", 90}},
                                       kMainWindowFrameKey);
        auto lost = platform_.makeWindow({1180, 790});
        lost->setFrameAutosaveName(kMainWindowFrameKey);
        lost->center();
        lost->makeKeyAndOrderFront();
        GtkWindow* gtkLost = dynamic_cast<LinuxWindow*>(lost.get())->gtkWindow();
        check(waitFor(
                  [&] {
                      // The saved size is still used although the position is not. On a 1400 × 900
                      // screen the centred corner is (1400 - 1000) / 2 = 200 and (900 - 650) / 2 =
                      // 125. With the default size of 1180 × 790 it would be 110 and 55.
                      return position(gtkLost) == std::pair{200, 125};
                  },
                  5),
              "a position off the screen is left for centring");
        lost.reset();

        // A frame without a position is valid too: the size applies and the window is centred.
        platform_.defaults().setObject({{"width", 1000}, {"height", 650}}, kMainWindowFrameKey);
        auto again = platform_.makeWindow({1180, 790});
        again->setMinSize({760, 560});
        again->setFrameAutosaveName(kMainWindowFrameKey);
        again->center();
        again->makeKeyAndOrderFront();
        GtkWindow* gtkAgain = dynamic_cast<LinuxWindow*>(again.get())->gtkWindow();
        check(again->isVisible(), "shown, the window is visible");
        int width = 0;
        int height = 0;
        waitFor(
            [&] {
                // The window reaches its size some time after it is shown. The last values read
                // stay in the two variables, so the check after the wait judges what the window
                // ended up with.
                gtk_window_get_size(gtkAgain, &width, &height);
                return width == 1000 && height == 650;
            },
            5);
        check(width == 1000 && height == 650, "a new window takes the saved size");

        // The height here is valid, yet the check expects 790 and not 650: one bad value discards
        // the whole frame instead of mixing saved and default sizes.
        platform_.defaults().setObject({{"width", "wide"}, {"height", 650}}, kMainWindowFrameKey);
        auto fresh = platform_.makeWindow({1180, 790});
        fresh->setFrameAutosaveName(kMainWindowFrameKey);
        fresh->makeKeyAndOrderFront();
        GtkWindow* gtkFresh = dynamic_cast<LinuxWindow*>(fresh.get())->gtkWindow();
        waitFor(
            [&] {
                gtk_window_get_size(gtkFresh, &width, &height);
                return width == 1180;
            },
            5);
        check(width == 1180 && height == 790, "an unreadable saved frame is ignored");
    }

    // The session's default browser is a stand-in that writes down what it was given.
    void defaultBrowser() {
        std::string opened = scratch_ + "/opened";
        platform_.workspace().openURL("https://example.org/path?q=1");
        // The whole file is compared, so the address must arrive unchanged with its query part, as
        // a single line and nothing else.
        check(waitFor([&] { return readFile(opened) == "https://example.org/path?q=1\n"; }, 10),
              "an address goes to the default browser");
    }

    // Held by reference, so the platform has to outlive this object.
    LinuxPlatform& platform_;
    std::string tool_;
    std::string items_;
    std::string scratch_;
    // The item and the window are members so that they live through all the scenarios and not just
    // the one that created them.
    std::unique_ptr<StatusItem> item_;
    std::unique_ptr<Window> window_;
    std::string itemName_;
    std::string itemPath_;
    // These counters start at 0 and are compared with exact totals, not with differences, so an
    // extra event anywhere earlier shows up as a failure.
    int opened_ = 0;
    int becameActive_ = 0;
    int closeRequests_ = 0;
};

}  // namespace
}  // namespace mev

int main(int argc, char** argv) {
    // Three arguments plus the program's name. Wrong usage exits with 2 before any platform object
    // is made.
    if (argc != 4) {
        std::fprintf(stderr, "usage: mev_gui_desktop SNI_TOOL ITEMS_FILE SCRATCH_DIR\n");
        return 2;
    }
    // The id given here reappears in the checks: the launcher address and the autostart file are
    // both expected to carry org.mev.Mev.DesktopTest.
    mev::LinuxPlatformOptions options = mev::gui::testOptions("org.mev.Mev.DesktopTest");
    // The defaults go into the scratch folder under the name that storedFrame reads, so the two
    // must be changed together.
    options.defaultsPath = std::string(argv[3]) + "/defaults.json";
    mev::LinuxPlatform platform(options);
    // Declared after the platform, so it is destroyed first and releases its window and status
    // item while the platform still exists.
    mev::DesktopTest test(platform, argv[1], argv[2], argv[3]);
    return mev::gui::runChecks(platform.application(), test);
}
