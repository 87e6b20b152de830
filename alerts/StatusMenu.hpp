// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace mev {

class Menu;
class MenuItem;
class StatusItem;
struct MevSettings;
struct Wording;

// The status-bar item with its menu and two status lines, and the unread count it shows.
class StatusMenu {
public:
    // What the lines are made of.
    struct State {
        bool signedIn;
        bool feedOnline;
        const MevSettings& settings;
        const std::string& permission;
        const Wording& wording;
        // While notifications keep quiet, until when; empty otherwise.
        std::string quiet;
    };
    struct Actions {
        std::function<void()> showMainWindow;
        std::function<void()> openSettings;
        // The "Не беспокоить" submenu, added after the specified entries.
        std::function<std::shared_ptr<Menu>()> quietMenu;
        // A plain click on the item, where the host sends one.
        std::function<void()> toggleMainWindow;
    };

    StatusMenu();
    ~StatusMenu();

    // Creates the item and its menu once; the status lines exist from then on.
    void build(std::unique_ptr<StatusItem> item, std::shared_ptr<Menu> menu, Actions actions);
    bool built() const { return item_ != nullptr; }
    // Whether a status host shows the item, so that its menu can be reached.
    bool shownByHost() const;
    void update(const State& state);

    // A sentence on what keeps mev from connecting, added to the item's tooltip; empty for
    // none. Takes effect at the next update.
    void setProblem(std::string sentence) { problem_ = std::move(sentence); }

    std::int64_t unread() const { return unread_; }
    // One more message received out of sight; never above 9999.
    void countOne();
    void resetUnread() { unread_ = 0; }

    const MenuItem* statusLine() const { return statusLine_.get(); }
    const MenuItem* notificationLine() const { return notificationLine_.get(); }

private:
    std::unique_ptr<StatusItem> item_;            // statusItem
    std::shared_ptr<MenuItem> statusLine_;        // statusLine
    std::shared_ptr<MenuItem> notificationLine_;  // notificationLine
    std::int64_t unread_ = 0;                     // unread
    std::string problem_;
};

}  // namespace mev
