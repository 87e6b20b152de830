#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdint>
#include <string>

#include "platform/StatusItem.hpp"
#include "platform/linux/desktop/LauncherEntry.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {

class LinuxMenu;

// The status-bar item as a StatusNotifierItem. Many hosts show only an icon, so the button's
// title is drawn into the icon as well as given as the item's label; a title with the unread
// bullet is shown as the item asking for attention. The unread count is drawn into the icon and
// published for docks and task bars.
class LinuxStatusItem final : public StatusItem {
public:
    // `id` names the item on the bus; `iconFolder` receives the drawn icons; `applicationId`
    // names the desktop file the launcher entry is for.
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

    AppIndicator* indicator() const { return indicator_.get(); }
    const desktop::LauncherEntry& launcherEntry() const { return launcher_; }
    // The bullet that marks unread messages in the title.
    static constexpr const char* kBullet = "\u2022";

private:
    void showTitle();

    std::string iconFolder_;
    std::string title_ = "m";
    std::string accessibilityLabel_;
    std::string toolTip_ = "mev";
    std::int64_t badge_ = 0;
    bool shown_ = false;  // the title has been shown once
    glib::ObjectPtr<AppIndicator> indicator_;
    // The menu's entries carry its actions, so the menu lives as long as its widget is shown.
    std::shared_ptr<LinuxMenu> menu_;
    glib::ObjectPtr<GtkWidget> menuWidget_;
    desktop::LauncherEntry launcher_;
};

}  // namespace mev
