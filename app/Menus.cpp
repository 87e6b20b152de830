// SPDX-License-Identifier: GPL-3.0-or-later
#include <memory>
#include <string>

#include "app/AppDelegate.hpp"

namespace mev {
namespace {

// Builds the application, edit and status menus once at launch and carries out the entries that
// show the window, settings and about text. Entries for the controller are wrapped in callables
// that lock a weak reference when chosen; the system commands pass an empty action and are told
// apart by their MenuCommand alone. Showing the window or changing the quiet mode ends in
// updateStatus(), which passes the current state on to the status item.
constexpr const char* kAboutTitle = "mev 0.2.0";
constexpr const char* kQuietTitle = "Не беспокоить";
// Stops at the dash because about() appends the platform's quit shortcut and the final full stop.
constexpr const char* kAboutText =
    "Сообщения и файлы. Без лишнего.\n"
    "Собственные звуки, уведомления и работа в фоне.\n"
    "Окно можно закрыть; завершить приложение — ";

}  // namespace

// Launch calls this before the window is made, so the actions look up window_ when they run and
// capture nothing of it here.
void AppDelegate::buildMenus() {
    // Menu actions hold the controller weakly: the menus live inside objects it owns.
    auto call = [weak = weakSelf()](void (AppDelegate::*operation)()) {
        return [weak, operation] {
            if (auto self = weak.lock()) (self.get()->*operation)();
        };
    };

    auto mainMenu = platform_.makeMenu("");
    auto appMenu = platform_.makeMenu("");
    appMenu->addItem("О mev", MenuCommand::Controller, call(&AppDelegate::about), "");
    appMenu->addItem("Настройки…", MenuCommand::Controller, call(&AppDelegate::openSettings), ",");
    appMenu->addSeparator();
    appMenu->addItem("Скрыть mev", MenuCommand::Hide, {}, "h");
    appMenu->addItem("Завершить mev", MenuCommand::Terminate, {}, "q");
    // mev's own entries after those: the server, and starting at login (a check entry that
    // shows what the system has).
    appMenu->addSeparator();
    appMenu->addItem("Сервер…", MenuCommand::Controller, call(&AppDelegate::askForDestination), "");
    // The action needs its own entry, which addItem() returns only after taking the action, so
    // both share this slot and it is filled afterwards. The slot holds the entry weakly, so the
    // action does not keep its own entry alive.
    auto loginEntry = std::make_shared<std::weak_ptr<MenuItem>>();
    auto login = appMenu->addItem(
        "Запускать при входе в систему", MenuCommand::Controller,
        [&application = platform_.application(), loginEntry] {
            application.setStartsAtLogin(!application.startsAtLogin());
            // Asked again instead of assumed: if switching on did not take, startsAtLogin() is
            // still false and the mark stays off.
            if (auto entry = loginEntry->lock()) entry->setChecked(application.startsAtLogin());
        },
        "");
    *loginEntry = login;
    login->setChecked(platform_.application().startsAtLogin());
    appMenu->addSeparator();
    appMenu->addSubmenu(kQuietTitle, quietMenu());
    mainMenu->addSubmenu("", appMenu);

    auto editMenu = platform_.makeMenu("Правка");
    editMenu->addItem("Отменить", MenuCommand::Undo, {}, "z");
    editMenu->addItem("Вырезать", MenuCommand::Cut, {}, "x");
    editMenu->addItem("Копировать", MenuCommand::Copy, {}, "c");
    editMenu->addItem("Вставить", MenuCommand::Paste, {}, "v");
    editMenu->addItem("Выбрать всё", MenuCommand::SelectAll, {}, "a");
    mainMenu->addSubmenu("Правка", editMenu);
    platform_.application().setMainMenu(mainMenu);

    // The third callback returns a menu, unlike its neighbours: each call of quietMenu() makes a
    // new one, so this menu shares no entries with the application menu.
    status_.build(platform_.makeStatusItem(), platform_.makeMenu(""),
                  {call(&AppDelegate::showMainWindow), call(&AppDelegate::openSettings),
                   [this] { return quietMenu(); }, call(&AppDelegate::toggleMainWindow)});
}

void AppDelegate::updateStatus() {
    status_.update({session_.token().has_value(), feed_.online(), settings_, permission_.value(),
                    platform_.wording(), quiet_.statusText()});
}

// The same three entries in the application menu and the status menu.
std::shared_ptr<Menu> AppDelegate::quietMenu() {
    auto menu = platform_.makeMenu(kQuietTitle);
    auto quiet = [weak = weakSelf()](void (DoNotDisturb::*operation)()) {
        return [weak, operation] {
            auto self = weak.lock();
            if (!self) return;
            (self->quiet_.*operation)();
            self->updateStatus();
        };
    };
    menu->addItem("На 1 час", MenuCommand::Controller, quiet(&DoNotDisturb::forAnHour), "");
    menu->addItem("До завтра", MenuCommand::Controller, quiet(&DoNotDisturb::untilMorning), "");
    menu->addItem("Выключить", MenuCommand::Controller, quiet(&DoNotDisturb::off), "");
    return menu;
}

void AppDelegate::showMainWindow() {
    if (!window_) return;
    Application& application = platform_.application();
    application.unhide();
    window_->deminiaturize();
    window_->makeKeyAndOrderFront();
    application.activateIgnoringOtherApps();
    // Bringing the window forward by any route, alerts included, clears the unread count.
    status_.resetUnread();
    updateStatus();
}

void AppDelegate::openSettings() {
    showMainWindow();
    page_.openSettings();
}

void AppDelegate::about() {
    showMainWindow();
    platform_.panels().showAlert(*window_, kAboutTitle,
                                 kAboutText + platform_.wording().quitShortcut + ".");
}

}  // namespace mev
