#include <gtest/gtest.h>

#include "tests/fake/Harness.hpp"

namespace mev::fake {
namespace {

class Termination : public Harness {
protected:
    void SetUp() override {
        platform.fakeDefaults.values["mev.ssh.destination"] = "mev@example.org";
        launch();
    }
};

TEST_F(Termination, RunsItsStepsInOrder) {
    // A session with a poll in flight, a held assertion and a sound playing.
    app->sessionToken = kToken;
    app->sessionUserID = kUser;
    app->updateActivityAssertion();
    app->activityTask = app->network().dataTask(HttpRequest{}, [](DataTaskResult) {});
    app->player = platform.audio().makePlayer("/resources/Sounds/pebble.wav");
    const auto generation = app->probe().generation;
    platform.log.clear();

    platform.app.terminate();

    EXPECT_TRUE(app->probe().shuttingDown);
    EXPECT_EQ(app->probe().generation, generation + 1);
    for (const auto& timer : platform.fakeQueue.timers()) EXPECT_TRUE(timer->cancelled);
    EXPECT_TRUE(app->healthTimer) << "cancelled timers stay in their fields";
    EXPECT_TRUE(platform.fakeAudio.players.back()->stopped);
    EXPECT_FALSE(app->probe().sessionToken);
    EXPECT_FALSE(app->probe().sessionUserID);
    EXPECT_FALSE(app->probe().backgroundHeld);
    EXPECT_EQ(platform.activity.held(), 0);

    const std::vector<std::string> expected{
        "http.cancel ",      "http.invalidateAndCancel",       "activity.end",
        "process.terminate", "notifications.setDelegate none",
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
    app->sessionToken = kToken;  // even with a session, nothing may be polled now
    app->sessionUserID = kUser;
    advance(10);
    EXPECT_EQ(platform.httpTasks.size(), before);
    app->checkServer();
    app->pollActivity();
    EXPECT_EQ(platform.httpTasks.size(), before);
}

}  // namespace
}  // namespace mev::fake
