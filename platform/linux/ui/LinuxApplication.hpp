// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Application.hpp"
#include "platform/linux/desktop/ColorScheme.hpp"
#include "platform/linux/desktop/LoginItem.hpp"
#include "platform/linux/system/GLibKit.hpp"
#include "platform/linux/ui/LinuxMenu.hpp"

namespace mev {

// The application on GtkApplication. One instance per user session: launching mev again
// makes the running one handle a reopen.
class LinuxApplication final : public Application, public MenuCommandTarget {
public:
    // The key under which a window keeps the web view that editing commands go to.
    static constexpr const char* kWebViewKey = "mev-web-view";

    LinuxApplication(const std::string& applicationId, bool unique);
    ~LinuxApplication() override;
    LinuxApplication(const LinuxApplication&) = delete;
    LinuxApplication& operator=(const LinuxApplication&) = delete;

    // Only the pointer is kept: the caller owns the delegate and must keep it alive for as long as
    // it is set here.
    void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
    void run() override;
    void setActivationPolicyRegular() override {}
    void setMainMenu(std::shared_ptr<Menu> menu) override;
    void unhide() override;
    void hide() override;
    void activateIgnoringOtherApps() override;
    bool isActive() const override;
    bool startsAtLogin() const override { return loginItem_.isEnabled(); }
    bool setStartsAtLogin(bool enabled) override { return loginItem_.setEnabled(enabled); }
    void terminate() override;

    // Reached from LinuxMenuItem::activate for commands other than None and Controller. Menus and
    // their items hold this object as a plain reference, so it must outlive them.
    void performMenuCommand(MenuCommand command) override;

    GtkApplication* gtkApplication() const { return app_.get(); }

private:
    // GLib calls back through plain C function pointers, so these handlers are static and receive
    // the application as `self`.
    static void startup(GApplication*, gpointer self);
    static void activate(GApplication*, gpointer self);
    static void windowAdded(GtkApplication*, GtkWindow* window, gpointer self);
    static void windowRemoved(GtkApplication*, GtkWindow* window, gpointer self);
    static void activeChanged(GObject*, GParamSpec*, gpointer self);

    void installMenubar();
    void checkActive();
    bool hasVisibleWindows() const;
    void edit(const char* command);

    // Members are destroyed in reverse order, so the check, signal sources and connections
    // declared below are gone before this reference to the application is dropped.
    glib::ObjectPtr<GtkApplication> app_;
    desktop::LoginItem loginItem_;
    ApplicationDelegate* delegate_ = nullptr;
    bool started_ = false;
    bool launched_ = false;
    bool terminated_ = false;
    bool wasActive_ = false;

    std::unique_ptr<desktop::ColorScheme> colorScheme_;
    // The actions behind the menu bar call into this menu's items through raw pointers, and an
    // item drops its connections when it dies. Keeping the menu here keeps its entries working.
    std::shared_ptr<LinuxMenu> mainMenu_;
    glib::ObjectPtr<GMenu> menubar_;
    std::vector<glib::ObjectPtr<GtkWindow>> hiddenWindows_;

    std::vector<glib::SignalConnection> connections_;
    // Keyed by window, so that one window's connection can be dropped without touching the others.
    std::map<GtkWindow*, glib::SignalConnection> windowConnections_;
    glib::SourceId terminateSignal_;
    glib::SourceId interruptSignal_;
    static constexpr guint kAbsenceSettleMilliseconds = 50;
    glib::SourceId activeCheck_;
};

}  // namespace mev
