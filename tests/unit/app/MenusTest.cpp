// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/app/AppHarness.hpp"

namespace mev::fake {
namespace {

// Checks the main menu, the status item and its menu as the platform fakes recorded them, and how
// their texts follow the session, the activity feed, the unread count and the notification
// permission. launch() in SetUp builds both menus, and item() and statusMenu() refer to objects it
// created, so neither may be used earlier. Commands run through click() with an entry's title, as
// if the user had chosen it. Texts are read back from the fakes or from app->probe().
class Menus : public AppHarness {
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
    // The specified entries, then mev's own for choosing the server, starting at login and
    // keeping quiet.
    EXPECT_EQ(appMenu->titles(),
              (std::vector<std::string>{"О mev", "Настройки…", "---", "Скрыть mev", "Завершить mev",
                                        "---", "Сервер…", "Запускать при входе в систему", "---",
                                        "Не беспокоить"}));
    // Separators take an index too: with "---" at 2, 5 and 8, the tenth entry, at 9, is the one
    // that carries this submenu.
    EXPECT_EQ(appMenu->submenuAt(9)->titles(),
              (std::vector<std::string>{"На 1 час", "До завтра", "Выключить"}));
    EXPECT_EQ(appMenu->find("Сервер…")->command, MenuCommand::Controller);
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
    // This click would turn the entry on, as the first one did. The mark stays off because it
    // follows what the system holds and not the click.
    appMenu->click(title);
    EXPECT_FALSE(platform.app.loginItem);
    EXPECT_EQ(checked(), false);
}

TEST_F(Menus, StatusItemAndItsMenu) {
    EXPECT_EQ(item().boldFontPoints, 18);
    EXPECT_EQ(item().accessibilityLabel, "mev — открыть меню мессенджера");
    EXPECT_EQ(statusMenu().titles(),
              (std::vector<std::string>{"mev · Войдите в аккаунт", "Уведомления: Разрешены macOS",
                                        "---", "Открыть mev", "Настройки…", "---", "Завершить mev",
                                        "---", "Не беспокоить"}));
    // Here the separators stand at 2, 5 and 7, which puts this submenu at index 8.
    EXPECT_EQ(statusMenu().submenuAt(8)->titles(),
              (std::vector<std::string>{"На 1 час", "До завтра", "Выключить"}));
    EXPECT_EQ(statusMenu().entries[0].command, MenuCommand::None);
    EXPECT_EQ(statusMenu().entries[1].command, MenuCommand::None);
    EXPECT_EQ(statusMenu().find("Завершить mev")->command, MenuCommand::Terminate);
    for (const auto& entry : statusMenu().entries) EXPECT_EQ(entry.key, "");
}

// The way to each state, with the window out of sight so that messages are counted: signing
// in and receiving, the feed failing afterwards, signing out at the end.
struct StatusCase {
    // Also the name of the test instance, so it has to be unique in the list and made of letters,
    // digits and underscores.
    const char* label;
    bool signIn;
    // Used only with signIn; zero still answers the feed, which brings it online without any
    // message.
    std::int64_t received;
    bool feedFails;
    bool signOut;
    const char* line;
    const char* title;
    const char* tooltip;
};
// GoogleTest finds this by argument-dependent lookup, which is why it stands in the namespace of
// StatusCase, and prints the label in place of the raw bytes.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.label;
}

// Menus already derives from the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class StatusTexts : public Menus, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTexts, FollowSessionFeedAndUnread) {
    const StatusCase& c = GetParam();
    window().orderOut();
    if (c.signIn) signInAndReceive(c.received);
    // Follows the signing in, since failFeed() needs an activity request in flight; both cases
    // that fail the feed sign in. Signing out comes last, after whatever was received.
    if (c.feedFails) failFeed();
    if (c.signOut) app->setSession(std::nullopt, std::nullopt);

    EXPECT_EQ(app->probe().statusLine, c.line);
    EXPECT_EQ(item().buttonTitle, c.title);
    EXPECT_EQ(item().toolTip, c.tooltip);
    EXPECT_EQ(item().badgeCount, app->probe().unread) << "the badge follows the count exactly";
}

// The texts differ in how they tell the count: the line has a short form, the tooltip a longer
// one, and the button only a bullet, the same for 1 and 9999. The case with 9999 messages runs
// through paging: 99 pages of 100 and a last one of 99.
INSTANTIATE_TEST_SUITE_P(
    States, StatusTexts,
    ::testing::Values(
        StatusCase{"never_signed_in", false, 0, false, false, "mev · Войдите в аккаунт", "m",
                   "mev · Войдите в аккаунт"},
        StatusCase{"signed_out_while_online", true, 0, false, true, "mev · Войдите в аккаунт", "m",
                   "mev · Войдите в аккаунт"},
        StatusCase{"online", true, 0, false, false, "mev · На связи", "m", "mev · На связи"},
        StatusCase{"feed_failing", true, 0, true, false, "mev · Восстанавливаем связь…", "m",
                   "mev · Восстанавливаем связь…"},
        StatusCase{"one_unread", true, 1, false, false, "mev · На связи · новых: 1", "m •",
                   "mev · На связи · Новых сообщений: 1"},
        StatusCase{"three_unread", true, 3, false, false, "mev · На связи · новых: 3", "m •",
                   "mev · На связи · Новых сообщений: 3"},
        StatusCase{"many_unread_feed_failing", true, 9999, true, false,
                   "mev · Восстанавливаем связь… · новых: 9999", "m •",
                   "mev · Восстанавливаем связь… · Новых сообщений: 9999"},
        StatusCase{"signed_out_with_unread", true, 12, false, true, "mev · Войдите в аккаунт", "m",
                   "mev · Войдите в аккаунт"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Menus, NotificationLineFollowsSettingAndPermission) {
    struct Case {
        bool enabled;
        AuthorizationStatus status;
        const char* permission;
        const char* line;
    };
    // The setting is looked at first: off gives the same line for both permissions tried. With it
    // on, the permission decides, and "notDetermined" and "unknown" share a line.
    const Case cases[] = {
        {false, AuthorizationStatus::Authorized, "authorized", "Уведомления: Выключены в mev"},
        {false, AuthorizationStatus::Denied, "denied", "Уведомления: Выключены в mev"},
        {true, AuthorizationStatus::Authorized, "authorized", "Уведомления: Разрешены macOS"},
        {true, AuthorizationStatus::Denied, "denied", "Уведомления: Запрещены в настройках macOS"},
        {true, AuthorizationStatus::NotDetermined, "notDetermined",
         "Уведомления: Разрешите в настройках mev"},
        {true, AuthorizationStatus::Other, "unknown", "Уведомления: Разрешите в настройках mev"},
    };
    for (const auto& c : cases) {
        MevSettings settings = app->probe().settings;
        settings.notificationsEnabled = c.enabled;
        changeSettings(settings);
        platform.notifications.status = c.status;
        platform.app.becomeActive();  // reads the permission anew
        runUntilIdle();
        // Neighbouring cases never have the same permission, so one left over from the round
        // before fails here instead of giving a misleading line.
        ASSERT_EQ(app->probe().permission, c.permission);
        EXPECT_EQ(app->probe().notificationLine, c.line);
    }
}

// The flag has to be set before launch(), which creates the status item. For this reason the
// fixture derives from AppHarness: the SetUp of Menus would launch too early.
class MenusWithoutButton : public AppHarness {
protected:
    void SetUp() override {
        platform.statusItemHasButton = false;
        launch();
    }
};

TEST_F(MenusWithoutButton, LinesAreStillUpdated) {
    window().orderOut();
    signInAndReceive(2);
    EXPECT_EQ(app->probe().statusLine, "mev · На связи · новых: 2");
    EXPECT_FALSE(platform.statusItem->buttonTitle);
    EXPECT_FALSE(platform.statusItem->toolTip);
    EXPECT_EQ(platform.statusItem->badgeCount, 2) << "docks show the count all the same";
}

TEST_F(Menus, ShowingTheWindowClearsTheCountAndTheBullet) {
    window().orderOut();
    signInAndReceive(5);
    // The bullet has to be there first, or the plain title at the end would prove nothing.
    ASSERT_EQ(item().buttonTitle, "m •");
    statusMenu().click("Открыть mev");
    EXPECT_TRUE(window().visible);
    EXPECT_EQ(app->probe().unread, 0);
    EXPECT_EQ(item().buttonTitle, "m");
    EXPECT_TRUE(platform.app.active);
}

TEST_F(Menus, SettingsWhileTheConnectionPageIsShownWaitForThePage) {
    window().orderOut();
    // Taken before the clicks: neither of them may run a script on the connection page, and the
    // request is kept in pendingSettings instead.
    const auto scripts = web().scripts.size();
    statusMenu().click("Настройки…");
    statusMenu().click("Настройки…");
    EXPECT_TRUE(window().visible);
    EXPECT_TRUE(app->probe().pendingSettings);
    EXPECT_EQ(web().scripts.size(), scripts);
}

TEST_F(Menus, AboutShowsTheWindowAndTheAlert) {
    // Hidden first, so that the visible window below is the work of the command.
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
