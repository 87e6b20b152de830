#include <gtest/gtest.h>

#include "tests/unit/app/AppHarness.hpp"

namespace mev::fake {
namespace {

class Activation : public AppHarness {
protected:
    void SetUp() override { launch(); }
};

TEST_F(Activation, ClosingWithBackgroundOnHidesAndKeepsRunning) {
    EXPECT_TRUE(app->isForeground());
    EXPECT_FALSE(window().userCloses());
    EXPECT_FALSE(window().visible);
    EXPECT_FALSE(platform.app.terminated);
    EXPECT_FALSE(app->probe().shuttingDown);
    EXPECT_FALSE(app->isForeground());
    EXPECT_FALSE(app->applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(Activation, ClosingWithBackgroundOffQuits) {
    changeSettings(withBackground(false));
    EXPECT_FALSE(window().userCloses());
    EXPECT_TRUE(platform.app.terminated);
    EXPECT_TRUE(app->probe().shuttingDown);
}

TEST_F(Activation, ReopeningShowsTheWindowAndClearsTheCount) {
    window().userCloses();
    signInAndReceive(4);
    ASSERT_EQ(app->probe().unread, 4);
    EXPECT_TRUE(platform.app.reopen(false));
    EXPECT_TRUE(window().visible);
    EXPECT_EQ(app->probe().unread, 0);
}

TEST_F(Activation, BecomingActiveResetsTheCountOnlyWithTheWindowVisible) {
    window().userCloses();
    signInAndReceive(4);
    platform.app.becomeActive();
    EXPECT_EQ(app->probe().unread, 4);

    window().makeKeyAndOrderFront();
    window().miniaturized = true;  // visibility alone decides, not isForeground
    platform.app.becomeActive();
    EXPECT_EQ(app->probe().unread, 0);
    EXPECT_EQ(app->probe().statusLine, "mev · На связи") << "the count is gone from the line";
}

TEST_F(Activation, ForegroundNeedsActiveVisibleAndNotMiniaturised) {
    EXPECT_TRUE(app->isForeground());
    platform.app.active = false;
    EXPECT_FALSE(app->isForeground());
    platform.app.active = true;
    window().miniaturized = true;
    EXPECT_FALSE(app->isForeground());
    window().miniaturized = false;
    window().visible = false;
    EXPECT_FALSE(app->isForeground());
}

TEST_F(Activation, AssertionFollowsSessionAndBackgroundSetting) {
    changeSettings(withBackground(false));
    signIn();
    app->updateActivityAssertion();
    EXPECT_EQ(platform.activity.begun, 0);

    changeSettings(withBackground(true));
    app->updateActivityAssertion();
    app->updateActivityAssertion();
    EXPECT_EQ(platform.activity.begun, 1);
    EXPECT_TRUE(app->probe().backgroundHeld);
    EXPECT_EQ(platform.activity.lastReason, "Receive messages while mev runs in the background");
    EXPECT_EQ(platform.activity.lastOptions, 0xEFFFFFu);

    app->setSession(std::nullopt, std::nullopt);
    app->updateActivityAssertion();
    app->updateActivityAssertion();
    EXPECT_EQ(platform.activity.ended, 1);
    EXPECT_FALSE(app->probe().backgroundHeld);
}

TEST_F(Activation, NoAssertionOnceShuttingDown) {
    // A session handed over after termination has begun takes no hold.
    app->applicationWillTerminate();
    app->setSession(kToken, kUser);
    ASSERT_TRUE(app->probe().sessionToken);
    app->updateActivityAssertion();
    EXPECT_EQ(platform.activity.begun, 0);
}

}  // namespace
}  // namespace mev::fake
