#include <memory>
#include <string>

#include "app/AppDelegate.hpp"

namespace mev {
namespace {

constexpr const char* kAboutTitle = "mev 0.2.0";
constexpr const char* kAboutText =
    "Сообщения и файлы. Без лишнего.\n"
    "Собственные звуки, уведомления и работа в фоне.\n"
    "Окно можно закрыть; завершить приложение — ⌘Q.";

}  // namespace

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
    // Beyond the menus above: starting at login, a check entry that shows what the system has.
    appMenu->addSeparator();
    auto loginEntry = std::make_shared<std::weak_ptr<MenuItem>>();
    auto login = appMenu->addItem(
        "Запускать при входе в систему", MenuCommand::Controller,
        [&application = platform_.application(), loginEntry] {
            application.setStartsAtLogin(!application.startsAtLogin());
            if (auto entry = loginEntry->lock()) entry->setChecked(application.startsAtLogin());
        },
        "");
    *loginEntry = login;
    login->setChecked(platform_.application().startsAtLogin());
    mainMenu->addSubmenu("", appMenu);

    auto editMenu = platform_.makeMenu("Правка");
    editMenu->addItem("Отменить", MenuCommand::Undo, {}, "z");
    editMenu->addItem("Вырезать", MenuCommand::Cut, {}, "x");
    editMenu->addItem("Копировать", MenuCommand::Copy, {}, "c");
    editMenu->addItem("Вставить", MenuCommand::Paste, {}, "v");
    editMenu->addItem("Выбрать всё", MenuCommand::SelectAll, {}, "a");
    mainMenu->addSubmenu("Правка", editMenu);
    platform_.application().setMainMenu(mainMenu);

    statusItem = platform_.makeStatusItem();
    if (statusItem->hasButton()) {
        statusItem->setButtonTitle("m");
        statusItem->setButtonBoldFont(18);
        statusItem->setAccessibilityLabel("mev — открыть меню мессенджера");
    }

    auto statusMenu = platform_.makeMenu("");
    statusLine = statusMenu->addItem("mev · Подключаемся…", MenuCommand::None, {}, "");
    notificationLine =
        statusMenu->addItem("Уведомления: проверяем разрешение", MenuCommand::None, {}, "");
    statusMenu->addSeparator();
    statusMenu->addItem("Открыть mev", MenuCommand::Controller, call(&AppDelegate::showMainWindow),
                        "");
    statusMenu->addItem("Настройки…", MenuCommand::Controller, call(&AppDelegate::openSettings),
                        "");
    statusMenu->addSeparator();
    statusMenu->addItem("Завершить mev", MenuCommand::Terminate, {}, "");
    statusItem->setMenu(statusMenu);
}

void AppDelegate::updateStatus() {
    std::string state;
    if (!sessionToken) {
        state = "Войдите в аккаунт";
    } else if (feedOnline) {
        state = "На связи";
    } else {
        state = "Восстанавливаем связь…";
    }
    const std::string count = std::to_string(unread);

    std::string line = "mev · " + state;
    if (unread >= 1) line += " · новых: " + count;
    statusLine->setTitle(line);

    if (statusItem->hasButton()) {
        statusItem->setButtonTitle(unread > 0 ? "m •" : "m");
        std::string tip = "mev · " + state;
        if (unread >= 1) tip += " · Новых сообщений: " + count;
        statusItem->setToolTip(tip);
    }
    statusItem->setBadgeCount(unread);

    std::string notificationState;
    if (!settings.notificationsEnabled) {
        notificationState = "Выключены в mev";
    } else if (permission == "authorized") {
        notificationState = "Разрешены macOS";
    } else if (permission == "denied") {
        notificationState = "Запрещены в настройках macOS";
    } else {
        notificationState = "Разрешите в настройках mev";
    }
    notificationLine->setTitle("Уведомления: " + notificationState);
}

void AppDelegate::showMainWindow() {
    if (!window) return;
    Application& application = platform_.application();
    application.unhide();
    window->deminiaturize();
    window->makeKeyAndOrderFront();
    application.activateIgnoringOtherApps();
    unread = 0;
    updateStatus();
}

void AppDelegate::openSettings() {
    showMainWindow();
    if (documentReady) {
        dispatchEvent("mev-open-settings", nlohmann::json::object());
    } else {
        pendingSettings = true;
    }
}

void AppDelegate::about() {
    showMainWindow();
    platform_.panels().showAlert(*window, kAboutTitle, kAboutText);
}

}  // namespace mev
