#include <gtest/gtest.h>

#include "tests/fake/Harness.hpp"

namespace mev::fake {
namespace {

class Activation : public Harness {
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
    app->probe().settings.backgroundEnabled = false;
    EXPECT_FALSE(window().userCloses());
    EXPECT_TRUE(platform.app.terminated);
    EXPECT_TRUE(app->probe().shuttingDown);
}

TEST_F(Activation, ReopeningShowsTheWindowAndClearsTheCount) {
    window().userCloses();
    app->unread = 4;
    EXPECT_TRUE(platform.app.reopen(false));
    EXPECT_TRUE(window().visible);
    EXPECT_EQ(app->probe().unread, 0);
}

TEST_F(Activation, BecomingActiveResetsTheCountOnlyWithTheWindowVisible) {
    window().userCloses();
    app->unread = 4;
    platform.app.becomeActive();
    EXPECT_EQ(app->probe().unread, 4);

    window().makeKeyAndOrderFront();
    window().miniaturized = true;  // visibility alone decides, not isForeground
    platform.app.becomeActive();
    EXPECT_EQ(app->probe().unread, 0);
    EXPECT_EQ(app->probe().statusLine, "mev · Войдите в аккаунт");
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
    app->probe().settings.backgroundEnabled = false;
    app->sessionToken = kToken;
    app->updateActivityAssertion();
    EXPECT_EQ(platform.activity.begun, 0);

    app->probe().settings.backgroundEnabled = true;
    app->updateActivityAssertion();
    app->updateActivityAssertion();
    EXPECT_EQ(platform.activity.begun, 1);
    EXPECT_TRUE(app->probe().backgroundHeld);
    EXPECT_EQ(platform.activity.lastReason, "Receive messages while mev runs in the background");
    EXPECT_EQ(platform.activity.lastOptions, 0xEFFFFFu);

    app->sessionToken.reset();
    app->updateActivityAssertion();
    app->updateActivityAssertion();
    EXPECT_EQ(platform.activity.ended, 1);
    EXPECT_FALSE(app->probe().backgroundHeld);
}

TEST_F(Activation, NoAssertionOnceShuttingDown) {
    app->sessionToken = kToken;
    app->shuttingDown = true;
    app->updateActivityAssertion();
    EXPECT_EQ(platform.activity.begun, 0);
}

}  // namespace
}  // namespace mev::fake
