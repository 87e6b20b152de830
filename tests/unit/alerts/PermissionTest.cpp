// SPDX-License-Identifier: GPL-3.0-or-later
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/alerts/AlertsFixture.hpp"

namespace mev::fake::alerts {
namespace {

constexpr const char* kTestTitle = "mev · Проверка уведомлений";

class PermissionTest : public AlertsTest {
protected:
    std::vector<FakeWebView::PageEvent> settingsEvents() { return web().events("mev-settings"); }

    // Names of every page event, in order.
    std::vector<std::string> eventNames() {
        std::vector<std::string> names;
        for (const auto& e : web().events()) names.push_back(e.name);
        return names;
    }
};

struct StatusCase {
    AuthorizationStatus status;
    const char* permission;
    const char* line;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) {
    return out << c.permission;
}

class PermissionMapping : public PermissionTest,
                          public ::testing::WithParamInterface<StatusCase> {};

TEST_P(PermissionMapping, StoresTheStatusAndRefreshesTheLine) {
    const StatusCase& c = GetParam();
    launchToReady();
    const auto before = settingsEvents().size();
    platform.notifications.status = c.status;

    app->refreshPermission(false);
    runUntilIdle();
    EXPECT_EQ(app->probe().permission, c.permission);
    EXPECT_EQ(app->probe().notificationLine, std::string("Уведомления: ") + c.line);
    EXPECT_EQ(settingsEvents().size(), before) << "no reply asked for";

    app->refreshPermission(true);
    runUntilIdle();
    ASSERT_EQ(settingsEvents().size(), before + 1);
    EXPECT_EQ(settingsEvents().back().detail["notificationPermission"], c.permission);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, PermissionMapping,
    ::testing::Values(
        StatusCase{AuthorizationStatus::Authorized, "authorized", "Разрешены macOS"},
        StatusCase{AuthorizationStatus::Provisional, "authorized", "Разрешены macOS"},
        StatusCase{AuthorizationStatus::Denied, "denied", "Запрещены в настройках macOS"},
        StatusCase{AuthorizationStatus::NotDetermined, "notDetermined",
                   "Разрешите в настройках mev"},
        StatusCase{AuthorizationStatus::Other, "unknown", "Разрешите в настройках mev"}));

TEST_F(PermissionTest, UntilTheFirstAnswerNothingIsPosted) {
    platform.notifications.holdStatusQueries = true;
    launchToReady();
    signIn();
    answerFeed(200, pageBody(10));
    hideWindow();
    EXPECT_EQ(app->probe().permission, "unknown");

    advance(3);
    answerFeed(200, pageBody(12, {feedEvent(10)}));
    EXPECT_TRUE(platform.notifications.added.empty());

    platform.notifications.answerStatusQueries();
    runUntilIdle();
    EXPECT_EQ(app->probe().permission, "authorized");
}

TEST_F(PermissionTest, RequestAsksForAlertSoundAndBadgeThenReportsTheOutcome) {
    launchToReady();
    platform.notifications.status = AuthorizationStatus::NotDetermined;
    platform.notifications.statusAfterRequest = AuthorizationStatus::Denied;
    const auto before = settingsEvents().size();

    app->requestNotifications();
    runUntilIdle();

    EXPECT_EQ(platform.notifications.authorizationRequests, std::vector<unsigned>{7u});
    EXPECT_EQ(app->probe().permission, "denied");
    ASSERT_EQ(settingsEvents().size(), before + 1);
    EXPECT_EQ(settingsEvents().back().detail["notificationPermission"], "denied");
}

class TestNotificationAllowed : public PermissionTest,
                                public ::testing::WithParamInterface<AuthorizationStatus> {};

TEST_P(TestNotificationAllowed, IsPostedWhenAllowed) {
    // Denied when last asked; the test asks again and finds it allowed.
    platform.notifications.status = AuthorizationStatus::Denied;
    launchToReady();
    signIn();
    ASSERT_EQ(app->probe().permission, "denied");
    // Message notifications switched off do not stop the test.
    MevSettings settings;
    settings.notificationsEnabled = false;
    ASSERT_NO_FATAL_FAILURE(changeSettings(settings));
    platform.notifications.status = GetParam();
    web().scripts.clear();

    app->testNotification();
    runUntilIdle();

    ASSERT_EQ(platform.notifications.added.size(), 1u);
    const NotificationRequest& request = platform.notifications.added[0];
    ASSERT_EQ(request.identifier.size(), 9u + 36u);
    EXPECT_EQ(request.identifier.rfind("mev-test-", 0), 0u);
    const std::string uuid = request.identifier.substr(9);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash) {
            EXPECT_EQ(uuid[i], '-') << uuid;
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[i])) &&
                        !std::islower(static_cast<unsigned char>(uuid[i])))
                << uuid;
        }
    }
    EXPECT_EQ(request.title, kTestTitle);
    EXPECT_EQ(request.body, "Всё готово. Здесь появятся новые сообщения.");
    EXPECT_FALSE(request.playsSound);
    EXPECT_EQ(request.userInfo, (nlohmann::json{{"mevTest", true}, {"mevUserID", kUser}}));
    EXPECT_FALSE(request.threadIdentifier);
    EXPECT_EQ(soundsMade(), std::vector<std::string>{soundPath("pebble")});

    EXPECT_EQ(eventNames(), std::vector<std::string>{"mev-settings"});
    EXPECT_EQ(settingsEvents()[0].detail["notificationPermission"], "authorized");
    EXPECT_EQ(platform.notifications.present(Notification{request.identifier, request.userInfo}),
              PresentationOptions::BannerAndList)
        << "shown although the window is in front";
}

INSTANTIATE_TEST_SUITE_P(Allowed, TestNotificationAllowed,
                         ::testing::Values(AuthorizationStatus::Authorized,
                                           AuthorizationStatus::Provisional));

class TestNotificationRefused : public PermissionTest,
                                public ::testing::WithParamInterface<AuthorizationStatus> {};

TEST_P(TestNotificationRefused, AsksToAllowNotifications) {
    launchToReady();
    hideWindow();
    platform.notifications.status = GetParam();
    web().scripts.clear();

    app->testNotification();
    runUntilIdle();

    EXPECT_TRUE(platform.notifications.added.empty());
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    ASSERT_EQ(eventNames(), (std::vector<std::string>{"mev-native-event", "mev-settings"}));
    EXPECT_EQ(notices()[0].detail,
              (nlohmann::json{{"event", "error"},
                              {"title", "Разрешите уведомления"},
                              {"body",
                               "Нажмите «Разрешить уведомления» в настройках mev. Если доступ "
                               "уже запрещён, измените его в настройках macOS."}}))
        << "told even out of sight";
}

INSTANTIATE_TEST_SUITE_P(NotAllowed, TestNotificationRefused,
                         ::testing::Values(AuthorizationStatus::Denied,
                                           AuthorizationStatus::NotDetermined,
                                           AuthorizationStatus::Other));

TEST_F(PermissionTest, TestNotificationOfAnEndedSessionDoesNothing) {
    launchToReady();
    signIn();
    platform.notifications.holdStatusQueries = true;
    app->testNotification();
    signIn("tok_fedcba9876543210", "vera");
    web().scripts.clear();
    platform.notifications.answerStatusQueries();
    runUntilIdle();

    EXPECT_TRUE(platform.notifications.added.empty());
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    EXPECT_TRUE(web().events().empty()) << "no notice and no settings";
}

TEST_F(PermissionTest, TwoTestsGetTwoIdentifiersAndWorkSignedOut) {
    launchToReady();
    app->testNotification();
    runUntilIdle();
    advance(1);
    app->testNotification();
    runUntilIdle();

    const auto ids = addedIdentifiers();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(platform.notifications.added[0].userInfo["mevUserID"], "");
    EXPECT_TRUE(platform.notifications.click(ids[0]));
    EXPECT_TRUE(web().events("mev-open-room").empty());
}

TEST_F(PermissionTest, FailedTestNotificationIsReported) {
    launchToReady();
    signIn();
    platform.notifications.addError = PlatformError{"test", 1, "refused"};
    app->testNotification();
    runUntilIdle();
    EXPECT_EQ(noticeTitles(), std::vector<std::string>{"Уведомление не показано"});
}

}  // namespace
}  // namespace mev::fake::alerts
