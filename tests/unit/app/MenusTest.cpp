#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake/Harness.hpp"

namespace mev::fake {
namespace {

class Menus : public Harness {
protected:
    void SetUp() override { launch(); }
    FakeStatusItem& item() { return *platform.statusItem; }
    FakeMenu& statusMenu() { return item().fakeMenu(); }
};

TEST_F(Menus, MainMenuHasTheTwoMenusWithTheirCommandsAndKeys) {
    auto& main = static_cast<FakeMenu&>(*platform.app.mainMenu);
    ASSERT_EQ(main.entries.size(), 2u);
    EXPECT_EQ(main.titles(), (std::vector<std::string>{"", "Правка"}));

    const FakeMenu* appMenu = main.submenuAt(0);
    EXPECT_EQ(appMenu->titles(),
              (std::vector<std::string>{"О mev", "Настройки…", "---", "Скрыть mev", "Завершить mev",
                                        "---", "Запускать при входе в систему"}));
    EXPECT_EQ(appMenu->find("Настройки…")->key, ",");
    EXPECT_EQ(appMenu->find("О mev")->key, "");
    EXPECT_EQ(appMenu->find("Скрыть mev")->command, MenuCommand::Hide);
    EXPECT_EQ(appMenu->find("Скрыть mev")->key, "h");
    EXPECT_EQ(appMenu->find("Завершить mev")->command, MenuCommand::Terminate);
    EXPECT_EQ(appMenu->find("Завершить mev")->key, "q");

    const FakeMenu* edit = main.submenuAt(1);
    EXPECT_EQ(edit->title, "Правка");
    struct Expected {
        const char* title;
        MenuCommand command;
        const char* key;
    };
    const Expected items[] = {{"Отменить", MenuCommand::Undo, "z"},
                              {"Вырезать", MenuCommand::Cut, "x"},
                              {"Копировать", MenuCommand::Copy, "c"},
                              {"Вставить", MenuCommand::Paste, "v"},
                              {"Выбрать всё", MenuCommand::SelectAll, "a"}};
    ASSERT_EQ(edit->entries.size(), std::size(items));
    for (std::size_t i = 0; i < std::size(items); ++i) {
        EXPECT_EQ(edit->entries[i].item->title(), items[i].title);
        EXPECT_EQ(edit->entries[i].command, items[i].command);
        EXPECT_EQ(edit->entries[i].key, items[i].key);
    }
}

TEST_F(Menus, StartingAtLoginIsACheckEntryThatShowsWhatTheSystemHas) {
    const FakeMenu* appMenu = static_cast<FakeMenu&>(*platform.app.mainMenu).submenuAt(0);
    const char* title = "Запускать при входе в систему";
    auto checked = [&] { return appMenu->find(title)->item->checked; };
    EXPECT_EQ(checked(), false) << "off by default";
    appMenu->click(title);
    EXPECT_TRUE(platform.app.loginItem);
    EXPECT_EQ(checked(), true);
    appMenu->click(title);
    EXPECT_FALSE(platform.app.loginItem);
    EXPECT_EQ(checked(), false);

    // The system refuses: the entry stays as the system has it.
    platform.app.loginItemWritable = false;
    appMenu->click(title);
    EXPECT_FALSE(platform.app.loginItem);
    EXPECT_EQ(checked(), false);
}

TEST_F(Menus, StatusItemAndItsMenu) {
    EXPECT_EQ(item().boldFontPoints, 18);
    EXPECT_EQ(item().accessibilityLabel, "mev — открыть меню мессенджера");
    EXPECT_EQ(
        statusMenu().titles(),
        (std::vector<std::string>{"mev · Войдите в аккаунт", "Уведомления: Разрешены macOS", "---",
                                  "Открыть mev", "Настройки…", "---", "Завершить mev"}));
    EXPECT_EQ(statusMenu().entries[0].command, MenuCommand::None);
    EXPECT_EQ(statusMenu().entries[1].command, MenuCommand::None);
    EXPECT_EQ(statusMenu().find("Завершить mev")->command, MenuCommand::Terminate);
    for (const auto& entry : statusMenu().entries) EXPECT_EQ(entry.key, "");
}

struct StatusCase {
    bool session;
    bool online;
    std::int64_t unread;
    const char* line;
    const char* title;
    const char* tooltip;
};

TEST_F(Menus, StatusTextsFollowSessionFeedAndUnread) {
    const StatusCase cases[] = {
        {false, true, 0, "mev · Войдите в аккаунт", "m", "mev · Войдите в аккаунт"},
        {false, false, 0, "mev · Войдите в аккаунт", "m", "mev · Войдите в аккаунт"},
        {true, true, 0, "mev · На связи", "m", "mev · На связи"},
        {true, false, 0, "mev · Восстанавливаем связь…", "m", "mev · Восстанавливаем связь…"},
        {true, true, 1, "mev · На связи · новых: 1", "m •", "mev · На связи · Новых сообщений: 1"},
        {true, true, 3, "mev · На связи · новых: 3", "m •", "mev · На связи · Новых сообщений: 3"},
        {true, false, 9999, "mev · Восстанавливаем связь… · новых: 9999", "m •",
         "mev · Восстанавливаем связь… · Новых сообщений: 9999"},
        {false, false, 12, "mev · Войдите в аккаунт · новых: 12", "m •",
         "mev · Войдите в аккаунт · Новых сообщений: 12"},
    };
    for (const auto& c : cases) {
        app->sessionToken = c.session ? std::optional<std::string>(kToken) : std::nullopt;
        app->feedOnline = c.online;
        app->unread = c.unread;
        app->updateStatus();
        EXPECT_EQ(app->statusLine->title(), c.line);
        EXPECT_EQ(item().buttonTitle, c.title) << c.line;
        EXPECT_EQ(item().toolTip, c.tooltip) << c.line;
        EXPECT_EQ(item().badgeCount, c.unread) << c.line;
    }
}

TEST_F(Menus, NotificationLineFollowsSettingAndPermission) {
    struct Case {
        bool enabled;
        const char* permission;
        const char* line;
    };
    const Case cases[] = {
        {false, "authorized", "Уведомления: Выключены в mev"},
        {false, "denied", "Уведомления: Выключены в mev"},
        {true, "authorized", "Уведомления: Разрешены macOS"},
        {true, "denied", "Уведомления: Запрещены в настройках macOS"},
        {true, "notDetermined", "Уведомления: Разрешите в настройках mev"},
        {true, "unknown", "Уведомления: Разрешите в настройках mev"},
    };
    for (const auto& c : cases) {
        app->settings.notificationsEnabled = c.enabled;
        app->permission = c.permission;
        app->updateStatus();
        EXPECT_EQ(app->notificationLine->title(), c.line);
    }
}

class MenusWithoutButton : public Harness {
protected:
    void SetUp() override {
        platform.statusItemHasButton = false;
        launch();
    }
};

TEST_F(MenusWithoutButton, LinesAreStillUpdated) {
    app->sessionToken = kToken;
    app->feedOnline = true;
    app->unread = 2;
    app->updateStatus();
    EXPECT_EQ(app->statusLine->title(), "mev · На связи · новых: 2");
    EXPECT_FALSE(platform.statusItem->buttonTitle);
    EXPECT_FALSE(platform.statusItem->toolTip);
    EXPECT_EQ(platform.statusItem->badgeCount, 2) << "docks show the count all the same";
}

TEST_F(Menus, ShowingTheWindowClearsTheCountAndTheBullet) {
    window().orderOut();
    app->unread = 5;
    app->updateStatus();
    ASSERT_EQ(item().buttonTitle, "m •");
    statusMenu().click("Открыть mev");
    EXPECT_TRUE(window().visible);
    EXPECT_EQ(app->unread, 0);
    EXPECT_EQ(item().buttonTitle, "m");
    EXPECT_TRUE(platform.app.active);
}

TEST_F(Menus, SettingsWhileTheConnectionPageIsShownWaitForThePage) {
    window().orderOut();
    const auto scripts = web().scripts.size();
    statusMenu().click("Настройки…");
    statusMenu().click("Настройки…");
    EXPECT_TRUE(window().visible);
    EXPECT_TRUE(app->pendingSettings);
    EXPECT_EQ(web().scripts.size(), scripts);
}

TEST_F(Menus, AboutShowsTheWindowAndTheAlert) {
    window().orderOut();
    auto& main = static_cast<FakeMenu&>(*platform.app.mainMenu);
    main.submenuAt(0)->click("О mev");
    EXPECT_TRUE(window().visible);
    ASSERT_EQ(platform.fakePanels.alerts.size(), 1u);
    EXPECT_EQ(platform.fakePanels.alerts[0].message, "mev 0.2.0");
    EXPECT_EQ(platform.fakePanels.alerts[0].informative,
              "Сообщения и файлы. Без лишнего.\n"
              "Собственные звуки, уведомления и работа в фоне.\n"
              "Окно можно закрыть; завершить приложение — ⌘Q.");
}

}  // namespace
}  // namespace mev::fake
