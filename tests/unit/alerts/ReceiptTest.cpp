// SPDX-License-Identifier: GPL-3.0-or-later
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/alerts/AlertsFixture.hpp"

namespace mev::fake::alerts {
namespace {

std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

nlohmann::json withMember(nlohmann::json event, const std::string& key, nlohmann::json value) {
    event[key] = std::move(value);
    return event;
}

nlohmann::json without(nlohmann::json event, const std::string& key) {
    event.erase(key);
    return event;
}

class ReceiptTest : public AlertsTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startOnline()); }
};

// What is shown for an event, by its content and the preview setting.
struct ContentCase {
    const char* label;
    nlohmann::json event;
    bool preview;
    std::string sound;
    std::string title;
    std::string body;
};

std::ostream& operator<<(std::ostream& out, const ContentCase& c) {
    return out << c.label;
}

class ReceiptContent : public ReceiptTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ReceiptContent, ComposesTitleBodyAndSound) {
    const ContentCase& c = GetParam();
    hideWindow();
    MevSettings settings;
    settings.showMessagePreview = c.preview;
    ASSERT_NO_FATAL_FAILURE(changeSettings(settings));

    app->receive(c.event, /*playSound=*/true);
    runUntilIdle();

    ASSERT_EQ(platform.notifications.added.size(), 1u) << c.label;
    const NotificationRequest& request = platform.notifications.added[0];
    const std::string id = std::to_string(c.event["id"].get<std::int64_t>());
    EXPECT_EQ(request.identifier, "message-" + id) << c.label;
    EXPECT_EQ(request.title, c.title) << c.label;
    EXPECT_EQ(request.body, c.body) << c.label;
    EXPECT_FALSE(request.playsSound) << c.label;
    const std::string room = c.event["room_id"];
    EXPECT_EQ(request.userInfo,
              (nlohmann::json{{"mevTest", false}, {"mevUserID", kUser}, {"roomId", room}}))
        << c.label;
    EXPECT_EQ(request.threadIdentifier, room) << c.label;
    EXPECT_EQ(soundsMade(), std::vector<std::string>{soundPath(c.sound)}) << c.label;
}

const nlohmann::json kMessage = feedEvent(77, "boris", "привет", "room-1");

INSTANTIATE_TEST_SUITE_P(
    Events, ReceiptContent,
    ::testing::Values(
        ContentCase{"message, preview on", kMessage, true, "pebble", "Борис", "привет"},
        ContentCase{"message, preview off", kMessage, false, "pebble", "mev", "Новое сообщение"},
        ContentCase{"file, preview on", fileEvent(78), true, "parcel", "Борис", "Файл: plan.pdf"},
        ContentCase{"file, preview off", fileEvent(78), false, "parcel", "mev",
                    "Вам прислали файл"},
        ContentCase{"file without name", withMember(kMessage, "file", nlohmann::json::object()),
                    true, "parcel", "Борис", "Файл: вложение"},
        ContentCase{"file name not a string",
                    withMember(kMessage, "file", nlohmann::json{{"name", 5}}), true, "parcel",
                    "Борис", "Файл: вложение"},
        ContentCase{"file null is a message", withMember(kMessage, "file", nullptr), true, "pebble",
                    "Борис", "привет"},
        ContentCase{"file as a string is a message", withMember(kMessage, "file", "a.pdf"), true,
                    "pebble", "Борис", "привет"},
        ContentCase{"message without text", without(kMessage, "text"), true, "pebble", "Борис",
                    "Новое сообщение"},
        ContentCase{"message with text null", withMember(kMessage, "text", nullptr), true, "pebble",
                    "Борис", "Новое сообщение"},
        ContentCase{"empty text is kept", withMember(kMessage, "text", ""), true, "pebble", "Борис",
                    ""},
        ContentCase{"short text unchanged", withMember(kMessage, "text", "ёжик"), true, "pebble",
                    "Борис", "ёжик"},
        ContentCase{"name cut to 80 characters",
                    withMember(kMessage, "name", repeat("Ж👍🏽", 50)), true, "pebble",
                    repeat("Ж👍🏽", 40), "привет"},
        ContentCase{"text cut to 200 characters, not bytes",
                    withMember(kMessage, "text", repeat("👍🏽", 300)), true, "pebble", "Борис",
                    repeat("👍🏽", 200)},
        ContentCase{"combining marks stay with their letter",
                    withMember(kMessage, "text", repeat("е\u0301", 250)), true, "pebble", "Борис",
                    repeat("е\u0301", 200)},
        ContentCase{"file body cut to 200 with its prefix",
                    withMember(kMessage, "file", nlohmann::json{{"name", repeat("ж", 250)}}), true,
                    "parcel", "Борис", "Файл: " + repeat("ж", 194)},
        ContentCase{"exactly 200 characters unchanged",
                    withMember(kMessage, "text", repeat("я", 200)), true, "pebble", "Борис",
                    repeat("я", 200)}));

// Where an event goes, by the window and the notification switch.
struct RouteCase {
    const char* label;
    bool visible;
    bool miniaturized;
    bool active;
    bool notificationsEnabled;
    bool pageNotice;
    bool systemNotification;
    std::int64_t unread;
};

std::ostream& operator<<(std::ostream& out, const RouteCase& c) {
    return out << c.label;
}

class ReceiptRoutes : public ReceiptTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(ReceiptRoutes, ShowsInThePageOrTheSystemOrNowhere) {
    const RouteCase& c = GetParam();
    window().visible = c.visible;
    window().miniaturized = c.miniaturized;
    platform.app.active = c.active;
    MevSettings settings;
    settings.notificationsEnabled = c.notificationsEnabled;
    ASSERT_NO_FATAL_FAILURE(changeSettings(settings));

    app->receive(kMessage, /*playSound=*/true);
    runUntilIdle();

    const auto shown = notices();
    ASSERT_EQ(shown.size(), c.pageNotice ? 1u : 0u) << c.label;
    if (c.pageNotice) {
        EXPECT_EQ(shown[0].detail, (nlohmann::json{{"event", "message"},
                                                   {"title", "Борис"},
                                                   {"body", "привет"},
                                                   {"roomId", "room-1"},
                                                   {"messageId", 77}}))
            << c.label;
        EXPECT_TRUE(shown[0].detail["messageId"].is_number_integer()) << c.label;
    }
    EXPECT_EQ(addedIdentifiers(), c.systemNotification ? std::vector<std::string>{"message-77"}
                                                       : std::vector<std::string>{})
        << c.label;
    EXPECT_EQ(app->probe().unread, c.unread) << c.label;
    EXPECT_EQ(soundsMade(), std::vector<std::string>{soundPath("pebble")})
        << c.label << ": the sound does not depend on where the event is shown";
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ReceiptRoutes,
    ::testing::Values(
        RouteCase{"in front", true, false, true, true, true, false, 0},
        RouteCase{"in front, notifications off", true, false, true, false, false, false, 0},
        RouteCase{"hidden", false, false, true, true, false, true, 1},
        RouteCase{"hidden, notifications off", false, false, true, false, false, false, 1},
        RouteCase{"miniaturised", true, true, true, true, false, true, 1},
        RouteCase{"another application active", true, false, false, true, false, true, 1}));

TEST_F(ReceiptTest, EventsWithoutIdRoomOrNameAreIgnoredEntirely) {
    hideWindow();
    const std::vector<nlohmann::json> broken = {
        without(kMessage, "id"),           withMember(kMessage, "id", "77"),
        withMember(kMessage, "id", 77.5),  withMember(kMessage, "id", nullptr),
        without(kMessage, "room_id"),      withMember(kMessage, "room_id", 5),
        without(kMessage, "name"),         withMember(kMessage, "name", nullptr),
        nlohmann::json::array({kMessage}),
    };
    for (const auto& event : broken) app->receive(event, true);
    runUntilIdle();

    EXPECT_TRUE(platform.notifications.added.empty());
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    EXPECT_EQ(app->probe().unread, 0);
}

TEST_F(ReceiptTest, WithoutSoundEverythingElseHappens) {
    hideWindow();
    app->receive(kMessage, /*playSound=*/false);
    runUntilIdle();
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    EXPECT_EQ(addedIdentifiers(), std::vector<std::string>{"message-77"});
    EXPECT_EQ(app->probe().unread, 1);
}

// A burst in one room leaves one notification that keeps what it replaced; another room and
// the preview setting are kept apart.
TEST_F(ReceiptTest, ABurstInOneRoomShowsItsLastThreeAndHowManyMore) {
    hideWindow();
    for (bool preview : {true, false}) {
        MevSettings settings;
        settings.showMessagePreview = preview;
        ASSERT_NO_FATAL_FAILURE(changeSettings(settings));
        platform.notifications.removeAllDeliveredNotifications();
        const std::int64_t base = preview ? 100 : 200;
        for (std::int64_t i = 1; i <= 5; ++i) {
            app->receive(feedEvent(base + i, "boris", "текст " + std::to_string(i), "room-1"),
                         i == 5);
        }
        app->receive(feedEvent(base + 6, "boris", "другая", "room-2"), false);
        runUntilIdle();

        const auto screen = platform.notifications.onScreen();
        ASSERT_EQ(screen.size(), 2u) << preview;
        EXPECT_EQ(screen[0].identifier, "message-" + std::to_string(base + 5)) << preview;
        EXPECT_EQ(screen[0].title, preview ? "Борис" : "mev");
        EXPECT_EQ(screen[0].body,
                  preview ? "текст 3\nтекст 4\nтекст 5\nи ещё 2" : "Новое сообщение\nи ещё 4");
        EXPECT_EQ(screen[0].userInfo["roomId"], "room-1");
        EXPECT_EQ(screen[1].body, preview ? "другая" : "Новое сообщение");
    }
}

TEST_F(ReceiptTest, UnreadCountStopsAt9999) {
    hideWindow();
    ASSERT_NO_FATAL_FAILURE(receiveUnread(9998));
    app->receive(feedEvent(10001), false);
    EXPECT_EQ(app->probe().unread, 9999);
    app->receive(feedEvent(10002), false);
    EXPECT_EQ(app->probe().unread, 9999);
}

TEST_F(ReceiptTest, NothingIsPostedWithoutAuthorization) {
    hideWindow();
    const std::vector<std::pair<AuthorizationStatus, std::string>> refusals = {
        {AuthorizationStatus::Denied, "denied"},
        {AuthorizationStatus::NotDetermined, "notDetermined"},
        {AuthorizationStatus::Other, "unknown"}};
    for (const auto& [status, permission] : refusals) {
        platform.notifications.status = status;
        app->refreshPermission(false);
        runUntilIdle();
        ASSERT_EQ(app->probe().permission, permission);
        app->receive(kMessage, false);
        runUntilIdle();
        EXPECT_TRUE(platform.notifications.added.empty()) << permission;
    }
    EXPECT_EQ(app->probe().unread, 3) << "counting does not depend on the permission";
}

TEST_F(ReceiptTest, NotificationOfAnEndedSessionIsWithdrawn) {
    hideWindow();
    platform.notifications.holdAdds = true;
    app->receive(kMessage, false);
    signIn("tok_fedcba9876543210", "vera");
    platform.notifications.completeAdds();
    runUntilIdle();

    EXPECT_EQ(platform.notifications.removedDelivered, std::vector<std::string>{"message-77"});
    EXPECT_EQ(platform.notifications.removedPending, std::vector<std::string>{"message-77"});
    EXPECT_EQ(platform.notifications.delivered("message-77"), nullptr);
}

TEST_F(ReceiptTest, FailedAddingIsToldToThePageUnlessTheSessionChanged) {
    hideWindow();
    platform.notifications.addError = PlatformError{"test", 1, "refused"};
    app->receive(kMessage, false);
    runUntilIdle();
    ASSERT_EQ(notices().size(), 1u) << "told even with the window out of sight";
    EXPECT_EQ(
        notices()[0].detail,
        (nlohmann::json{{"event", "error"},
                        {"title", "Уведомление не показано"},
                        {"body", "Проверьте разрешение mev в настройках уведомлений macOS."}}));
    EXPECT_TRUE(platform.notifications.removedDelivered.empty());

    platform.notifications.holdAdds = true;
    app->receive(feedEvent(78), false);
    signIn("tok_fedcba9876543210", "vera");
    platform.notifications.completeAdds(PlatformError{"test", 1, "refused"});
    runUntilIdle();
    EXPECT_EQ(notices().size(), 1u) << "no report for an ended session";
    EXPECT_EQ(platform.notifications.removedDelivered, std::vector<std::string>{"message-78"});
}

TEST_F(ReceiptTest, ADaemonThatComesBackIsUsedAgainWithoutTheWindowShown) {
    hideWindow();
    // The daemon dies mid-burst: its last Notify fails, and the permission reads "denied".
    platform.notifications.addError = PlatformError{"test", 1, "no service"};
    platform.notifications.status = AuthorizationStatus::Denied;
    app->receive(feedEvent(80), false);
    runUntilIdle();
    ASSERT_EQ(app->probe().permission, "denied");
    app->receive(feedEvent(81), false);
    runUntilIdle();
    EXPECT_EQ(addedIdentifiers(), std::vector<std::string>{"message-80"});

    platform.notifications.addError.reset();
    platform.notifications.serviceChanges(AuthorizationStatus::Authorized);
    runUntilIdle();
    EXPECT_EQ(app->probe().permission, "authorized");
    EXPECT_EQ(app->probe().notificationLine,
              "Уведомления: " + platform.wording().notificationsAllowed);
    app->receive(feedEvent(82), false);
    runUntilIdle();
    EXPECT_EQ(addedIdentifiers(), (std::vector<std::string>{"message-80", "message-82"}));
    EXPECT_FALSE(app->isForeground()) << "the window was never shown";
}

TEST_F(ReceiptTest, PostingWithoutSessionCarriesAnEmptyUser) {
    app->setSession(std::nullopt, std::nullopt);
    runUntilIdle();
    app->postNotification("message-5", "t", "b", std::nullopt, false);
    runUntilIdle();
    ASSERT_EQ(platform.notifications.added.size(), 1u);
    const auto& request = platform.notifications.added[0];
    EXPECT_EQ(request.userInfo, (nlohmann::json{{"mevTest", false}, {"mevUserID", ""}}));
    EXPECT_FALSE(request.threadIdentifier);
}

}  // namespace
}  // namespace mev::fake::alerts
