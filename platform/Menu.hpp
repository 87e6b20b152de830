// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace mev {

// Who handles a menu entry. Controller entries call their action; the others are the standard
// commands of the application or of the focused web content.
enum class MenuCommand {
    None,  // an informational line: shown disabled
    Controller,
    Hide,
    Terminate,
    Undo,
    Cut,
    Copy,
    Paste,
    SelectAll,
};

class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
    // Makes the entry a check entry showing `checked`. The first call comes before the menu is
    // shown; later calls change only the mark.
    virtual void setChecked(bool checked) = 0;
};

// A menu under construction. Structure is fixed once it is attached; titles may change.
class Menu {
public:
    virtual ~Menu() = default;

    // `key` is a plain letter or "," taken with the primary modifier; empty for none.
    virtual std::shared_ptr<MenuItem> addItem(const std::string& title, MenuCommand command,
                                              std::function<void()> action,
                                              const std::string& key) = 0;
    virtual void addSeparator() = 0;
    virtual std::shared_ptr<MenuItem> addSubmenu(const std::string& title,
                                                 std::shared_ptr<Menu> submenu) = 0;
};

}  // namespace mev
