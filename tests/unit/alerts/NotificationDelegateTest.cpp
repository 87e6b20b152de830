// SPDX-License-Identifier: GPL-3.0-or-later
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/alerts/AlertsFixture.hpp"

namespace mev::fake::alerts {
namespace {

// Checks how the controller answers the system about notifications: whether to present one, and
// what a click does to the window, the unread count and the room shown. The helpers hand it a
// notification with chosen user information, run the queue and require exactly one call of the
// completion handler. The parameterised tests cover the decisions on a loaded page. The single
// tests at the end follow a clicked room that has to wait, until a page load or a sign-in opens or
// discards it.
class NotificationDelegateTest : public AlertsTest {
protected:
    // Asks the controller how to present; fails unless it answers exactly once.
    std::optional<PresentationOptions> presentation(const nlohmann::json& userInfo) {
        int answers = 0;
        std::optional<PresentationOptions> answer;
        // The identifier is the same for all cases, so a differing answer comes from the user
        // information or the controller's state.
        app->userNotificationCenterWillPresent(Notification{"message-1", userInfo},
                                               [&](PresentationOptions options) {
                                                   ++answers;
                                                   answer = options;
                                               });
        runUntilIdle();
        // Counting catches a second call as well as a missing one, which the stored answer alone
        // would not show.
        EXPECT_EQ(answers, 1);
        return answer;
    }

    // The user acts on a notification; fails unless the handler is called exactly once.
    void respond(const nlohmann::json& userInfo,
                 const std::string& action = kDefaultActionIdentifier) {
        int completions = 0;
        app->userNotificationCenterDidReceive(
            NotificationResponse{action, Notification{"message-1", userInfo}},
            [&] { ++completions; });
        runUntilIdle();
        EXPECT_EQ(completions, 1);
    }

    // Reads the page's events gathered so far, in order, so a room opened twice appears twice. A
    // room identifier that is not a string would throw in the conversion.
    std::vector<std::string> openedRooms() {
        std::vector<std::string> rooms;
        for (const auto& e : web().events("mev-open-room")) rooms.push_back(e.detail["roomId"]);
        return rooms;
    }
};

// The three flags set up the controller before the question is asked. The label is free text with
// spaces and commas, so it serves for messages and not as a test name.
struct PresentCase {
    const char* label;
    nlohmann::json userInfo;
    bool signedIn;
    bool inFront;
    bool notificationsEnabled;
    PresentationOptions expected;
};

// GoogleTest prints the parameter of a failing test through this operator, which gives the label
// in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const PresentCase& c) {
    return out << c.label;
}

class NotificationPresentation : public NotificationDelegateTest,
                                 public ::testing::WithParamInterface<PresentCase> {};

// The window is hidden and the settings are sent only after the page is ready, because the
// settings travel through the page. Everything but the notification switch keeps its default.
TEST_P(NotificationPresentation, DecidesWhetherToShowWhileFrontmost) {
    const PresentCase& c = GetParam();
    launchToReady();
    if (c.signedIn) signIn();
    if (!c.inFront) hideWindow();
    MevSettings settings;
    settings.notificationsEnabled = c.notificationsEnabled;
    ASSERT_NO_FATAL_FAILURE(changeSettings(settings));

    EXPECT_EQ(presentation(c.userInfo), c.expected) << c.label;
}

constexpr auto kNone = PresentationOptions::None;
constexpr auto kShow = PresentationOptions::BannerAndList;

// An ordinary message is shown only if it is addressed to the signed-in user, the window is hidden
// and notifications are on; each refused case breaks at least one of these. A test notification
// ignores the window and the switch but not the addressee. With nobody signed in, an empty user
// matches for a test and not for a message. The flag must be a real boolean: the string "true" in
// front of the user gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Notifications, NotificationPresentation,
    ::testing::Values(
        PresentCase{"message, window hidden",
                    {{"mevTest", false}, {"mevUserID", kUser}},
                    true,
                    false,
                    true,
                    kShow},
        PresentCase{"message, window in front",
                    {{"mevTest", false}, {"mevUserID", kUser}},
                    true,
                    true,
                    true,
                    kNone},
        PresentCase{"message, notifications off",
                    {{"mevTest", false}, {"mevUserID", kUser}},
                    true,
                    false,
                    false,
                    kNone},
        PresentCase{"message of another user",
                    {{"mevTest", false}, {"mevUserID", "vera"}},
                    true,
                    false,
                    true,
                    kNone},
        PresentCase{"no user", {{"mevTest", false}}, true, false, true, kNone},
        PresentCase{"user not a string", {{"mevUserID", 42}}, true, false, true, kNone},
        PresentCase{"user information not an object", nlohmann::json::array({kUser}), true, false,
                    true, kNone},
        PresentCase{
            "test, in front", {{"mevTest", true}, {"mevUserID", kUser}}, true, true, true, kShow},
        PresentCase{"test, notifications off",
                    {{"mevTest", true}, {"mevUserID", kUser}},
                    true,
                    true,
                    false,
                    kShow},
        PresentCase{"test of another user",
                    {{"mevTest", true}, {"mevUserID", "vera"}},
                    true,
                    true,
                    true,
                    kNone},
        PresentCase{"test flag not a boolean",
                    {{"mevTest", "true"}, {"mevUserID", kUser}},
                    true,
                    true,
                    true,
                    kNone},
        PresentCase{"test while signed out",
                    {{"mevTest", true}, {"mevUserID", ""}},
                    false,
                    true,
                    true,
                    kShow},
        PresentCase{"message while signed out",
                    {{"mevTest", false}, {"mevUserID", ""}},
                    false,
                    false,
                    true,
                    kNone},
        PresentCase{"user message while signed out",
                    {{"mevTest", false}, {"mevUserID", kUser}},
                    false,
                    false,
                    true,
                    kNone}));

// What is expected covers two separate effects: whether the window comes forward, and which rooms
// the page is told to open.
struct ClickCase {
    const char* label;
    std::string action;
    nlohmann::json userInfo;
    bool windowShown;
    std::vector<std::string> opened;
};

std::ostream& operator<<(std::ostream& out, const ClickCase& c) {
    return out << c.label;
}

class NotificationClicks : public NotificationDelegateTest,
                           public ::testing::WithParamInterface<ClickCase> {};

TEST_P(NotificationClicks, BringTheWindowForwardAndOpenTheRoom) {
    const ClickCase& c = GetParam();
    launchToReady();
    signIn();
    hideWindow();
    // Three unread messages are left first so that clearing them can be seen; they have to arrive
    // while the window is hidden.
    ASSERT_NO_FATAL_FAILURE(receiveUnread(3));

    respond(c.userInfo, c.action);

    EXPECT_EQ(window().visible, c.windowShown) << c.label;
    // Bringing the window forward marks everything read, whether or not the room is accepted.
    EXPECT_EQ(app->probe().unread, c.windowShown ? 0 : 3) << c.label;
    EXPECT_EQ(openedRooms(), c.opened) << c.label;
    // Holds for refused rooms too: they are dropped at once and cannot open at a later sign-in or
    // load.
    EXPECT_FALSE(app->probe().pendingRoom) << c.label << ": nothing is left waiting";
}

// Made of plain letters, so nothing but the length can get it refused.
const std::string kLongRoom(129, 'r');

// The default action always brings the window forward, even when the room is missing, malformed or
// meant for someone else; such a room is just not opened. Any valid room with another action, here
// "dismiss", changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Responses, NotificationClicks,
    ::testing::Values(
        ClickCase{"plain click",
                  kDefaultActionIdentifier,
                  {{"mevUserID", kUser}, {"roomId", "general"}},
                  true,
                  {"general"}},
        ClickCase{
            "other action", "dismiss", {{"mevUserID", kUser}, {"roomId", "general"}}, false, {}},
        ClickCase{"test notification",
                  kDefaultActionIdentifier,
                  {{"mevTest", true}, {"mevUserID", kUser}},
                  true,
                  {}},
        ClickCase{"no user", kDefaultActionIdentifier, {{"roomId", "general"}}, true, {}},
        ClickCase{"empty user",
                  kDefaultActionIdentifier,
                  {{"mevUserID", ""}, {"roomId", "general"}},
                  true,
                  {}},
        ClickCase{"room with a space",
                  kDefaultActionIdentifier,
                  {{"mevUserID", kUser}, {"roomId", "gen eral"}},
                  true,
                  {}},
        ClickCase{"room of 129 characters",
                  kDefaultActionIdentifier,
                  {{"mevUserID", kUser}, {"roomId", kLongRoom}},
                  true,
                  {}},
        ClickCase{"room not a string",
                  kDefaultActionIdentifier,
                  {{"mevUserID", kUser}, {"roomId", 7}},
                  true,
                  {}},
        ClickCase{"another user's room",
                  kDefaultActionIdentifier,
                  {{"mevUserID", "vera"}, {"roomId", "general"}},
                  true,
                  {}}));

// The launch stops short of a loaded page, so there is nothing yet to receive the room. Only one
// room is kept: "first" is overwritten by "second" and never opens.
TEST_F(NotificationDelegateTest, ClickedRoomWaitsForThePageToLoad) {
    launch();
    signIn();
    respond({{"mevUserID", kUser}, {"roomId", "first"}});
    respond({{"mevUserID", kUser}, {"roomId", "second"}});
    EXPECT_TRUE(window().visible);
    EXPECT_EQ(app->probe().pendingRoom, "second") << "a later click replaces the waiting room";

    auto probe = platform.openRequest(kHealthUrl);
    ASSERT_TRUE(probe);
    probe->respond(200, R"({"ok": true})");
    // The controller has to handle the health answer before the page can be reported as loaded.
    runUntilIdle();
    web().finishLoading();
    runUntilIdle();

    EXPECT_EQ(openedRooms(), std::vector<std::string>{"second"});
    EXPECT_FALSE(app->probe().pendingRoom);
    EXPECT_FALSE(app->probe().pendingRoomUserID);
}

// Here the page is ready and the user is what is missing. Signing in delivers the room without any
// further call, and the extra flush afterwards finds nothing to open.
TEST_F(NotificationDelegateTest, ClickedRoomWaitsForTheUserToSignIn) {
    launchToReady();
    respond({{"mevUserID", kUser}, {"roomId", "general"}});
    EXPECT_EQ(app->probe().pendingRoom, "general");
    EXPECT_TRUE(openedRooms().empty());

    signIn();
    EXPECT_EQ(openedRooms(), std::vector<std::string>{"general"});
    app->flushPendingRoom();
    EXPECT_EQ(openedRooms().size(), 1u) << "consumed once";
}

// The first sign-in after the click settles the matter: the addressee is compared, does not match,
// and the room is discarded. The rightful user signing in next gets nothing.
TEST_F(NotificationDelegateTest, RoomForAnotherUserIsConsumedWithoutOpening) {
    launchToReady();
    respond({{"mevUserID", kUser}, {"roomId", "general"}});
    signIn("tok_fedcba9876543210", "vera");
    EXPECT_FALSE(app->probe().pendingRoom);
    EXPECT_TRUE(openedRooms().empty());

    signIn();
    EXPECT_TRUE(openedRooms().empty()) << "the room was consumed by the other user's sign-in";
}

// Before the page has loaded, a click is stored with its addressee even if somebody else is signed
// in. The comparison comes when loading finishes, and a mismatch clears both the room and the
// user.
TEST_F(NotificationDelegateTest, LoadConsumesTheRoomOfAnotherAddressee) {
    launch();
    signIn();
    respond({{"mevUserID", "vera"}, {"roomId", "general"}});
    ASSERT_EQ(app->probe().pendingRoom, "general");
    ASSERT_EQ(app->probe().pendingRoomUserID, "vera");

    auto probe = platform.openRequest(kHealthUrl);
    ASSERT_TRUE(probe);
    probe->respond(200, R"({"ok": true})");
    runUntilIdle();
    web().finishLoading();
    runUntilIdle();
    EXPECT_FALSE(app->probe().pendingRoom);
    EXPECT_FALSE(app->probe().pendingRoomUserID);

    // The addressee is now signed in on a loaded page, so a room that had been kept would open
    // here.
    signIn("tok_fedcba9876543210", "vera");
    app->flushPendingRoom();
    EXPECT_TRUE(openedRooms().empty()) << "consumed by the load, not kept for its addressee";
}

}  // namespace
}  // namespace mev::fake::alerts
