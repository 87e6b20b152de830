// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Menu.hpp"

namespace mev {

// The item in the status bar (a tray icon with a menu), variable width.
class StatusItem {
public:
    virtual ~StatusItem() = default;

    // Some hosts give the item no button; then only the menu is shown.
    virtual bool hasButton() const = 0;
    virtual void setButtonTitle(const std::string& title) = 0;
    virtual void setButtonBoldFont(double points) = 0;
    virtual void setAccessibilityLabel(const std::string& label) = 0;
    virtual void setToolTip(const std::string& text) = 0;
    virtual void setMenu(std::shared_ptr<Menu> menu) = 0;
    // The number of unread messages, shown beside the item and on the program's launcher where
    // the desktop has one; 0 shows none.
    virtual void setBadgeCount(std::int64_t count) = 0;
    // A plain click on the item, where the host reports one as such (others open the menu).
    virtual void setPrimaryAction(std::function<void()> action) = 0;
    // Whether a status host shows the item now; without one its menu cannot be reached.
    virtual bool isShown() const = 0;
};

}  // namespace mev
