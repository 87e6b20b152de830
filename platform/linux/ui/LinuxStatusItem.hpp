// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/StatusItem.hpp"
#include "platform/linux/desktop/LauncherEntry.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {

class LinuxMenu;

// The status-bar item as a StatusNotifierItem of mev's own on the session bus, with its menu
// over dbusmenu. Many hosts show only an icon, so the button's title is drawn into the icon as
// well as given as the item's label, and the unread count is drawn into it too; the count is
// also published for docks and task bars. The picture goes out as pixels besides its name, and
// every change of it is signalled as a new icon and a new attention icon alike: a host that
// looks the name up in a cached folder listing, or that keeps the icon of the status it had,
// still draws what mev shows now. A plain click (Activate) runs the primary action.
class LinuxStatusItem final : public StatusItem {
public:
    // `id` names the item; `iconFolder` receives the drawn icons; `applicationId` names the
    // desktop file the launcher entry is for.
    LinuxStatusItem(const std::string& id, std::string iconFolder,
                    const std::string& applicationId);
    ~LinuxStatusItem() override;
    LinuxStatusItem(const LinuxStatusItem&) = delete;
    LinuxStatusItem& operator=(const LinuxStatusItem&) = delete;

    bool hasButton() const override { return true; }
    void setButtonTitle(const std::string& title) override;
    // The drawn icon is bold already.
    void setButtonBoldFont(double) override {}
    void setAccessibilityLabel(const std::string& label) override;
    void setToolTip(const std::string& text) override;
    void setMenu(std::shared_ptr<Menu> menu) override;
    void setBadgeCount(std::int64_t count) override;
    void setPrimaryAction(std::function<void()> action) override {
        primaryAction_ = std::move(action);
    }
    bool isShown() const override { return registered_; }

    const desktop::LauncherEntry& launcherEntry() const { return launcher_; }
    // The bullet that marks unread messages in the title.
    static constexpr const char* kBullet = "\u2022";
    static constexpr const char* kObjectPath = "/StatusNotifierItem";
    static constexpr const char* kMenuPath = "/MenuBar";

private:
    void showTitle();
    void emit(const char* signal, GVariant* parameters = nullptr);
    void registerWithWatcher();
    GVariant* property(const char* name) const;
    GVariant* pixmap() const;

    std::string id_;
    std::string iconFolder_;
    std::string title_ = "m";
    std::string accessibilityLabel_;
    std::string toolTip_ = "mev";
    std::string icon_;                   // the drawn icon's name
    std::vector<unsigned char> pixels_;  // its ARGB32 pixels, network byte order
    int pixelSide_ = 0;
    bool attention_ = false;
    std::int64_t badge_ = 0;
    bool shown_ = false;  // the title has been shown once
    bool registered_ = false;
    std::function<void()> primaryAction_;

    glib::ObjectPtr<GDBusConnection> bus_;
    std::string busName_;
    guint ownership_ = 0;
    guint watcher_ = 0;
    guint object_ = 0;
    glib::ObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
    // The menu's entries carry its actions, so the menu lives as long as its widget is shown.
    std::shared_ptr<LinuxMenu> menu_;
    glib::ObjectPtr<GtkWidget> menuWidget_;
    glib::ObjectPtr<GObject> menuServer_;
    desktop::LauncherEntry launcher_;
};

}  // namespace mev
