#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/unit/bridge/BridgeHarness.hpp"

namespace mev::fake {
namespace {

TEST(SessionValidity, Tokens) {
    struct Case {
        std::string token;
        bool valid;
    };
    const Case cases[] = {
        {"", false},
        {std::string(15, 'a'), false},
        {std::string(16, 'a'), true},
        {std::string(200, 'a'), true},
        {std::string(201, 'a'), false},
        {"ABCXYZabcxyz0189_-", true},
        {"tok.0123456789abcdef", false},
        {"tok+0123456789abcdef", false},
        {"tok/0123456789abcdef", false},
        {"tok=0123456789abcdef", false},
        {"tok 0123456789abcdef", false},
        {"tok_0123456789abcdef\n", false},
        {std::string("tok_0123456789abc\0ef", 20), false},
        {"ключ_ключ_ключ_ключ_", false},  // letters outside A-Z and a-z
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(Session::validToken(c.token), c.valid);
    }
}

TEST(SessionValidity, Identifiers) {
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {"", false},
        {"a", true},
        {"-", true},
        {std::string(128, 'x'), true},
        {std::string(129, 'x'), false},
        {"room_42-a", true},
        {"room 42", false},
        {"../etc", false},
        {"a/b", false},
        {"анна", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Session::validID(c.id), c.valid);
    }
}

class Session : public BridgeHarness {
protected:
    // A session in its middle: polled for a while, with unread messages and a poll in flight.
    void dirty() {
        app->cursor = 42;
        app->established = true;
        app->feedOnline = true;
        app->hadFeedFailure = true;
        app->unread = 5;
        inFlight = std::make_shared<FakeHttpTask>(platform.fakeQueue, platform.fakeFiles,
                                                  HttpRequest{}, false, -1);
        inFlight->dataCompletion = [](DataTaskResult) {};
        app->activityTask = inFlight;
    }

    void expectReset() {
        EXPECT_EQ(app->probe().cursor, 0);
        EXPECT_FALSE(app->probe().established);
        EXPECT_FALSE(app->probe().feedOnline);
        EXPECT_FALSE(app->probe().hadFeedFailure);
        EXPECT_EQ(app->probe().unread, 0);
        EXPECT_TRUE(inFlight->cancelled);
        EXPECT_NE(app->activityTask, inFlight);
    }

    std::shared_ptr<FakeHttpTask> inFlight;
};

TEST_F(Session, FirstHandOverInstallsTheSessionAndPollsAtOnce) {
    dirty();
    const auto generation = app->probe().generation;
    platform.log.clear();
    app->setSession(std::string(kToken), std::string(kUser));

    EXPECT_EQ(app->probe().sessionToken, kToken);
    EXPECT_EQ(app->probe().sessionUserID, kUser);
    EXPECT_EQ(app->probe().generation, generation + 1);
    expectReset();
    EXPECT_EQ(platform.notifications.removeAllDeliveredCount, 1);
    EXPECT_EQ(platform.notifications.removeAllPendingCount, 1);
    EXPECT_TRUE(app->probe().backgroundHeld);
    EXPECT_EQ(platform.activity.held(), 1);
    EXPECT_EQ(app->probe().statusLine, "mev · Восстанавливаем связь…");
    EXPECT_EQ(platform.statusItem->buttonTitle, "m");

    // Notifications go first, then the assertion, the status and the first poll from 0.
    const long delivered = platform.log.indexOf("notifications.removeAllDelivered");
    const long pending = platform.log.indexOf("notifications.removeAllPending");
    const long assertion = platform.log.indexOf("activity.begin");
    const long status = platform.log.indexOf("statusItem.setButtonTitle m");
    const long poll =
        platform.log.indexOf("http.dataTask " + std::string(kActivityUrl) + "?after=0");
    EXPECT_LT(delivered, pending);
    EXPECT_LT(pending, assertion);
    EXPECT_LT(assertion, status);
    EXPECT_LT(status, poll);
    EXPECT_GE(delivered, 0);
}

TEST_F(Session, TheSameSessionAgainOnlyFlushesThePendingRoom) {
    signIn();
    dirty();
    app->pendingRoom = "room-7";
    app->pendingRoomUserID = kUser;
    const auto before = snapshot();
    const auto activity = platform.activity.begun;
    const auto requestsBefore = platform.log.startingWith("http.dataTask").size();

    app->setSession(std::string(kToken), std::string(kUser));
    runUntilIdle();

    EXPECT_EQ(app->probe().generation, before.generation);
    EXPECT_EQ(app->probe().cursor, 42);
    EXPECT_TRUE(app->probe().established);
    EXPECT_TRUE(app->probe().feedOnline);
    EXPECT_TRUE(app->probe().hadFeedFailure);
    EXPECT_EQ(app->probe().unread, 5);
    EXPECT_EQ(app->activityTask, inFlight);
    EXPECT_FALSE(inFlight->cancelled);
    EXPECT_EQ(platform.notifications.removeAllDeliveredCount, 1);
    EXPECT_EQ(platform.notifications.removeAllPendingCount, 1);
    EXPECT_EQ(platform.activity.begun, activity);
    EXPECT_EQ(platform.log.startingWith("http.dataTask").size(), requestsBefore);

    const auto rooms = web().events("mev-open-room");
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].detail, (nlohmann::json{{"roomId", "room-7"}}));
}

TEST_F(Session, TheSameHandOverTwiceChangesNothingTheSecondTime) {
    signIn();
    const auto polls = platform.requests(kActivityUrl).size();
    const auto before = snapshot();
    web().postFromClient("mevNative",
                         {{"action", "session"}, {"token", kToken}, {"user", {{"id", kUser}}}});
    runUntilIdle();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(platform.requests(kActivityUrl).size(), polls);
}

TEST_F(Session, AnotherTokenOrAnotherUserIsANewSession) {
    struct Case {
        const char* what;
        const char* token;
        const char* user;
    };
    const Case cases[] = {
        {"another token", kOtherToken, kUser},
        {"the same token with another user", kToken, "boris"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->setSession(std::string(kToken), std::string(kUser));
        runUntilIdle();
        dirty();
        const auto generation = app->probe().generation;
        const auto removed = platform.notifications.removeAllDeliveredCount;
        app->setSession(std::string(c.token), std::string(c.user));
        EXPECT_EQ(app->probe().generation, generation + 1);
        EXPECT_EQ(app->probe().sessionToken, c.token);
        EXPECT_EQ(app->probe().sessionUserID, c.user);
        expectReset();
        EXPECT_EQ(platform.notifications.removeAllDeliveredCount, removed + 1);
        ASSERT_TRUE(app->activityTask);
        auto poll = platform.openRequest(kActivityUrl);
        ASSERT_TRUE(poll);
        EXPECT_EQ(poll->request.url, std::string(kActivityUrl) + "?after=0");
        EXPECT_EQ(poll->header("Authorization"), std::string("Bearer ") + c.token);
        runUntilIdle();
    }
}

TEST_F(Session, LogoutClearsEverythingAndStopsPolling) {
    signIn();
    dirty();
    NotificationRequest delivered;
    delivered.identifier = "message-1";
    platform.notifications.deliveredList.push_back(delivered);
    const auto generation = app->probe().generation;
    app->setSession(std::nullopt, std::nullopt);
    runUntilIdle();

    EXPECT_FALSE(app->probe().sessionToken);
    EXPECT_FALSE(app->probe().sessionUserID);
    EXPECT_EQ(app->probe().generation, generation + 1);
    expectReset();
    EXPECT_FALSE(app->activityTask);
    EXPECT_TRUE(platform.notifications.deliveredList.empty());
    EXPECT_FALSE(app->probe().backgroundHeld);
    EXPECT_EQ(platform.activity.held(), 0);
    EXPECT_EQ(app->probe().statusLine, "mev · Войдите в аккаунт");

    const auto polls = platform.requests(kActivityUrl).size();
    advance(10);
    EXPECT_EQ(platform.requests(kActivityUrl).size(), polls);
}

TEST_F(Session, LogoutWithoutASessionOnlyFlushes) {
    app->pendingRoom = "room-7";
    app->pendingRoomUserID = kUser;
    const auto before = snapshot();
    app->setSession(std::nullopt, std::nullopt);
    runUntilIdle();
    EXPECT_EQ(snapshot(), before);
    // With no user known the room stays for later.
    EXPECT_EQ(app->probe().pendingRoom, "room-7");
}

TEST_F(Session, NoAssertionWithBackgroundWorkOff) {
    app->probe().settings.backgroundEnabled = false;
    signIn();
    EXPECT_EQ(platform.activity.begun, 0);
    EXPECT_FALSE(app->probe().backgroundHeld);
}

}  // namespace
}  // namespace mev::fake
