// SPDX-License-Identifier: GPL-3.0-or-later
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/alerts/AlertsFixture.hpp"

namespace mev::fake::alerts {
namespace {

// Polls the activity feed on a fake platform and checks what each answer does to the cursor, the
// session, the sounds, the page notices and the system notifications. A test signs in or starts
// online, advances virtual time until a request is open, then answers it through the fixture or
// through the request itself. The outcome is read from the app's probe and from what the fake
// platform recorded. An answer needs an open request, so time is advanced before each later one,
// and work queued by a direct answer is run before the outcome is read.
constexpr const char* kLost = "Нет связи";
constexpr const char* kBack = "Снова на связи";
constexpr const char* kSignInAgain = "Войдите снова";

class ActivityFeedTest : public AlertsTest {};

TEST_F(ActivityFeedTest, SendsTheRequestOfTheFeedWithTheSessionsToken) {
    launchToReady();
    signIn();

    const auto requests = platform.requests(kActivityUrl);
    ASSERT_EQ(requests.size(), 1u) << "a new session polls at once";
    const auto& request = requests[0]->request;
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "http://127.0.0.1:18787/api/activity?after=0");
    EXPECT_EQ(requests[0]->header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(request.timeoutSeconds, 60);
    EXPECT_EQ(request.cachePolicy, CachePolicy::ProtocolDefault);
    EXPECT_TRUE(requests[0]->resumed);
    EXPECT_TRUE(app->probe().activityInFlight);
    EXPECT_EQ(platform.openRequest(kActivityUrl), requests[0]);
}

// Elsewhere three seconds bring the next poll, so each wait of nine leaves room for several. A
// count that stays put therefore shows a refusal to poll, not a wait that was too short.
TEST_F(ActivityFeedTest, PollsNothingWithoutSessionWhileInFlightOrAfterTermination) {
    launchToReady();
    advance(9);
    EXPECT_EQ(feedRequestCount(), 0u) << "no session";

    signIn();
    ASSERT_EQ(feedRequestCount(), 1u);
    advance(9);
    // Activation and a direct call are tried as well as the timer while the first request is still
    // open; none of them may add a second.
    platform.app.becomeActive();
    app->pollActivity();
    runUntilIdle();
    EXPECT_EQ(feedRequestCount(), 1u) << "one request in flight at most";

    answerFeed(200, pageBody(5));
    advance(3);
    EXPECT_EQ(feedRequestCount(), 2u) << "the timer polls again";

    platform.app.terminate();
    runUntilIdle();
    // The direct call does not depend on the timer, so this shows that polling itself refuses
    // after termination.
    app->pollActivity();
    advance(9);
    EXPECT_EQ(feedRequestCount(), 2u) << "termination ends polling";
}

// The first page of a session only says where to start: the cursor goes from 0 to 42 with no sound
// or notice, and the next request asks from 42.
TEST_F(ActivityFeedTest, PositioningAnswerSetsTheCursorSilently) {
    launchToReady();
    signIn();
    EXPECT_FALSE(app->probe().established);

    answerFeed(200, pageBody(42));

    EXPECT_EQ(app->probe().cursor, 42);
    EXPECT_TRUE(app->probe().established);
    EXPECT_TRUE(app->probe().feedOnline);
    EXPECT_FALSE(app->probe().hadFeedFailure);
    EXPECT_FALSE(app->probe().activityInFlight);
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(app->probe().statusLine, "mev · На связи");

    advance(3);
    EXPECT_EQ(platform.requests(kActivityUrl).back()->request.url,
              "http://127.0.0.1:18787/api/activity?after=42");
}

TEST_F(ActivityFeedTest, FailuresBeforeTheFirstSuccessAreSilent) {
    launchToReady();
    signIn();
    failFeed();
    EXPECT_FALSE(app->probe().feedOnline);
    // The failure flag stays down until the feed has been online once. It is what makes a later
    // success count as a recovery.
    EXPECT_FALSE(app->probe().hadFeedFailure);
    advance(3);
    answerFeed(500, "{}");
    // Silent means no sound and no notice; the status line still tells that the connection is
    // being restored.
    EXPECT_EQ(app->probe().statusLine, "mev · Восстанавливаем связь…");

    advance(3);
    answerFeed(200, pageBody(7));
    EXPECT_TRUE(app->probe().feedOnline);
    EXPECT_TRUE(platform.fakeAudio.players.empty()) << "no loss was announced, so no recovery";
    EXPECT_TRUE(notices().empty());
}

// Every answer that is neither a page nor 401 counts as a failure: offline, cursor kept,
// session kept.
struct FailureCase {
    const char* label;
    int status;  // 0: a transport error
    // Without a value the answer has a status but no body at all, which is a different case from
    // an empty or unreadable body. Not used when the status is 0.
    std::optional<std::string> body;
};

// GoogleTest prints a parameter through this operator, so a failing case is named by its label
// instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.label;
}

// The fixture is already a GoogleTest test class, so only the parameter interface is added to it.
class FeedFailureKinds : public ActivityFeedTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FeedFailureKinds, MarkTheFeedOfflineAndKeepCursorAndSession) {
    const FailureCase& c = GetParam();
    startOnline(10);
    advance(3);
    auto request = platform.openRequest(kActivityUrl);
    ASSERT_TRUE(request);
    if (c.status == 0) {
        request->fail();
    } else if (c.body) {
        request->respond(c.status, *c.body);
    } else {
        request->respondWithoutBody(c.status);
    }
    runUntilIdle();

    EXPECT_FALSE(app->probe().feedOnline) << c.label;
    // Several cases carry a page with cursor 20. Staying at 10 shows that nothing of such a page
    // was applied, and the next poll asks from 10 again, so its events can still arrive later.
    EXPECT_EQ(app->probe().cursor, 10) << c.label;
    EXPECT_EQ(app->probe().sessionToken, kToken) << c.label;
    EXPECT_TRUE(platform.notifications.added.empty()) << c.label;
    advance(3);
    EXPECT_EQ(platform.requests(kActivityUrl).back()->request.url,
              "http://127.0.0.1:18787/api/activity?after=10")
        << c.label;
}

// With the cursor at 10, a page is refused if its own cursor is 9, if it holds event 9, or if its
// ids run 12, 11. In the last case event 11 is good but 12 lacks fields, and the whole page is
// refused rather than its first half. The 403 and 500 cases carry a valid page, to show that the
// status decides before the body.
INSTANTIATE_TEST_SUITE_P(
    Answers, FeedFailureKinds,
    ::testing::Values(FailureCase{"transport error", 0, std::nullopt},
                      FailureCase{"403", 403, pageBody(20, {feedEvent(11)})},
                      FailureCase{"500", 500, pageBody(20, {feedEvent(11)})},
                      FailureCase{"204 without body", 204, std::nullopt},
                      FailureCase{"200 without body", 200, std::nullopt},
                      FailureCase{"200 not JSON", 200, "<html>"},
                      FailureCase{"200 cursor behind", 200, pageBody(9)},
                      FailureCase{"200 event below after", 200, pageBody(20, {feedEvent(9)})},
                      FailureCase{"200 ids not increasing", 200,
                                  pageBody(20, {feedEvent(12), feedEvent(11)})},
                      FailureCase{"200 good event then bad one", 200,
                                  pageBody(20, {feedEvent(11), {{"id", 12}, {"room_id", "r"}}})}));

TEST_F(ActivityFeedTest, TransportErrorSpoilsEvenACompleteAnswer) {
    startOnline(10);
    // Other tests show that events received with the window hidden become notifications, so an
    // empty list here means that event 11 was not taken.
    hideWindow();
    advance(3);
    auto request = platform.openRequest(kActivityUrl);
    ASSERT_TRUE(request);
    // A transfer that broke off after the headers and a whole body had arrived.
    request->dataCompletion(DataTaskResult{pageBody(20, {feedEvent(11)}), HttpResponse{200, -1},
                                           PlatformError{"test", -1005, "connection lost"}});
    runUntilIdle();

    EXPECT_FALSE(app->probe().feedOnline);
    EXPECT_EQ(app->probe().cursor, 10);
    EXPECT_TRUE(platform.notifications.added.empty());
}

TEST_F(ActivityFeedTest, LossAndRecoveryAreAnnouncedOncePerOutage) {
    startOnline();
    for (int outage = 1; outage <= 2; ++outage) {
        SCOPED_TRACE(outage);
        // Three failures in a row form one outage: only the first may sound and show a notice.
        for (int i = 0; i < 3; ++i) {
            advance(3);
            failFeed();
        }
        EXPECT_TRUE(app->probe().hadFeedFailure);
        EXPECT_FALSE(app->probe().feedOnline);
        advance(3);
        answerFeed(200, pageBody(10));
        EXPECT_TRUE(app->probe().feedOnline);
        // Recovery lowers the flag again; otherwise the second outage would pass unannounced.
        EXPECT_FALSE(app->probe().hadFeedFailure);
    }

    // Six failed polls and two good ones give four sounds: one for the loss and one for the
    // recovery of each outage.
    EXPECT_EQ(soundsMade(), (std::vector<std::string>{soundPath("ember"), soundPath("harbor"),
                                                      soundPath("ember"), soundPath("harbor")}));
    EXPECT_EQ(noticeTitles(), (std::vector<std::string>{kLost, kBack, kLost, kBack}));
    const auto first = notices()[0].detail;
    EXPECT_EQ(first, (nlohmann::json{{"event", "error"},
                                     {"title", "Нет связи"},
                                     {"body", "mev подключится снова автоматически."}}));
    EXPECT_EQ(notices()[1].detail,
              (nlohmann::json{{"event", "reconnected"},
                              {"title", "Снова на связи"},
                              {"body", "Получение сообщений восстановлено."}}));
}

TEST_F(ActivityFeedTest, OutOfSightLossAndRecoverySoundButShowNoNotice) {
    startOnline();
    hideWindow();
    advance(3);
    failFeed();
    advance(3);
    answerFeed(200, pageBody(10));

    EXPECT_EQ(soundsMade(), (std::vector<std::string>{soundPath("ember"), soundPath("harbor")}));
    EXPECT_TRUE(notices().empty());
}

TEST_F(ActivityFeedTest, RecoveryWithEventsSoundsOnlyTheReconnection) {
    startOnline(10);
    hideWindow();
    advance(3);
    failFeed();
    advance(3);
    answerFeed(200, pageBody(13, {feedEvent(10), feedEvent(11)}));

    // The page's own sound falls within the spacing of the reconnection sound.
    EXPECT_EQ(soundsMade(), (std::vector<std::string>{soundPath("ember"), soundPath("harbor")}));
    EXPECT_EQ(addedIdentifiers(), (std::vector<std::string>{"message-10", "message-11"}));
    // The cursor comes from the page, not from its last event: 13, although the last id is 11.
    // Event 10 is accepted at cursor 10, so the lower bound is inclusive.
    EXPECT_EQ(app->probe().cursor, 13);
}

// A lost connection shows no notice while the window is hidden, but an ended session does, since
// polling does not resume without a new sign-in.
TEST_F(ActivityFeedTest, ExpiredSessionIsClearedAndToldEvenOutOfSight) {
    startOnline();
    hideWindow();
    advance(3);
    answerFeed(401, pageBody(20, {feedEvent(11)}));

    EXPECT_FALSE(app->probe().sessionToken);
    EXPECT_FALSE(app->probe().sessionUserID);
    // Back to 0, neither kept at 10 nor moved to the 20 in the body: the position belongs to the
    // session that ended.
    EXPECT_EQ(app->probe().cursor, 0);
    EXPECT_FALSE(app->probe().established);
    EXPECT_FALSE(app->probe().feedOnline);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].detail,
              (nlohmann::json{{"event", "error"},
                              {"title", kSignInAgain},
                              {"body", "Сессия завершена. Переписка сохранена на сервере."}}));
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    EXPECT_TRUE(platform.notifications.added.empty()) << "the 401 body is not read";

    const auto sent = feedRequestCount();
    advance(9);
    EXPECT_EQ(feedRequestCount(), sent) << "idle until a new session";
}

// The answer holds both a 401 and an error. If the error were looked at first, this would pass for
// an ordinary failure and the dead session would be kept and polled again.
TEST_F(ActivityFeedTest, ExpiryIsSeenBeforeAnError) {
    startOnline();
    advance(3);
    auto request = platform.openRequest(kActivityUrl);
    ASSERT_TRUE(request);
    request->dataCompletion(DataTaskResult{std::nullopt, HttpResponse{401, -1},
                                           PlatformError{"test", -1013, "authentication needed"}});
    runUntilIdle();
    EXPECT_FALSE(app->probe().sessionToken);
    EXPECT_EQ(noticeTitles(), (std::vector<std::string>{kSignInAgain}));
}

// Ordinary failures before the first success are silent; a 401 is not, even with an empty body.
TEST_F(ActivityFeedTest, ExpiredBeforeEverBeingOnlineIsToldToo) {
    launchToReady();
    signIn();
    answerFeed(401, "");
    EXPECT_FALSE(app->probe().sessionToken);
    EXPECT_EQ(noticeTitles(), (std::vector<std::string>{kSignInAgain}));
}

TEST_F(ActivityFeedTest, OtherUsersEventsAreReceivedAndOnlyTheLastSounds) {
    startOnline(10);
    hideWindow();
    advance(3);
    // The file comes first and the signed-in user's own message between: only the last
    // selected event, a message, may sound.
    answerFeed(200, pageBody(13, {fileEvent(10), feedEvent(11, kUser), feedEvent(12)}));

    // Event 11 is the user's own and is left out, so two notifications and an unread count of 2
    // come from three events. The file event gets the same identifier prefix as a message.
    EXPECT_EQ(addedIdentifiers(), (std::vector<std::string>{"message-10", "message-12"}));
    EXPECT_EQ(soundsMade(), (std::vector<std::string>{soundPath("pebble")}));
    EXPECT_EQ(app->probe().unread, 2);
    // receive() leaves the status to its caller, which refreshes it once after the page.
    EXPECT_EQ(app->probe().statusLine, "mev · На связи · новых: 2");
}

TEST_F(ActivityFeedTest, PageOfOwnEventsMovesTheCursorWithoutReceipt) {
    startOnline(10);
    hideWindow();
    advance(3);
    answerFeed(200, pageBody(12, {feedEvent(10, kUser), feedEvent(11, kUser)}));

    // Own events are skipped but still passed over; with the cursor left at 10 the next poll would
    // fetch them again.
    EXPECT_EQ(app->probe().cursor, 12);
    EXPECT_TRUE(platform.notifications.added.empty());
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    EXPECT_EQ(app->probe().unread, 0);
}

TEST_F(ActivityFeedTest, MoreWaitingIsFetchedAHundredMillisecondsLater) {
    startOnline(10);
    advance(3);
    answerFeed(200, pageBody(12, {feedEvent(10), feedEvent(11)}, /*hasMore=*/true));
    EXPECT_TRUE(platform.log.contains("queue.after 0.1"));
    const auto sent = feedRequestCount();

    // 0.09 s falls just short of the 0.1 s delay and 0.09 + 0.02 = 0.11 s just past it. Both lie
    // far below the three seconds of the ordinary poll, so the new request can only come from the
    // short delay.
    advance(0.09);
    EXPECT_EQ(feedRequestCount(), sent);
    advance(0.02);
    ASSERT_EQ(feedRequestCount(), sent + 1);
    EXPECT_EQ(platform.requests(kActivityUrl).back()->request.url,
              "http://127.0.0.1:18787/api/activity?after=12");
}

TEST_F(ActivityFeedTest, AnswerOfAnEarlierSessionChangesNothing) {
    startOnline(10);
    hideWindow();
    advance(3);
    // Kept before the second sign-in, because afterwards the open request is the new session's.
    auto stale = platform.openRequest(kActivityUrl);
    ASSERT_TRUE(stale);

    signIn("tok_fedcba9876543210", "vera");
    ASSERT_TRUE(stale->cancelled);
    auto current = platform.openRequest(kActivityUrl);
    ASSERT_TRUE(current);
    ASSERT_NE(current, stale);
    EXPECT_EQ(current->request.url, "http://127.0.0.1:18787/api/activity?after=0");

    // The cancelled request's answer may still be on its way: success, expiry or failure,
    // none of it belongs to the new session.
    stale->dataCompletion(DataTaskResult{pageBody(20, {feedEvent(10), feedEvent(11)}),
                                         HttpResponse{200, -1}, std::nullopt});
    stale->dataCompletion(DataTaskResult{"", HttpResponse{401, -1}, std::nullopt});
    stale->dataCompletion(DataTaskResult{std::nullopt, std::nullopt, PlatformError{}});
    runUntilIdle();

    // Each late answer would leave its own trace: the page would move the cursor to 20, the 401
    // would clear the new token, and the error would count as a failure.
    EXPECT_EQ(app->probe().sessionToken, "tok_fedcba9876543210");
    EXPECT_EQ(app->probe().cursor, 0);
    EXPECT_FALSE(app->probe().established);
    EXPECT_FALSE(app->probe().hadFeedFailure);
    EXPECT_TRUE(platform.notifications.added.empty());
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    // The new request is left alone: still open, still the one in flight.
    EXPECT_FALSE(current->cancelled);
    EXPECT_TRUE(app->probe().activityInFlight);
    EXPECT_EQ(platform.openRequest(kActivityUrl), current);

    // A late answer that cleared the in-flight mark would let the timer send a second request
    // here.
    advance(3);
    EXPECT_EQ(platform.openRequest(kActivityUrl), current) << "no second request in flight";
    answerFeed(200, pageBody(30));
    EXPECT_EQ(app->probe().cursor, 30);
}

TEST_F(ActivityFeedTest, AnswerAfterTerminationIsDropped) {
    startOnline(10);
    hideWindow();
    advance(3);
    auto request = platform.openRequest(kActivityUrl);
    ASSERT_TRUE(request);

    platform.app.terminate();
    runUntilIdle();
    EXPECT_TRUE(request->cancelled);
    // The completion is called although the request was cancelled, as an answer already on its way
    // would do. The cursor must stay at 10, not move to 20.
    request->dataCompletion(
        DataTaskResult{pageBody(20, {feedEvent(10)}), HttpResponse{200, -1}, std::nullopt});
    runUntilIdle();

    EXPECT_EQ(app->probe().cursor, 10);
    EXPECT_TRUE(platform.notifications.added.empty());
    EXPECT_TRUE(platform.fakeAudio.players.empty());
}

TEST_F(ActivityFeedTest, AnswerAfterTheControllerIsGoneDoesNothing) {
    startOnline(10);
    hideWindow();
    advance(3);
    auto request = platform.openRequest(kActivityUrl);
    ASSERT_TRUE(request);

    // The application and the notifications are detached first, so that neither still points to
    // the controller when it is released. The request outlives it, held by the test.
    platform.app.setDelegate(nullptr);
    platform.notifications.delegate = nullptr;
    app.reset();
    // The page promises more events, so a handler that still ran would add a notification and
    // schedule the 0.1 s follow-up; both are checked below.
    request->respond(200, pageBody(20, {feedEvent(10)}, /*hasMore=*/true));
    runUntilIdle();

    EXPECT_TRUE(platform.notifications.added.empty());
    EXPECT_FALSE(platform.log.contains("queue.after 0.1"));
}

}  // namespace
}  // namespace mev::fake::alerts
