// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DefaultsKeys.hpp"
#include "tests/fake/Harness.hpp"

namespace mev::fake {
namespace {

class Termination : public Harness {
protected:
    void SetUp() override {
        platform.fakeDefaults.values[kDestinationKey] = "mev@example.org";
        launch();
    }
};

TEST_F(Termination, RunsItsStepsInOrder) {
    // A session with a poll in flight, a held assertion and a sound playing.
    signIn();
    const auto poll = platform.openRequest(kActivityUrl);
    ASSERT_TRUE(poll);
    app->playSound("pebble", 0.5, /*preview=*/true);
    ASSERT_EQ(platform.fakeAudio.players.size(), 1u);
    ASSERT_TRUE(platform.fakeAudio.players[0]->playing);
    ASSERT_TRUE(app->probe().backgroundHeld);
    const auto generation = app->probe().generation;
    platform.log.clear();

    platform.app.terminate();

    EXPECT_TRUE(app->probe().shuttingDown);
    EXPECT_EQ(app->probe().generation, generation + 1);
    for (const auto& timer : platform.fakeQueue.timers()) EXPECT_TRUE(timer->cancelled);
    EXPECT_TRUE(app->probe().healthTimerSet) << "cancelled timers are kept";
    EXPECT_TRUE(platform.fakeAudio.players.back()->stopped);
    EXPECT_FALSE(app->probe().sessionToken);
    EXPECT_FALSE(app->probe().sessionUserID);
    EXPECT_FALSE(app->probe().backgroundHeld);
    EXPECT_EQ(platform.activity.held(), 0);

    EXPECT_TRUE(poll->cancelled);
    const std::vector<std::string> expected{
        "http.cancel " + poll->request.url,
        "http.invalidateAndCancel",
        "activity.end",
        "process.terminate",
        "notifications.setDelegate none",
    };
    long previous = -1;
    for (const auto& entry : expected) {
        const long at = platform.log.indexOf(entry);
        ASSERT_GE(at, 0) << "missing: " << entry;
        EXPECT_GT(at, previous) << "out of order: " << entry;
        previous = at;
    }
    EXPECT_EQ(platform.notifications.delegate, nullptr);
}

TEST_F(Termination, WithoutSessionOrAssertionChangesNothingThere) {
    platform.log.clear();
    platform.app.terminate();
    EXPECT_FALSE(platform.log.contains("activity.end"));
    EXPECT_FALSE(platform.log.contains("activity.begin"));
    EXPECT_FALSE(app->probe().backgroundHeld);
}

TEST_F(Termination, LateTimerFiresSendNothing) {
    platform.app.terminate();
    const auto before = platform.httpTasks.size();
    // Even with a session handed over now, nothing may be polled.
    app->setSession(kToken, kUser);
    ASSERT_TRUE(app->probe().sessionToken);
    advance(10);
    EXPECT_EQ(platform.httpTasks.size(), before);
    app->checkServer();
    app->pollActivity();
    EXPECT_EQ(platform.httpTasks.size(), before);
}

TEST_F(Termination, TheControllerReleasesItsPlatformObjectsInAFixedOrderAndCallsNothing) {
    // Window, view, status item, both timers and the HTTP session exist; a session polls.
    auto probe = platform.openRequest(kHealthUrl);
    ASSERT_TRUE(probe);
    probe->respond(200, R"({"ok": true})");
    runUntilIdle();
    web().finishLoading();
    signIn();
    ASSERT_TRUE(platform.openRequest(kActivityUrl));
    platform.log.clear();

    platform.app.setDelegate(nullptr);
    app.reset();

    // The HTTP session outlives the components that send through it; the web view goes
    // before the window that contains it.
    const std::vector<std::string> expected{
        "statusItem.destroyed", "queue.timer.destroyed 3", "queue.timer.destroyed 2",
        "http.destroyed",       "web.destroyed",           "window.destroyed",
    };
    EXPECT_EQ(platform.log.entries(), expected);
}

}  // namespace
}  // namespace mev::fake
