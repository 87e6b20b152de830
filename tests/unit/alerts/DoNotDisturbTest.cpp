// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/DefaultsKeys.hpp"
#include "tests/unit/alerts/AlertsFixture.hpp"

namespace mev::fake::alerts {
namespace {

// Checks that a quiet period holds back notifications and sounds while unread messages are still
// counted, ends by itself and survives a restart. The tests set it from a menu or directly in the
// stored defaults, on a controller that is online with its window hidden. They then move the fake
// clock or relaunch, and compare the status line, the probe and the defaults.
class QuietTest : public AlertsTest {
protected:
    // Each test starts at 17:40 local time.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startOnline());
        hideWindow();
        // Launching may already have moved the fake clock, so the time run so far is taken off to
        // make the wall clock read exactly kAtStart.
        platform.fakeQueue.wallStart =
            kAtStart - static_cast<std::int64_t>(platform.fakeQueue.now());
        ASSERT_EQ(platform.fakeQueue.wallNow(), kAtStart);
    }
    static constexpr std::int64_t kAtStart = 1797604800;

    FakeMenu& statusMenu() { return static_cast<FakeMenu&>(*platform.statusItem->menu); }
    // The index follows the order of the status menu, so an item inserted above the quiet submenu
    // shifts it.
    const FakeMenu* quietMenu() { return statusMenu().submenuAt(8); }
    std::string notificationLine() { return app->probe().notificationLine; }

    // Receives one message out of sight, sounding; says what it raised.
    void receiveOne(std::int64_t id) {
        app->receive(feedEvent(id), /*playSound=*/true);
        app->updateStatus();
        runUntilIdle();
    }

    // Time passes in steps, as the feed's timers run.
    void pass(double seconds) {
        // Whole minutes only, so a span is rounded up: 90 seconds would advance the clock by 120.
        for (double done = 0; done < seconds; done += 60) advance(60);
    }
};

TEST_F(QuietTest, ForAnHourSilencesNotificationsAndSoundsCountsAndEndsByItself) {
    quietMenu()->click("На 1 час");
    EXPECT_EQ(notificationLine(), "Уведомления: Не беспокоить до 18:40");

    receiveOne(501);
    receiveOne(502);
    EXPECT_TRUE(platform.notifications.added.empty());
    EXPECT_TRUE(soundsMade().empty());
    EXPECT_EQ(app->probe().unread, 2) << "the count still counts";
    EXPECT_EQ(platform.statusItem->badgeCount, 2) << "and so does the badge";

    pass(59 * 60);
    EXPECT_EQ(notificationLine(), "Уведомления: Не беспокоить до 18:40");
    // The first 59 minutes lead from 17:40 to 18:39, still quiet; two more reach 18:41, past the
    // end.
    pass(2 * 60);
    EXPECT_EQ(notificationLine(), "Уведомления: Разрешены macOS") << "ended by itself";
    EXPECT_FALSE(app->probe().quietUntil);

    receiveOne(503);
    // Only the new message is raised; the two silenced earlier are not delivered late.
    EXPECT_EQ(addedIdentifiers(), std::vector<std::string>{"message-503"});
    EXPECT_EQ(soundsMade().size(), 1u);
}

TEST_F(QuietTest, UntilTomorrowIsKeptAcrossARestartAndOffEndsIt) {
    quietMenu()->click("До завтра");
    EXPECT_EQ(notificationLine(), "Уведомления: Не беспокоить до завтра, 08:00");
    // 08:00 local the next morning, 14 h 20 min on.
    const std::int64_t morning = platform.fakeQueue.wallNow() + 14 * 3600 + 20 * 60;
    EXPECT_EQ(app->probe().quietUntil, morning);
    EXPECT_EQ(platform.fakeDefaults.objectForKey(kDoNotDisturbKey), nlohmann::json(morning));

    // Another run of mev on the same defaults keeps quiet too.
    app.reset();
    // The defaults and the clock belong to the platform, which outlives the controller, so the new
    // one finds the stored end.
    launchToReady();
    EXPECT_EQ(app->probe().quietUntil, morning);
    EXPECT_EQ(notificationLine(), "Уведомления: Не беспокоить до завтра, 08:00");

    static_cast<FakeMenu&>(*platform.app.mainMenu).submenuAt(0)->submenuAt(9)->click("Выключить");
    EXPECT_FALSE(app->probe().quietUntil);
    EXPECT_EQ(notificationLine(), "Уведомления: Разрешены macOS");
    EXPECT_EQ(platform.fakeDefaults.objectForKey(kDoNotDisturbKey), nlohmann::json(nullptr));
}

TEST_F(QuietTest, AKeptEndThatHasPassedOrIsNoneMevSetIsOff) {
    // The list is built once, before the first restart: an end one second ago, one thirty days
    // ahead, a string, and a floating-point number.
    for (const nlohmann::json& stored :
         {nlohmann::json(platform.fakeQueue.wallNow() - 1),
          nlohmann::json(platform.fakeQueue.wallNow() + 30 * 24 * 3600), nlohmann::json("soon"),
          nlohmann::json(1.5e9)}) {
        platform.fakeDefaults.setObject(stored, kDoNotDisturbKey);
        app.reset();
        launchToReady();
        EXPECT_FALSE(app->probe().quietUntil) << stored;
    }
}

}  // namespace
}  // namespace mev::fake::alerts
