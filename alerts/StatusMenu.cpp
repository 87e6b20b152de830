// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/StatusMenu.hpp"

#include <algorithm>
#include <utility>

#include "alerts/PermissionValues.hpp"
#include "core/MevSettings.hpp"
#include "platform/Menu.hpp"
#include "platform/StatusItem.hpp"
#include "platform/Wording.hpp"

namespace mev {
namespace {

// Builds the status item's menu and keeps its two text lines, button, tooltip and badge in step
// with the state handed in. build() must run before update(), which uses the item and both lines
// directly. The unread count changes between updates and reaches the screen only with the next
// update().
constexpr std::int64_t kMaxUnread = 9999;

}  // namespace

StatusMenu::StatusMenu() = default;
StatusMenu::~StatusMenu() = default;

void StatusMenu::build(std::unique_ptr<StatusItem> item, std::shared_ptr<Menu> menu,
                       Actions actions) {
    item_ = std::move(item);
    if (item_->hasButton()) {
        item_->setButtonTitle("m");
        item_->setButtonBoldFont(18);
        item_->setAccessibilityLabel("mev — открыть меню мессенджера");
    }

    // Both lines are kept as members because update() rewrites their titles; these texts stand
    // until its first call.
    statusLine_ = menu->addItem("mev · Подключаемся…", MenuCommand::None, {}, "");
    notificationLine_ =
        menu->addItem("Уведомления: проверяем разрешение", MenuCommand::None, {}, "");
    menu->addSeparator();
    menu->addItem("Открыть mev", MenuCommand::Controller, std::move(actions.showMainWindow), "");
    menu->addItem("Настройки…", MenuCommand::Controller, std::move(actions.openSettings), "");
    menu->addSeparator();
    menu->addItem("Завершить mev", MenuCommand::Terminate, {}, "");
    // quietMenu may be left empty; otherwise it is called once, here, and its submenu lands below
    // the quit entry.
    if (actions.quietMenu) {
        menu->addSeparator();
        menu->addSubmenu("Не беспокоить", actions.quietMenu());
    }
    // The menu is moved away here, so every entry has to be added before this line.
    item_->setMenu(std::move(menu));
    if (actions.toggleMainWindow) item_->setPrimaryAction(std::move(actions.toggleMainWindow));
}

bool StatusMenu::shownByHost() const {
    return item_ && item_->isShown();
}

void StatusMenu::countOne() {
    // At the cap, 9999 + 1 = 10000 is brought back to 9999.
    unread_ = std::min(unread_ + 1, kMaxUnread);
}

void StatusMenu::update(const State& state) {
    std::string connection;
    // Being signed out wins over the state of the feed.
    if (!state.signedIn) {
        connection = "Войдите в аккаунт";
    } else if (state.feedOnline) {
        connection = "На связи";
    } else {
        connection = "Восстанавливаем связь…";
    }
    const std::string count = std::to_string(unread_);

    std::string line = "mev · " + connection;
    if (unread_ >= 1) line += " · новых: " + count;
    statusLine_->setTitle(line);

    if (item_->hasButton()) {
        item_->setButtonTitle(unread_ > 0 ? "m •" : "m");
        std::string tip = "mev · " + connection;
        if (unread_ >= 1) tip += " · Новых сообщений: " + count;
        if (!problem_.empty()) tip += "\n" + problem_;
        item_->setToolTip(tip);
    }
    // Set even at 0, so that a reset replaces the earlier count, and also for an item without a
    // button.
    item_->setBadgeCount(unread_);

    std::string notificationState;
    // The first match wins: the switch in the settings, then the quiet period, then the
    // permission. A denied permission therefore stays hidden behind an active quiet period.
    if (!state.settings.notificationsEnabled) {
        notificationState = "Выключены в mev";
    } else if (!state.quiet.empty()) {
        notificationState = state.quiet;
    } else if (state.permission == permission::kAuthorized) {
        notificationState = state.wording.notificationsAllowed;
    } else if (state.permission == permission::kDenied) {
        notificationState = state.wording.notificationsDenied;
    } else {
        notificationState = "Разрешите в настройках mev";
    }
    notificationLine_->setTitle("Уведомления: " + notificationState);
}

}  // namespace mev
