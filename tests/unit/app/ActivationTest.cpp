// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "tests/unit/app/AppHarness.hpp"

namespace mev::fake {
namespace {

// Takes a launched controller through closing, reopening, activation and a change of the
// background setting, and checks its window, its unread count and its activity assertion along the
// way. SetUp launches it, which leaves the window visible and the program in front. Messages are
// counted only while the window is out of sight, so the tests of the count hide it before they
// receive any. The platform fakes outlive the controller, which lets one test end it and launch a
// second on the same defaults.
class Activation : public AppHarness {
protected:
    void SetUp() override { launch(); }
};

TEST_F(Activation, ClosingWithBackgroundOnHidesAndKeepsRunning) {
    EXPECT_TRUE(app->isForeground());
    // The close is refused whether background is on or off; what tells the two cases apart is that
    // here the window is only hidden and the application is not terminated.
    EXPECT_FALSE(window().userCloses());
    EXPECT_FALSE(window().visible);
    EXPECT_FALSE(platform.app.terminated);
    EXPECT_FALSE(app->probe().shuttingDown);
    EXPECT_FALSE(app->isForeground());
    EXPECT_FALSE(app->applicationShouldTerminateAfterLastWindowClosed());
}

// A plain click on the status item, as a host sends it.
TEST_F(Activation, ClickingTheStatusItemShowsTheWindowOrHidesItWhenInFront) {
    auto click = [&] {
        platform.statusItem->primaryAction();
        runUntilIdle();
    };
    ASSERT_TRUE(platform.statusItem->primaryAction);
    ASSERT_TRUE(app->isForeground());
    click();
    EXPECT_FALSE(window().visible) << "in front: hidden";
    // Received while hidden, so three messages are counted and the next click has something to
    // clear: unread goes from 3 to 0 as the window is shown.
    signInAndReceive(3);
    click();
    EXPECT_TRUE(app->isForeground()) << "hidden: shown";
    EXPECT_EQ(app->probe().unread, 0);
    // Visible but behind another program: brought to the front, not hidden.
    platform.app.active = false;
    click();
    EXPECT_TRUE(window().visible);
    EXPECT_TRUE(platform.app.active);
}

// Without a tray, the first close that keeps mev running says how to get the window back,
// once per installation (the defaults outlive a run).
TEST_F(Activation, WithoutATrayTheFirstCloseTellsOnceHowToReopen) {
    auto hints = [&] {
        int count = 0;
        for (const auto& request : platform.notifications.added) {
            if (request.identifier == "mev-background-hint") ++count;
        }
        return count;
    };
    window().userCloses();
    EXPECT_EQ(hints(), 0) << "the tray shows the item: no hint";

    platform.statusItem->shown = false;
    app->showMainWindow();
    window().userCloses();
    runUntilIdle();
    ASSERT_EQ(hints(), 1);
    const auto& hint = platform.notifications.added.back();
    EXPECT_EQ(hint.title, "mev продолжает получать сообщения");
    EXPECT_EQ(hint.body, platform.fakeWording.reopenHint);
    EXPECT_FALSE(hint.threadIdentifier);

    app->showMainWindow();
    window().userCloses();
    // The same run has closed a second time without a tray; now a new controller starts on the
    // same platform. launch() makes a status item anew, so its shown flag has to be cleared again
    // before the third such close.
    app.reset();
    launch();
    platform.statusItem->shown = false;
    window().userCloses();
    runUntilIdle();
    EXPECT_EQ(hints(), 1) << "once per installation";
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
    // Set before signing in: with the setting on, a session alone is enough for the assertion to
    // be taken.
    changeSettings(withBackground(false));
    signIn();
    app->updateActivityAssertion();
    EXPECT_EQ(platform.activity.begun, 0);

    changeSettings(withBackground(true));
    app->updateActivityAssertion();
    // The repeated call finds the assertion held and begins no second one; the same goes for the
    // release below, which ends it once.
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
    // The session is taken over even now, so the zero below comes from the shutdown and not from a
    // missing token.
    ASSERT_TRUE(app->probe().sessionToken);
    app->updateActivityAssertion();
    EXPECT_EQ(platform.activity.begun, 0);
}

}  // namespace
}  // namespace mev::fake
