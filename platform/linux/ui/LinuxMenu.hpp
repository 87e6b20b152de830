// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Menu.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {

class LinuxMenu;

// Carries out the standard commands of menu entries: hiding, quitting and editing.
class MenuCommandTarget {
public:
    virtual ~MenuCommandTarget() = default;
    virtual void performMenuCommand(MenuCommand command) = 0;
};

// One entry. It may be shown in several places at once (a menu bar and a status menu); a new
// title reaches all of them.
class LinuxMenuItem final : public MenuItem {
public:
    LinuxMenuItem(std::string title, MenuCommand command, std::function<void()> action,
                  std::string key, std::shared_ptr<LinuxMenu> submenu, MenuCommandTarget& target);
    ~LinuxMenuItem() override;
    LinuxMenuItem(const LinuxMenuItem&) = delete;
    LinuxMenuItem& operator=(const LinuxMenuItem&) = delete;

    void setTitle(const std::string& title) override;
    std::string title() const override { return title_; }
    void setChecked(bool checked) override;

    MenuCommand command() const { return command_; }
    const std::string& key() const { return key_; }
    const std::shared_ptr<LinuxMenu>& submenu() const { return submenu_; }
    void activate();

    // A toolkit menu entry for this item, kept up to date.
    GtkWidget* makeWidget();
    // Appends a menu-model entry to `section`, with the action it triggers registered in
    // `actions`. Returns the action's detailed name (`prefix` + name), empty for a submenu,
    // whose entries add their accelerators to `accelerators`.
    std::string addToModel(GMenu* section, GActionMap* actions, const std::string& prefix,
                           std::vector<std::pair<std::string, std::string>>& accelerators);

private:
    // A toolkit menu entry's "activate" and a menu-model action's "activate".
    static void activated(gpointer, gpointer self);
    static void actionActivated(GSimpleAction*, GVariant*, gpointer self);
    std::string submenuLabel() const;

    std::string title_;
    MenuCommand command_;
    std::function<void()> action_;
    std::string key_;
    std::shared_ptr<LinuxMenu> submenu_;
    MenuCommandTarget& target_;
    // Set for a check entry.
    std::optional<bool> checked_;
    // A check widget being set from here reports an activation that no one asked for.
    bool settingCheck_ = false;

    std::vector<glib::ObjectPtr<GtkWidget>> widgets_;
    struct ModelPlace {
        glib::ObjectPtr<GMenu> section;
        int index = 0;
    };
    std::vector<ModelPlace> places_;
    std::vector<glib::ObjectPtr<GSimpleAction>> actions_;
    std::vector<glib::SignalConnection> connections_;
};

// A menu that can be shown as a GtkMenu (the status item's) and as a menu model (the menu
// bar). Its structure is fixed once it is shown; titles may change.
class LinuxMenu final : public Menu {
public:
    LinuxMenu(std::string title, MenuCommandTarget& target);

    std::shared_ptr<MenuItem> addItem(const std::string& title, MenuCommand command,
                                      std::function<void()> action,
                                      const std::string& key) override;
    void addSeparator() override;
    std::shared_ptr<MenuItem> addSubmenu(const std::string& title,
                                         std::shared_ptr<Menu> submenu) override;

    const std::string& title() const { return title_; }

    glib::ObjectPtr<GtkWidget> makeGtkMenu();

    // The menu model for a menu bar. Actions are added to `actions` under "app."-less names;
    // `accelerators` receives (detailed action name, accelerator) for entries with a key.
    glib::ObjectPtr<GMenu> makeMenuModel(
        GActionMap* actions, std::vector<std::pair<std::string, std::string>>& accelerators);

    // "<Primary>comma" for ",", "<Primary>q" for "q"; empty for no key.
    static std::string acceleratorFor(const std::string& key);

private:
    struct Entry {
        std::shared_ptr<LinuxMenuItem> item;  // none: a separator
    };
    std::string title_;
    MenuCommandTarget& target_;
    std::vector<Entry> entries_;
};

}  // namespace mev
