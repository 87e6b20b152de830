// SPDX-License-Identifier: GPL-3.0-or-later
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/bridge/BridgeHarness.hpp"

namespace mev::fake {
namespace {

// Checks which tokens and identifiers are valid, and what a change of session does to the feed,
// the notifications and the background activity. Tokens may have 16 to 200 characters and
// identifiers 1 to 128, both from Latin letters, digits, dash and underscore. The later tests hand
// sessions to the app and read the outcome from probe() and the recorded platform calls. There
// dirty() first gives the feed a state worth losing and keeps its open poll, and expectReset()
// then confirms that both are gone, so it can only follow dirty().
TEST(SessionValidity, Tokens) {
    struct Case {
        std::string token;
        bool valid;
    };
    // The rows with a wrong character are long enough to be valid, so the character alone decides.
    // `ключ_` four times is 20 letters and underscores or 36 bytes, within the limits by either
    // count. The row with the zero byte passes its length of 20 explicitly; without it the string
    // would end after 17 characters and be a valid token.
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
    // A single dash is enough, as no letter is required. `анна` is short enough by any count and
    // fails for its alphabet only.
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

// From here on the plain name Session means this fixture. The validity tests above call
// Session::validToken() and Session::validID() on the other type of that name, so they have to
// stay ahead of this class.
class Session : public BridgeHarness {
protected:
    // A session in its middle, reached as the feed gets there: positioned at 10, five
    // messages of another user received while the window was away, then either up or (with
    // `outage`) after a failed poll, and the next poll in flight. The feed is never up and in
    // an outage at once.
    void dirty(bool outage = true) {
        window().orderOut();
        // The first answer only sets the position and brings no events; the messages come with the
        // second one.
        answerPoll(pageBody(10));
        advance(3);
        std::vector<nlohmann::json> events;
        // The ids run from 10 to 14. The first may equal the cursor the poll was sent with, and
        // the last stays below the new cursor of 42.
        for (int id = 10; id < 15; ++id) {
            events.push_back({{"id", id},
                              {"room_id", "room-1"},
                              {"user_id", "boris"},
                              {"name", "Борис"},
                              {"text", "привет"}});
        }
        answerPoll(pageBody(42, events));
        if (outage) {
            advance(3);
            auto failing = platform.openRequest(kActivityUrl);
            ASSERT_TRUE(failing);
            failing->fail();
            runUntilIdle();
        }
        advance(3);
        // Left unanswered and kept, so that a test can tell by this very task whether the poll was
        // cancelled or survived.
        inFlight = platform.openRequest(kActivityUrl);
        ASSERT_TRUE(inFlight);
        ASSERT_EQ(inFlight->request.url, std::string(kActivityUrl) + "?after=42");
        // Cursor 42 and five unread messages are far from the zeros that expectReset() looks for.
        // If any of this does not hold, a later reset would prove nothing.
        ASSERT_EQ(app->probe().cursor, 42);
        ASSERT_TRUE(app->probe().established);
        ASSERT_EQ(app->probe().feedOnline, !outage);
        ASSERT_EQ(app->probe().hadFeedFailure, outage);
        ASSERT_EQ(app->probe().unread, 5);
        ASSERT_TRUE(app->probe().activityInFlight);
    }

    void expectReset() {
        EXPECT_EQ(app->probe().cursor, 0);
        EXPECT_FALSE(app->probe().established);
        EXPECT_FALSE(app->probe().feedOnline);
        EXPECT_FALSE(app->probe().hadFeedFailure);
        EXPECT_EQ(app->probe().unread, 0);
        // Empty unless dirty() ran before; the check keeps the next line from using a null
        // pointer.
        ASSERT_TRUE(inFlight);
        EXPECT_TRUE(inFlight->cancelled);
        // The cancelled request is let go of: a poll counts as in flight only when a new one
        // is out.
        EXPECT_EQ(app->probe().activityInFlight, platform.openRequest(kActivityUrl) != nullptr);
    }

    // Shared ownership lets the task be asked about its cancellation after the app has let go of
    // it.
    std::shared_ptr<FakeHttpTask> inFlight;
};

// Without a session the feed has never been polled, so the first hand-over starts from a
// clean feed; the resets are seen with the later sessions below.
TEST_F(Session, FirstHandOverInstallsTheSessionAndPollsAtOnce) {
    ASSERT_FALSE(app->probe().sessionToken);
    ASSERT_TRUE(platform.requests(kActivityUrl).empty());
    const auto generation = app->probe().generation;
    // Emptied so that the positions compared below come from this hand-over and not from the
    // launch.
    platform.log.clear();
    app->setSession(std::string(kToken), std::string(kUser));

    EXPECT_EQ(app->probe().sessionToken, kToken);
    EXPECT_EQ(app->probe().sessionUserID, kUser);
    EXPECT_EQ(app->probe().generation, generation + 1);
    EXPECT_EQ(app->probe().cursor, 0);
    EXPECT_EQ(app->probe().unread, 0);
    // The loop has not been run since setSession(), so the first poll must go out within that call
    // and not with a later timer.
    EXPECT_TRUE(app->probe().activityInFlight);
    EXPECT_EQ(platform.requests(kActivityUrl).size(), 1u);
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
    // The positions rise strictly, so a first one that is not negative means that none of the five
    // is.
    EXPECT_GE(delivered, 0);
}

// A room waits only while the page is not ready (with a session and a ready page it opens at
// once), so the repeated hand-over of a loading page finds it still waiting; the finished load
// then opens it once.
TEST_F(Session, TheSameSessionAgainOnlyFlushesThePendingRoom) {
    signIn();
    // Takes readiness away again, without which the clicked room would open at once and never be
    // pending.
    leavePage();
    clickRoom("room-7", kUser);
    ASSERT_EQ(app->probe().pendingRoom, "room-7");
    dirty();
    const auto before = snapshot();
    const auto activity = platform.activity.begun;
    const auto requestsBefore = platform.log.startingWith("http.dataTask").size();

    app->setSession(std::string(kToken), std::string(kUser));
    runUntilIdle();

    EXPECT_EQ(app->probe().generation, before.generation);
    EXPECT_EQ(app->probe().cursor, 42);
    EXPECT_TRUE(app->probe().established);
    EXPECT_FALSE(app->probe().feedOnline);
    EXPECT_TRUE(app->probe().hadFeedFailure);
    EXPECT_EQ(app->probe().unread, 5);
    EXPECT_TRUE(app->probe().activityInFlight);
    // It must be the same task, not just some open poll: a cancelled and restarted poll would look
    // alike in probe().
    EXPECT_EQ(platform.openRequest(kActivityUrl), inFlight);
    EXPECT_FALSE(inFlight->cancelled);
    // The single removal belongs to signIn(); a second one would wipe notifications the user has
    // not seen yet.
    EXPECT_EQ(platform.notifications.removeAllDeliveredCount, 1);
    EXPECT_EQ(platform.notifications.removeAllPendingCount, 1);
    EXPECT_EQ(platform.activity.begun, activity);
    EXPECT_EQ(platform.log.startingWith("http.dataTask").size(), requestsBefore);
    EXPECT_EQ(app->probe().pendingRoom, "room-7");
    EXPECT_TRUE(web().events("mev-open-room").empty());

    makeReady();
    const auto rooms = web().events("mev-open-room");
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].detail, (nlohmann::json{{"roomId", "room-7"}}));
    EXPECT_FALSE(app->probe().pendingRoom);
}

TEST_F(Session, TheSameHandOverTwiceChangesNothingTheSecondTime) {
    signIn();
    const auto polls = platform.requests(kActivityUrl).size();
    const auto before = snapshot();
    // This time the hand-over arrives as a message of the web client, so the repeat is also
    // covered on the way through mevNative.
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
        // Both states are needed, as the feed is never in both at once: only an online feed can
        // show that `feedOnline` is cleared, and only one in an outage can show it for
        // `hadFeedFailure`.
        for (const bool outage : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (outage ? " in an outage" : " while online"));
            // From the second round on, the app still holds the session of the round before. Going
            // back to the base session is then a change itself, which gives dirty() a feed that
            // starts from 0.
            app->setSession(std::string(kToken), std::string(kUser));
            runUntilIdle();
            dirty(outage);
            const auto generation = app->probe().generation;
            // Taken as a difference, since every round adds removals of its own.
            const auto removed = platform.notifications.removeAllDeliveredCount;
            app->setSession(std::string(c.token), std::string(c.user));
            EXPECT_EQ(app->probe().generation, generation + 1);
            EXPECT_EQ(app->probe().sessionToken, c.token);
            EXPECT_EQ(app->probe().sessionUserID, c.user);
            // Comes before the loop is run: the reset and the cancellation must be complete when
            // setSession() returns.
            expectReset();
            EXPECT_EQ(platform.notifications.removeAllDeliveredCount, removed + 1);
            ASSERT_TRUE(app->probe().activityInFlight);
            auto poll = platform.openRequest(kActivityUrl);
            ASSERT_TRUE(poll);
            EXPECT_EQ(poll->request.url, std::string(kActivityUrl) + "?after=0");
            EXPECT_EQ(poll->header("Authorization"), std::string("Bearer ") + c.token);
            runUntilIdle();
        }
    }
}

TEST_F(Session, LogoutClearsEverythingAndStopsPolling) {
    signIn();
    dirty();
    // Puts a known notification on the screen, so that finding none after the logout means
    // something.
    NotificationRequest delivered;
    delivered.identifier = "message-1";
    platform.notifications.rooms.post(delivered);
    const auto generation = app->probe().generation;
    app->setSession(std::nullopt, std::nullopt);
    runUntilIdle();

    EXPECT_FALSE(app->probe().sessionToken);
    EXPECT_FALSE(app->probe().sessionUserID);
    EXPECT_EQ(app->probe().generation, generation + 1);
    expectReset();
    EXPECT_FALSE(app->probe().activityInFlight);
    EXPECT_TRUE(platform.notifications.onScreen().empty());
    EXPECT_FALSE(app->probe().backgroundHeld);
    EXPECT_EQ(platform.activity.held(), 0);
    EXPECT_EQ(app->probe().statusLine, "mev · Войдите в аккаунт");

    const auto polls = platform.requests(kActivityUrl).size();
    // dirty() finds the next poll after advancing by 3, so 10 leaves room for several if polling
    // were still going on.
    advance(10);
    EXPECT_EQ(platform.requests(kActivityUrl).size(), polls);
}

TEST_F(Session, LogoutWithoutASessionOnlyFlushes) {
    clickRoom("room-7", kUser);
    ASSERT_EQ(app->probe().pendingRoom, "room-7");
    // The snapshot includes the generation, so its being equal afterwards also means that a logout
    // with nobody logged in does not start a new one.
    const auto before = snapshot();
    app->setSession(std::nullopt, std::nullopt);
    runUntilIdle();
    EXPECT_EQ(snapshot(), before);
    // With no user known the room stays for later.
    EXPECT_EQ(app->probe().pendingRoom, "room-7");
}

TEST_F(Session, NoAssertionWithBackgroundWorkOff) {
    // Must come before signIn(): with background work on, the hand-over itself begins the
    // activity, and the count would no longer be 0.
    native({{"action", "setSettings"}, {"settings", settingsWith("backgroundEnabled", false)}});
    ASSERT_FALSE(app->probe().settings.backgroundEnabled);
    signIn();
    EXPECT_EQ(platform.activity.begun, 0);
    EXPECT_FALSE(app->probe().backgroundHeld);
}

}  // namespace
}  // namespace mev::fake
