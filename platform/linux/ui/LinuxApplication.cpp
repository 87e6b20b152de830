// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/LinuxApplication.hpp"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include "platform/linux/system/GLibKit.hpp"
#include "platform/linux/ui/FindBar.hpp"

namespace mev {

LinuxApplication::LinuxApplication(const std::string& applicationId, bool unique)
    : app_(glib::adopt(gtk_application_new(
          applicationId.c_str(), unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE))),
      loginItem_(applicationId, desktop::LoginItem::thisProgram("mev")) {
    connections_.push_back(glib::connectSignal(app_.get(), "startup", startup, this));
    connections_.push_back(glib::connectSignal(app_.get(), "activate", activate, this));
    connections_.push_back(glib::connectSignal(app_.get(), "window-added", windowAdded, this));
    connections_.push_back(glib::connectSignal(app_.get(), "window-removed", windowRemoved, this));

    // A termination request from outside ends mev as its own quit command does, so that the
    // tunnel is stopped and the state left tidy.
    auto onSignal = [](gpointer self) -> gboolean {
        glib::guarded([&] { static_cast<LinuxApplication*>(self)->terminate(); });
        return G_SOURCE_CONTINUE;
    };
    terminateSignal_ = glib::SourceId(g_unix_signal_add(SIGTERM, onSignal, this));
    interruptSignal_ = glib::SourceId(g_unix_signal_add(SIGINT, onSignal, this));
}

LinuxApplication::~LinuxApplication() {
    activeCheck_.reset();
    colorScheme_.reset();
    windowConnections_.clear();
    connections_.clear();
}

void LinuxApplication::run() {
    g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    // However the loop ended, the delegate hears about the end once.
    if (launched_ && !terminated_) {
        terminated_ = true;
        if (delegate_) glib::guarded([&] { delegate_->applicationWillTerminate(); });
    }
}

void LinuxApplication::terminate() {
    if (terminated_) return;
    terminated_ = true;
    if (launched_ && delegate_) glib::guarded([&] { delegate_->applicationWillTerminate(); });
    g_application_quit(G_APPLICATION(app_.get()));
}

void LinuxApplication::startup(GApplication* app, gpointer self) {
    auto* me = static_cast<LinuxApplication*>(self);
    me->started_ = true;
    // On X11 the windows' class names the desktop file (its StartupWMClass), as the
    // application id does on Wayland, so that docks and task bars find mev's entry. The
    // toolkit sets its own class while it starts up, so this comes after.
    gdk_set_program_class(g_application_get_application_id(app));
    glib::guarded([&] {
        me->colorScheme_ = std::make_unique<desktop::ColorScheme>();
        me->installMenubar();
    });
}

// The first activation is the launch; every later one comes from mev being started again.
void LinuxApplication::activate(GApplication*, gpointer self) {
    auto* me = static_cast<LinuxApplication*>(self);
    if (me->terminated_) return;
    if (!me->launched_) {
        me->launched_ = true;
        if (me->delegate_) glib::guarded([&] { me->delegate_->applicationDidFinishLaunching(); });
        return;
    }
    if (me->delegate_) {
        bool visible = me->hasVisibleWindows();
        glib::guarded([&] { me->delegate_->applicationShouldHandleReopen(visible); });
    }
}

void LinuxApplication::setMainMenu(std::shared_ptr<Menu> menu) {
    mainMenu_ = std::dynamic_pointer_cast<LinuxMenu>(std::move(menu));
    if (started_) installMenubar();
}

void LinuxApplication::installMenubar() {
    if (!mainMenu_ || menubar_) return;
    std::vector<std::pair<std::string, std::string>> accelerators;
    menubar_ = mainMenu_->makeMenuModel(G_ACTION_MAP(app_.get()), accelerators);
    for (const auto& [action, accelerator] : accelerators) {
        const char* accels[] = {accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(app_.get(), action.c_str(), accels);
    }
    gtk_application_set_menubar(app_.get(), G_MENU_MODEL(menubar_.get()));
}

void LinuxApplication::performMenuCommand(MenuCommand command) {
    switch (command) {
        case MenuCommand::Hide:
            hide();
            break;
        case MenuCommand::Terminate:
            terminate();
            break;
        case MenuCommand::Undo:
            edit(WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case MenuCommand::Cut:
            edit(WEBKIT_EDITING_COMMAND_CUT);
            break;
        case MenuCommand::Copy:
            edit(WEBKIT_EDITING_COMMAND_COPY);
            break;
        case MenuCommand::Paste:
            edit(WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case MenuCommand::SelectAll:
            edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case MenuCommand::None:
        case MenuCommand::Controller:
            break;
    }
}

// Editing commands go to the window in front: to its text field (the find field) while that
// has the focus, else to its web page, where the focused field is.
void LinuxApplication::edit(const char* command) {
    GtkWindow* window = gtk_application_get_active_window(app_.get());
    if (!window) return;
    if (ui::editField(gtk_window_get_focus(window), command)) return;
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), kWebViewKey));
    if (view) webkit_web_view_execute_editing_command(view, command);
}

void LinuxApplication::hide() {
    for (GList* node = gtk_application_get_windows(app_.get()); node; node = node->next) {
        auto* window = GTK_WINDOW(node->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window))) {
            hiddenWindows_.push_back(glib::retainSinking(window));
        }
    }
    for (const auto& window : hiddenWindows_) gtk_widget_hide(GTK_WIDGET(window.get()));
}

// Brings back what hide() put away; a window closed on its own stays closed.
void LinuxApplication::unhide() {
    std::vector<glib::ObjectPtr<GtkWindow>> windows = std::move(hiddenWindows_);
    hiddenWindows_.clear();
    for (const auto& window : windows) gtk_widget_show(GTK_WIDGET(window.get()));
}

void LinuxApplication::activateIgnoringOtherApps() {
    // The list starts with the window that was in front last.
    for (GList* node = gtk_application_get_windows(app_.get()); node; node = node->next) {
        auto* window = GTK_WINDOW(node->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window))) {
            gtk_window_present(window);
            return;
        }
    }
}

bool LinuxApplication::isActive() const {
    for (GList* node = gtk_application_get_windows(app_.get()); node; node = node->next) {
        if (gtk_window_is_active(GTK_WINDOW(node->data))) return true;
    }
    return false;
}

bool LinuxApplication::hasVisibleWindows() const {
    for (GList* node = gtk_application_get_windows(app_.get()); node; node = node->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(node->data))) return true;
    }
    return false;
}

void LinuxApplication::windowAdded(GtkApplication*, GtkWindow* window, gpointer self) {
    auto* me = static_cast<LinuxApplication*>(self);
    me->windowConnections_[window] =
        glib::connectSignal(window, "notify::is-active", activeChanged, self);
}

void LinuxApplication::windowRemoved(GtkApplication*, GtkWindow* window, gpointer self) {
    auto* me = static_cast<LinuxApplication*>(self);
    me->windowConnections_.erase(window);
    std::erase_if(me->hiddenWindows_, [&](const auto& hidden) { return hidden.get() == window; });
}

// Focus moving from one of mev's windows to another passes through "none active", and a window
// shown again can have the focus given, taken and given back within a millisecond (the pointer
// over it and an explicit focus request each count). A return is looked at once the loop is
// idle; an absence counts only once it has lasted a moment.
void LinuxApplication::activeChanged(GObject*, GParamSpec*, gpointer self) {
    auto* me = static_cast<LinuxApplication*>(self);
    auto check = [](gpointer data) -> gboolean {
        auto* app = static_cast<LinuxApplication*>(data);
        app->activeCheck_.forget();
        glib::guarded([&] { app->checkActive(); });
        return G_SOURCE_REMOVE;
    };
    me->activeCheck_ =
        glib::SourceId(me->isActive() ? g_idle_add(check, self)
                                      : g_timeout_add(kAbsenceSettleMilliseconds, check, self));
}

void LinuxApplication::checkActive() {
    bool active = isActive();
    bool becameActive = active && !wasActive_;
    wasActive_ = active;
    if (becameActive && launched_ && !terminated_ && delegate_) {
        delegate_->applicationDidBecomeActive();
    }
}

}  // namespace mev
