// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DefaultsKeys.hpp"
#include "link/ConnectionPage.hpp"
#include "tests/fake/Harness.hpp"

namespace mev::fake {
namespace {

// Checks what the controller has done once it is constructed and once it is launched, reading the
// state of the fakes and the order of calls in platform.log. SetUp only stores a destination: a
// test first arranges the defaults or a damaged store where it needs to, then calls construct() or
// launch() itself. Time stands still until advance() moves it, so timers and repeated probes can
// be checked to the millisecond.
class Launch : public Harness {
protected:
    void SetUp() override { platform.fakeDefaults.values[kDestinationKey] = "mev@example.org"; }
};

TEST_F(Launch, ConstructionLoadsSettingsAndCreatesNothing) {
    MevSettings stored;
    stored.volume = 0.3;
    // Has to be saved before construct(), since the probe right after it already expects the
    // stored volume of 0.3.
    stored.save(platform.fakeDefaults);
    construct();
    EXPECT_EQ(app->probe().settings, stored);
    EXPECT_EQ(app->probe().permission, "unknown");
    EXPECT_EQ(app->probe().base, "http://127.0.0.1:18787");
    // Construction makes no logged platform call at all; window, web view, status item and timers
    // are left to launch().
    EXPECT_FALSE(app->probe().windowCreated);
    EXPECT_FALSE(app->probe().webCreated);
    EXPECT_FALSE(app->probe().statusBuilt);
    EXPECT_FALSE(app->probe().healthTimerSet);
    EXPECT_TRUE(platform.fakeQueue.timers().empty());
    EXPECT_TRUE(platform.log.entries().empty());
}

TEST_F(Launch, FirstLaunchWithEmptyDefaultsUsesDefaultSettings) {
    platform.fakeDefaults.values.clear();
    construct();
    EXPECT_EQ(app->probe().settings, MevSettings{});
}

TEST_F(Launch, ADamagedStoreIsToldWithWhereItsCopyIs) {
    const std::string copy = "/home/u/.config/mev/defaults.json.damaged-20261219-043600";
    platform.fakeDefaults.damagedCopyPath = copy;
    launch();
    ASSERT_EQ(platform.fakePanels.alerts.size(), 1u);
    EXPECT_EQ(platform.fakePanels.alerts[0].message, "Настройки восстановлены");
    EXPECT_NE(platform.fakePanels.alerts[0].informative.find(copy), std::string::npos);
    // The connection goes on as at every start.
    EXPECT_TRUE(app->probe().tunnelRunning);
    // Ten seconds cover five periods of the 2-second timer and three of the 3-second one, and none
    // may raise the alert again.
    advance(10);
    EXPECT_EQ(platform.fakePanels.alerts.size(), 1u);
}

TEST_F(Launch, AWholeStoreIsNotMentioned) {
    launch();
    advance(10);
    EXPECT_TRUE(platform.fakePanels.alerts.empty());
}

TEST_F(Launch, IssuesItsPlatformCallsInOrder) {
    launch();
    const std::vector<std::string> expected{
        // First of all, so that the handshake runs while the rest is built.
        "processes.launch /usr/bin/ssh",
        "application.setActivationPolicyRegular",
        "notifications.setDelegate",
        "application.setMainMenu",
        "makeStatusItem",
        "statusItem.setButtonTitle m",
        "statusItem.setMenu",
        "makeWebView",
        "web.setUIDelegate",
        "web.setNavigationDelegate",
        "makeWindow 1180x790",
        "window.setTitle mev",
        "window.setDelegate",
        "window.setMinSize 760x560",
        "window.setBackgroundColor",
        "window.setContentView",
        "window.setFrameAutosaveName KalvoMainWindow",
        "window.center",
        "application.unhide",
        "window.deminiaturize",
        "window.makeKeyAndOrderFront",
        "application.activateIgnoringOtherApps",
        "web.loadHTMLString",
        "queue.timer 2 leeway 0.25",
        "queue.timer 3 leeway 0.25",
        "notifications.getAuthorizationStatus",
        "http.dataTask http://127.0.0.1:18787/api/health",
    };
    // Each entry must stand at a greater index than the one before; other calls may lie between
    // them. Starting at -1 lets the first entry stand at index 0. Indices 0, 2, 5 pass, while 0,
    // 5, 2 fails at the third because 2 is not above 5.
    long previous = -1;
    for (const auto& entry : expected) {
        const long at = platform.log.indexOf(entry);
        ASSERT_GE(at, 0) << "missing: " << entry;
        EXPECT_GT(at, previous) << "out of order: " << entry;
        previous = at;
    }
}

TEST_F(Launch, ConfiguresTheWebViewAndWindow) {
    launch();
    const auto& configuration = web().configuration;
    ASSERT_EQ(configuration.scriptMessageHandlers.size(), 3u);
    EXPECT_EQ(configuration.scriptMessageHandlers[0].first, "kalvoDownload");
    EXPECT_EQ(configuration.scriptMessageHandlers[1].first, "kalvoControl");
    EXPECT_EQ(configuration.scriptMessageHandlers[2].first, "mevNative");
    for (const auto& [name, handler] : configuration.scriptMessageHandlers) {
        EXPECT_EQ(handler, app.get()) << name;
    }
    ASSERT_EQ(configuration.userScripts.size(), 1u);
    EXPECT_EQ(configuration.userScripts[0].source, "window.KALVO_CLIENT = 'mac';");
    EXPECT_TRUE(configuration.userScripts[0].atDocumentStart);
    EXPECT_TRUE(configuration.userScripts[0].mainFrameOnly);
    EXPECT_EQ(web().navigation, app.get());
    EXPECT_EQ(web().ui, app.get());

    EXPECT_EQ(window().title, "mev");
    EXPECT_EQ(window().content, platform.web);
    EXPECT_EQ(window().delegate, app.get());
    EXPECT_DOUBLE_EQ(window().background.red, 0.98);
    EXPECT_DOUBLE_EQ(window().background.green, 0.984);
    EXPECT_DOUBLE_EQ(window().background.blue, 0.969);
    EXPECT_DOUBLE_EQ(window().background.alpha, 1.0);
    EXPECT_TRUE(window().visible);

    ASSERT_EQ(web().loads.size(), 1u);
    EXPECT_TRUE(web().loads[0].html);
    EXPECT_EQ(web().loads[0].content, kConnectionPage);
    // The connection page is loaded as HTML text and does not count as the ready document; the web
    // client does, once it has loaded.
    EXPECT_FALSE(app->probe().documentReady);
}

TEST_F(Launch, TimersFirstFireAfterOnePeriodThenEveryPeriod) {
    launch();
    const auto& timers = platform.fakeQueue.timers();
    ASSERT_EQ(timers.size(), 2u);
    const auto& health = *timers[0];
    const auto& activity = *timers[1];
    EXPECT_EQ(health.period, 2);
    EXPECT_EQ(activity.period, 3);
    EXPECT_EQ(health.leeway, 0.25);

    // Traced from launch: nothing at 1.999 s, health at 2 s, activity at 3 s. By 6 s health has
    // fired at 2, 4 and 6, activity at 3 and 6. The fake queue fires on the period itself and adds
    // none of the leeway.
    advance(1.999);
    EXPECT_EQ(health.fired, 0);
    advance(0.001);
    EXPECT_EQ(health.fired, 1);
    EXPECT_EQ(activity.fired, 0);
    advance(1.0);
    EXPECT_EQ(activity.fired, 1);
    advance(3.0);  // t = 6
    EXPECT_EQ(health.fired, 3);
    EXPECT_EQ(activity.fired, 2);
}

TEST_F(Launch, TheTunnelIsStartedOnceBeforeAnythingIsBuilt) {
    launch();
    EXPECT_EQ(platform.fakeProcesses.attempts, 1) << "the start in its place finds it running";
    const long started = platform.log.indexOf("processes.launch /usr/bin/ssh");
    for (const char* later : {"application.setMainMenu", "makeWebView", "makeWindow 1180x790"}) {
        EXPECT_LT(started, platform.log.indexOf(later)) << later;
    }
}

TEST_F(Launch, TheFirstProbeGoesOutDuringLaunchAndTheNextAQuarterSecondLater) {
    launch();
    // Counts the probes sent, finished ones included: with the first one failed the count is still
    // 1 at 0.24 s, and the second goes out at 0.25 s, long before the 2-second timer is due.
    auto probes = [&] { return platform.requests(kHealthUrl).size(); };
    ASSERT_EQ(probes(), 1u);
    platform.openRequest(kHealthUrl)->fail();
    runUntilIdle();
    advance(0.24);
    EXPECT_EQ(probes(), 1u);
    advance(0.01);
    EXPECT_EQ(probes(), 2u) << "until the forward answers, probes run faster than the timer";
}

TEST_F(Launch, TimerActionsDoNothingOnceTheControllerIsGone) {
    launch();
    const auto before = platform.httpTasks.size();
    // The application fake outlives the controller and must not keep a pointer to it, so the
    // delegate is removed before the reset. The six seconds then pass three health periods and two
    // activity periods.
    platform.app.setDelegate(nullptr);
    app.reset();
    advance(6.0);
    EXPECT_EQ(platform.httpTasks.size(), before);
}

}  // namespace
}  // namespace mev::fake
