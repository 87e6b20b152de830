// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/ConnectionProblem.hpp"
#include "link/Destination.hpp"
#include "tests/unit/link/LinkHarness.hpp"

namespace mev::fake {
namespace {

// Keeping the client alive: restarts, back-off, faster probing at start, and the bar that
// says what is wrong.
class Supervision : public LinkHarness {
protected:
    double now() const { return platform.fakeQueue.now(); }

    // The client ends by itself, having written `log` to the tunnel log.
    void clientFails(const std::string& log = "mev@server.test: Permission denied (publickey).\n") {
        platform.fakeFiles.files[kLogPath] += log;
        lastClient()->exit(255);
        runUntilIdle();
    }
    // Like passFailing, with a server that refuses the key: every client ends at once.
    void passRefusing(double seconds) {
        const double end = now() + seconds;
        while (now() + 1e-9 < end) {
            passFailing(0.25);
            if (lastClient() && lastClient()->running) clientFails();
        }
    }
    // The moments (seconds since launch) at which clients were started.
    std::vector<int> startTimesOver(double seconds, double launchedAt) {
        std::vector<int> times{0};
        int seen = launches();
        const double end = now() + seconds;
        while (now() + 1e-9 < end) {
            passFailing(0.25);
            if (launches() > seen) {
                seen = launches();
                times.push_back(static_cast<int>(now() - launchedAt + 1e-6));
                clientFails();
            }
        }
        return times;
    }
    std::size_t probesBetween(double from, double to) {
        std::size_t count = 0;
        for (const auto& task : platform.requests(kHealthUrl)) {
            if (task->sentAt >= from && task->sentAt < to) ++count;
        }
        return count;
    }
};

TEST_F(Supervision, AClientThatFailsAtOnceIsStartedAgainAfterAGrowingWait) {
    launch();
    const double launchedAt = now();
    clientFails();
    EXPECT_EQ(launches(), 1) << "not started again straight away";

    const auto times = startTimesOver(64, launchedAt);
    // Waits of 2, 4, 8, 16 and 32 seconds, each started by a tick of the 2-second timer.
    EXPECT_EQ(times, (std::vector<int>{0, 2, 6, 14, 30, 62}));
}

TEST_F(Supervision, TheWaitStopsGrowingAtAMinute) {
    launch();
    const double launchedAt = now();
    clientFails();
    const auto times = startTimesOver(300, launchedAt);
    ASSERT_GE(times.size(), 8u);
    for (std::size_t i = 7; i < times.size(); ++i) {
        EXPECT_LE(times[i] - times[i - 1], 62) << "start " << i;
        EXPECT_GE(times[i] - times[i - 1], 60) << "start " << i;
    }
}

TEST_F(Supervision, AClientThatRanForAWhileIsReplacedAtOnce) {
    launch();
    passFailing(30);
    ASSERT_EQ(launches(), 1);
    lastClient()->exit(255);
    runUntilIdle();
    EXPECT_EQ(launches(), 2) << "no wait for the next tick: the port is free meanwhile";
    EXPECT_TRUE(app->probe().tunnelRunning);
}

TEST_F(Supervision, AStartBeforeTheExitIsReportedWaitsForTheReport) {
    launch();
    platform.fakeFiles.files[kLogPath] += "mev@server.test: Permission denied (publickey).\n";
    // The process has ended, and a tick comes before its exit is reported.
    lastClient()->exit(255);
    app->startTunnel();
    runUntilIdle();
    EXPECT_EQ(launches(), 1) << "the quick failure's wait was skipped";

    passFailing(2.25);
    EXPECT_EQ(launches(), 2) << "started after the first wait";
}

TEST_F(Supervision, AClientKilledSoonAfterItsStartIsReplacedAtOnce) {
    launch();
    lastClient()->exit(128 + 9);  // SIGKILL: no failure of its own
    runUntilIdle();
    EXPECT_EQ(launches(), 2);
}

TEST_F(Supervision, RetryingStartsAtOnceAndForgetsTheWait) {
    launch();
    const double launchedAt = now();
    clientFails();
    startTimesOver(10, launchedAt);  // now waiting 8 seconds
    const int before = launches();

    web().post("kalvoControl", "retry", true, origin("about", "", 0));
    runUntilIdle();
    EXPECT_EQ(launches(), before + 1);

    // The next quick failure waits 2 seconds again, not 16.
    clientFails();
    passFailing(2.25);
    EXPECT_EQ(launches(), before + 2);
}

TEST_F(Supervision, ProbesQuicklyUntilTheForwardAnswers) {
    launch();
    const double launchedAt = now();
    passFailing(10);
    // One probe at launch and then one every 250 ms for five seconds, then the timer's.
    EXPECT_GE(probesBetween(launchedAt, launchedAt + 5), 18u);
    EXPECT_LE(probesBetween(launchedAt + 5.25, launchedAt + 10), 3u);
    EXPECT_TRUE(app->probe().tunnelRunning);
}

TEST_F(Supervision, AHealthyProbeEndsTheQuickProbing) {
    launch();
    advance(0.25);
    runUntilIdle();
    const double launchedAt = now() - 0.25;
    answerHealthy();
    const double answeredAt = now();
    web().finishLoading();
    runUntilIdle();
    advance(1.7);
    runUntilIdle();
    EXPECT_EQ(probesBetween(answeredAt, launchedAt + 2), 0u) << "nothing until the timer's tick";
    advance(0.05);
    EXPECT_EQ(probesBetween(answeredAt, launchedAt + 2.01), 1u);
}

TEST_F(Supervision, TheBarNamesTheProblemAfterTenSeconds) {
    launch();
    clientFails();
    passRefusing(9.5);
    EXPECT_FALSE(window().barText) << "too early to tell";
    passRefusing(1);
    ASSERT_TRUE(window().barText);
    EXPECT_EQ(*window().barText, describe(ConnectionProblem::KeyRefused));
    std::vector<std::string> titles;
    for (const auto& action : window().barActions) titles.push_back(action.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Повторить", "Изменить сервер…", "Открыть журнал",
                                                "Ключ SSH…"}));
    EXPECT_EQ(web().loads.back().content, kConnectionPage) << "the page itself stays as it is";
}

TEST_F(Supervision, TheBarSaysWhenTheServerAnswersButTheMessengerDoesNot) {
    launch();
    passFailing(10.5);
    ASSERT_TRUE(window().barText);
    EXPECT_EQ(*window().barText, describe(ConnectionProblem::ServerSilent));
}

TEST_F(Supervision, TheBarsButtonsRetryOpenTheLogAndAskForAServer) {
    launch();
    clientFails();
    passRefusing(10.5);
    ASSERT_TRUE(window().barText);

    const int before = launches();
    ASSERT_TRUE(window().clickBar("Повторить"));
    runUntilIdle();
    EXPECT_EQ(launches(), before + 1);

    ASSERT_TRUE(window().clickBar("Открыть журнал"));
    EXPECT_EQ(platform.fakeWorkspace.openedFiles, std::vector<std::string>{kLogPath});

    ASSERT_TRUE(window().clickBar("Изменить сервер…"));
    ASSERT_EQ(platform.fakePanels.prompts.size(), 1u);
    EXPECT_EQ(platform.fakePanels.prompts[0].prompt.initialText, kSshDestination);
}

TEST_F(Supervision, TheBarGoesWhenTheClientLoads) {
    launch();
    passFailing(10.5);
    ASSERT_TRUE(window().barText);
    advance(2);  // the timer's next probe
    answerHealthy();
    web().finishLoading();
    runUntilIdle();
    EXPECT_FALSE(window().barText);
}

TEST_F(Supervision, WithoutADestinationMevAsksForOneAndUsesItAtOnce) {
    platform.fakeDefaults.values[kDestinationKey] = nullptr;
    launch();
    EXPECT_EQ(launches(), 0);
    ASSERT_EQ(platform.fakePanels.prompts.size(), 1u);
    const TextPrompt& prompt = platform.fakePanels.prompts[0].prompt;
    EXPECT_EQ(prompt.placeholder, "user@host");

    EXPECT_FALSE(platform.fakePanels.answerPrompt(std::string("-oProxyCommand=x")))
        << "refused by the same rule as the stored destination";
    EXPECT_FALSE(platform.fakePanels.answerPrompt(std::string("me@host name")));
    ASSERT_TRUE(platform.fakePanels.answerPrompt(std::string("me@chat.example.org")));
    runUntilIdle();

    EXPECT_EQ(platform.fakeDefaults.values.at(kDestinationKey), "me@chat.example.org");
    ASSERT_EQ(launches(), 1) << "the tunnel starts without a restart of mev";
    EXPECT_EQ(lastClient()->spec.arguments.back(), "me@chat.example.org");
}

TEST_F(Supervision, WithoutADestinationTheBarSaysSoWhenTheDialogWasCancelled) {
    platform.fakeDefaults.values[kDestinationKey] = "-bad";
    launch();
    ASSERT_TRUE(platform.fakePanels.answerPrompt(std::nullopt));
    passFailing(10.5);
    ASSERT_TRUE(window().barText);
    EXPECT_EQ(*window().barText, describe(ConnectionProblem::NoDestination));
    EXPECT_EQ(launches(), 0);
}

TEST_F(Supervision, ChangingTheServerReplacesTheRunningClient) {
    launchToReady();
    const auto old = lastClient();
    app->askForDestination();
    ASSERT_TRUE(platform.fakePanels.answerPrompt(std::string("other@elsewhere.example")));
    runUntilIdle();
    EXPECT_FALSE(old->running);
    ASSERT_EQ(launches(), 2);
    EXPECT_EQ(lastClient()->spec.arguments.back(), "other@elsewhere.example");
    EXPECT_EQ(flowState(), "connecting") << "the old server's client is not left on screen";
}

TEST_F(Supervision, AConnectionPageThatFinishesAfterTheClientWasAskedForAsksAgain) {
    launch();
    advance(0.25);
    answerHealthy();  // the client is asked for
    ASSERT_EQ(clientLoads(), 1u);
    // The engine shows the connection page instead (its load came last in a restarted web
    // process): the client's load is gone.
    web().currentUrl = parseUrl("about:blank");
    web().finishLoading();
    runUntilIdle();
    EXPECT_FALSE(app->probe().loaded);
    answerNextProbeHealthy();
    EXPECT_EQ(clientLoads(), 2u) << "the next healthy probe loads the client again";
}

TEST_F(Supervision, ADocumentThatIsNeitherTheClientNorTheConnectionPageLeadsBack) {
    launchToReady();
    // The trusted page sets location = "about:blank".
    web().currentUrl = parseUrl("about:blank");
    web().finishLoading();
    runUntilIdle();
    EXPECT_EQ(flowState(), "connecting");

    web().finishLoading();  // the connection page itself
    runUntilIdle();
    answerNextProbeHealthy();
    EXPECT_EQ(flowState(), "loading") << "the usual recovery loads the client again";
}

}  // namespace
}  // namespace mev::fake

namespace mev::fake {
namespace {

// After a resume or a network change the old client's connection is likely dead.
class Reconnect : public Supervision {
protected:
    // Ready, signed in, the first poll answered with nothing new.
    void settle() {
        launchToReady();
        signIn();
        auto poll = platform.openRequest(kActivityUrl);
        ASSERT_TRUE(poll);
        poll->respond(200, R"({"cursor": 5, "events": [], "has_more": false})");
        runUntilIdle();
        ASSERT_TRUE(app->probe().feedOnline);
    }
};

TEST_F(Reconnect, AResumeReplacesTheClientAtOnceAndPollsOnceItAnswers) {
    settle();
    advance(3);  // the timer's poll is now in flight through the dead connection
    runUntilIdle();
    auto stale = platform.openRequest(kActivityUrl);
    ASSERT_TRUE(stale);
    const auto old = lastClient();

    platform.fakeSystemEvents.wake();
    runUntilIdle();
    EXPECT_FALSE(old->running) << "the old client is ended";
    ASSERT_EQ(launches(), 2) << "a new one is started at once";
    EXPECT_FALSE(stale->cancelled) << "the feed's own request is left to end by itself";
    // The old client's end closes its connections: the request fails like any lost one.
    stale->fail(PlatformError{kHttpErrorDomain, kHttpTransferFailedCode, "connection closed"});
    runUntilIdle();
    EXPECT_FALSE(app->probe().feedOnline);

    const std::size_t polls = platform.requests(kActivityUrl).size();
    answerHealthy();
    ASSERT_EQ(platform.requests(kActivityUrl).size(), polls + 1)
        << "the feed is asked as soon as the new forward answers";
    EXPECT_EQ(platform.requests(kActivityUrl).back()->request.url,
              std::string(kActivityUrl) + "?after=5")
        << "from the same cursor: nothing skipped, nothing twice";
}

// A network change keeps a tunnel that still carries and replaces one the change broke; one
// probe through it, with a deadline of a few round trips, tells which.
struct RouteCase {
    const char* name;
    int status;  // of the answer through the tunnel; 0: none by the deadline, -1: an error
    bool replaced;
};

class NetworkChange : public Reconnect, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(NetworkChange, KeepsATunnelThatStillCarriesAndReplacesABrokenOne) {
    const RouteCase& c = GetParam();
    settle();
    advance(0.5);
    runUntilIdle();
    const auto old = lastClient();
    const std::size_t loads = clientLoads();
    const std::size_t pages = web().loads.size();
    const double changedAt = now();

    platform.fakeSystemEvents.networkChange();
    runUntilIdle();
    auto check = platform.openRequest(kHealthUrl);
    ASSERT_TRUE(check) << "the route is checked at once";
    EXPECT_LE(check->request.timeoutSeconds, 1.5);
    if (c.status > 0) {
        check->respond(c.status, c.status == 200 ? R"({"ok": true})" : "");
    } else if (c.status < 0) {
        check->fail(PlatformError{kHttpErrorDomain, kHttpCannotConnectCode, "closed"});
    } else {
        advance(check->request.timeoutSeconds);
    }
    runUntilIdle();

    if (!c.replaced) {
        EXPECT_EQ(launches(), 1) << "the working client is kept";
        EXPECT_TRUE(old->running);
        EXPECT_EQ(web().loads.size(), pages) << "no reload, no connection page";
        EXPECT_EQ(flowState(), "ready");
        return;
    }
    EXPECT_FALSE(old->running);
    ASSERT_EQ(launches(), 2) << "the broken client is replaced";
    EXPECT_EQ(clientLoads(), loads) << "the page is not reloaded for it";
    const std::size_t polls = platform.requests(kActivityUrl).size();
    answerNextProbeHealthy();
    ASSERT_EQ(platform.requests(kActivityUrl).size(), polls + 1) << "the feed is asked at once";
    platform.requests(kActivityUrl)
        .back()
        ->respond(200, R"({"cursor": 6, "events": [], "has_more": false})");
    runUntilIdle();
    EXPECT_TRUE(app->probe().feedOnline);
    EXPECT_LT(now() - changedAt, 3.0) << "the feed is back within 3 s of the change";
}

INSTANTIATE_TEST_SUITE_P(Routes, NetworkChange,
                         ::testing::Values(RouteCase{"healthy", 200, false},
                                           RouteCase{"server_error", 500, false},
                                           RouteCase{"no_answer", 0, true},
                                           RouteCase{"closed", -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reconnect, ANetworkChangeReplacesAClientNotKnownToWork) {
    launch();
    passFailing(6);  // the client runs, the server never answered
    platform.fakeSystemEvents.networkChange();
    runUntilIdle();
    EXPECT_EQ(launches(), 2) << "tried afresh over the new network";
}

TEST_F(Reconnect, NothingHappensOnceQuitting) {
    settle();
    app->applicationWillTerminate();
    platform.fakeSystemEvents.wake();
    runUntilIdle();
    EXPECT_EQ(launches(), 1);
}

}  // namespace
}  // namespace mev::fake

namespace mev::fake {
namespace {

// The tunnel's port is mev's from launch to termination; another program (another local
// user's) can hold it only when it had it first.
class PortOfAnother : public Supervision {};

TEST_F(PortOfAnother, APortTakenAtLaunchGetsNothingAndTheBarNamesIt) {
    platform.port.takenByOther = true;
    launch();
    ASSERT_TRUE(window().barText) << "told at once, not after the usual patience";
    EXPECT_EQ(*window().barText, describe(ConnectionProblem::PortTaken));
    signIn();  // a session from before: its feed is not polled through the other program
    for (int step = 0; step < 48; ++step) {  // 12 s, with no answer from anyone
        advance(0.25);
        runUntilIdle();
    }
    ASSERT_FALSE(platform.httpTasks.empty()) << "the feed was polled";
    for (const auto& task : platform.httpTasks) {
        // Unanswered and long before its deadline: refused before it was sent.
        if (task->sentAt < now() - 5) continue;
        EXPECT_TRUE(task->finished()) << task->request.url << " was sent to the other program";
    }
    EXPECT_EQ(probesSent(), 0u);
    EXPECT_EQ(clientLoads(), 0u);
    EXPECT_EQ(flowState(), "connecting");

    platform.port.takenByOther = false;
    advance(2);  // the next tick binds it
    runUntilIdle();
    answerNextProbeHealthy();
    web().finishLoading();
    runUntilIdle();
    EXPECT_EQ(flowState(), "ready") << "back by itself once the port is free";
    EXPECT_FALSE(window().barText);
}

TEST_F(PortOfAnother, NothingThePageSaysIsBelievedWhileThePortIsNotMevs) {
    platform.port.takenByOther = true;
    launch();
    web().postFromClient(
        "mevNative",
        {{"action", "session"}, {"token", "tok_fedcba9876543210"}, {"user", {{"id", "mallory"}}}});
    web().postFromClient("mevNative",
                         {{"action", "setSettings"}, {"settings", {{"soundsEnabled", false}}}});
    web().finishLoading();  // a document at the client's address, however it came
    runUntilIdle();
    EXPECT_FALSE(app->probe().sessionToken);
    EXPECT_TRUE(app->probe().settings.soundsEnabled);
    EXPECT_FALSE(app->probe().documentReady);
    EXPECT_EQ(flowState(), "connecting");
}

TEST_F(PortOfAnother, BetweenTwoClientsThePortStaysMevsAndThePageIsBelieved) {
    launchToReady();
    lastClient()->exit(128 + 9);  // the old client is gone, the new one not up yet
    web().postFromClient("mevNative", {{"action", "setSettings"},
                                       {"settings",
                                        {{"soundsEnabled", false},
                                         {"volume", 0.6},
                                         {"notificationsEnabled", true},
                                         {"showMessagePreview", true},
                                         {"backgroundEnabled", true},
                                         {"sounds", MevSettings::defaultSounds()}}}});
    runUntilIdle();
    EXPECT_TRUE(app->probe().portHeld);
    EXPECT_FALSE(app->probe().settings.soundsEnabled) << "the page's change is taken";
    EXPECT_EQ(flowState(), "ready") << "and the client stays";
    EXPECT_FALSE(window().barText);
}

TEST_F(PortOfAnother, ThePortIsLetGoAtTermination) {
    launchToReady();
    app->applicationWillTerminate();
    EXPECT_FALSE(app->probe().portHeld);
    EXPECT_GT(platform.log.indexOf("relay.release"), platform.log.indexOf("process.terminate"))
        << "the client goes first, so nothing it forwards meets a closed port";
}

}  // namespace
}  // namespace mev::fake

namespace mev::fake {
namespace {

class Bounds : public Supervision {};

TEST_F(Bounds, AnswersAreReadOnlyJustPastTheirLimits) {
    launch();
    auto probe = platform.openRequest(kHealthUrl);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->request.maxBodyBytes, 64 * 1024);
    // A healthy answer padded past the limit arrives cut, and is not healthy.
    probe->respond(200, R"({"ok": true})" + std::string(70 * 1024, ' '));
    runUntilIdle();
    EXPECT_FALSE(app->probe().loaded);

    advance(0.25);
    answerHealthy();
    web().finishLoading();
    signIn();
    auto poll = platform.openRequest(kActivityUrl);
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->request.maxBodyBytes, 8'388'608) << "one byte more already fails the page";
}

TEST_F(Bounds, AnOversizedLogKeepsOnlyItsEndWhenAClientStarts) {
    platform.fakeFiles.directories.insert("/home/user/.local");
    platform.fakeFiles.directories.insert("/home/user/.local/state");
    platform.fakeFiles.directories.insert(kLogFolder);
    std::string old;
    for (int i = 0; i < 100'000; ++i) old += "debug1: line " + std::to_string(i) + "\n";
    ASSERT_GT(old.size(), 1u << 20);
    old += std::string(4u << 20, 'x') + "\nlast line\n";
    platform.fakeFiles.files[kLogPath] = old;
    launch();

    const std::string keptAtStart = platform.fakeFiles.files.at(kLogPath);
    EXPECT_LE(keptAtStart.size(), 1u << 20);
    EXPECT_EQ(keptAtStart.substr(keptAtStart.size() - 10), "last line\n");
    // The handle the new client's output goes through is opened on the trimmed file.
    const auto& entries = platform.log.entries();
    const auto lastOpen = std::find(entries.rbegin(), entries.rend(),
                                    std::string("files.openForWriting ") + kLogPath);
    ASSERT_NE(lastOpen, entries.rend());
    EXPECT_LT(platform.log.indexOf(std::string("files.trimLog ") + kLogPath),
              entries.rend() - lastOpen - 1)
        << "trimmed before the new client's handle is opened";
    lastClient()->writeStandardError("debug1: new run\n");
    runUntilIdle();
    EXPECT_EQ(platform.fakeFiles.files.at(kLogPath), keptAtStart + "debug1: new run\n");
}

}  // namespace
}  // namespace mev::fake

namespace mev::fake {
namespace {

// The pace of the probes: the timer's 2-second tick, faster only while a client mev started
// is still coming up.
class Pace : public Supervision {
protected:
    std::size_t connectionPages() {
        std::size_t count = 0;
        for (const auto& load : web().loads) {
            if (load.html) ++count;
        }
        return count;
    }
    std::size_t openProbes() {
        std::size_t open = 0;
        for (const auto& task : platform.requests(kHealthUrl)) {
            if (!task->finished() && !task->cancelled) ++open;
        }
        return open;
    }
};

TEST_F(Pace, WhileThePortIsTakenNoProbeGoesAndThePageIsLeftAlone) {
    platform.port.takenByOther = true;
    launch();
    const std::size_t pages = connectionPages();
    passFailing(6);  // the launch's quick probing, which tries to bind too, is over
    const int attempts = platform.port.attempts;
    for (int step = 0; step < 64; ++step) {  // 16 s
        advance(0.25);
        runUntilIdle();
    }
    EXPECT_EQ(probesSent(), 0u);
    EXPECT_EQ(platform.port.attempts - attempts, 8) << "one bind per 2-second tick";
    EXPECT_EQ(connectionPages(), pages);
}

// Back to the connection page: the next probe comes at the timer's tick (an ended page
// process is probed once at once), not faster.
struct BackCase {
    const char* name;
    void (*leave)(FakeWebView& web);
    std::size_t probesAtOnce;
};

class BackToThePage : public Pace, public ::testing::WithParamInterface<BackCase> {};

TEST_P(BackToThePage, TheNextProbeComesAtTheTick) {
    const BackCase& c = GetParam();
    launchToReady();
    passFailing(6);  // at a tick
    const std::size_t probes = probesSent();
    c.leave(web());
    runUntilIdle();
    EXPECT_EQ(flowState(), "connecting");
    for (auto& task : platform.requests(kHealthUrl)) {
        if (!task->finished()) task->respond(200, R"({"ok": true})");
    }
    runUntilIdle();
    advance(1.8);
    runUntilIdle();
    EXPECT_EQ(probesSent() - probes, c.probesAtOnce) << "nothing faster than the tick";
    answerNextProbeHealthy();
    EXPECT_EQ(flowState(), "loading") << "the tick's healthy answer loads the client again";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BackToThePage,
    ::testing::Values(BackCase{"failed_load", [](FakeWebView& web) { web.failLoading(-1004); }, 0},
                      BackCase{"page_process_ended",
                               [](FakeWebView& web) { web.terminateContentProcess(); }, 1},
                      BackCase{"stray_document",
                               [](FakeWebView& web) {
                                   web.currentUrl = parseUrl("about:blank");
                                   web.finishLoading();
                               },
                               0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pace, WithEveryLoadFailingTheClientIsAskedForOncePerTick) {
    launch();
    std::size_t failed = 0;
    for (int step = 0; step < 80; ++step) {  // 20 s
        advance(0.25);
        for (auto& task : platform.requests(kHealthUrl)) {
            if (!task->finished()) task->respond(200, R"({"ok": true})");
        }
        runUntilIdle();
        if (clientLoads() > failed) {
            ++failed;
            web().failLoading(-1004);
            runUntilIdle();
        }
    }
    EXPECT_LE(clientLoads(), 11u) << "one load per 2-second tick";
    EXPECT_GE(clientLoads(), 9u) << "and still one each tick";
}

TEST_F(Pace, QuickProbingStopsWithTheClientItWasFor) {
    launch();
    const double launchedAt = now();
    advance(1);
    clientFails();  // a quick failure: the next client waits 2 s
    passFailing(2.9);
    EXPECT_EQ(probesBetween(launchedAt + 1.01, launchedAt + 3.9), 1u) << "only the tick's";
    EXPECT_EQ(launches(), 2) << "the next client, started at the tick after its wait";
    passFailing(1);
    EXPECT_GE(probesBetween(launchedAt + 4, launchedAt + 5), 3u) << "probed quickly in turn";
}

}  // namespace
}  // namespace mev::fake

namespace mev::fake {
namespace {

inline constexpr const char* kSocketPath = "/run/user/1000/mev/tunnel/forward";

// The moment the running client's forward listens, one probe goes at once.
class ProbeOnListen : public Supervision {
protected:
    // Fails every probe in flight, as the relay does while nothing listens on the socket.
    void failOpenProbes() {
        for (const auto& task : platform.requests(kHealthUrl)) {
            if (!task->finished()) task->fail();
        }
        runUntilIdle();
    }
    void listens() {
        platform.fakeFiles.bindSocket(kSocketPath);
        runUntilIdle();
    }
    std::shared_ptr<FakeHttpTask> lastProbe() {
        const auto probes = platform.requests(kHealthUrl);
        return probes.empty() ? nullptr : probes.back();
    }
};

// Listening after 0.1 s (between two quick ticks) and after 6.1 s (quick probing over).
class ProbeOnListenAt : public ProbeOnListen, public ::testing::WithParamInterface<double> {};

TEST_P(ProbeOnListenAt, AProbeGoesWhenTheSocketAppearsAndNotBefore) {
    launch();
    const double launchedAt = now();
    EXPECT_TRUE(platform.log.contains("files.watch /run/user/1000/mev/tunnel"));
    failOpenProbes();
    // Up to a moment off every tick.
    while (now() + 0.25 < launchedAt + GetParam()) passFailing(0.25);
    advance(launchedAt + GetParam() - now());
    runUntilIdle();
    failOpenProbes();
    const std::size_t before = probesSent();

    listens();
    ASSERT_EQ(probesSent(), before + 1) << "no probe at the moment the forward listens";
    EXPECT_DOUBLE_EQ(lastProbe()->sentAt, now());
    EXPECT_EQ(launches(), 1);
    // Its healthy answer loads the client, as any probe's does.
    answerHealthy();
    EXPECT_EQ(clientLoads(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Moments, ProbeOnListenAt, ::testing::Values(0.1, 6.1),
                         [](const auto& info) { return info.param < 1 ? "Early" : "Late"; });

TEST_F(ProbeOnListen, NoSecondProbeWhileOneIsInFlight) {
    launch();
    ASSERT_TRUE(probe());  // the launch's, still in flight
    listens();
    EXPECT_EQ(probesSent(), 1u);
}

TEST_F(ProbeOnListen, NothingOnceTheClientAnsweredOrAfterItEnded) {
    launch();
    answerHealthy();
    web().finishLoading();
    runUntilIdle();
    const std::size_t probes = probesSent();
    listens();  // told late, or bound again
    EXPECT_EQ(probesSent(), probes) << "probed again after a healthy answer";

    // A client that ended waits out its back-off: its socket starts nothing and probes
    // nothing.
    advance(30);
    runUntilIdle();
    clientFails();  // replaced at once after a long run
    clientFails();  // the replacement fails at once
    failOpenProbes();
    ASSERT_FALSE(app->probe().tunnelRunning);
    const int started = launches();
    const std::size_t afterEnd = probesSent();
    listens();
    EXPECT_EQ(probesSent(), afterEnd);
    EXPECT_EQ(launches(), started);
}

TEST_F(ProbeOnListen, ASocketOfAnEarlierClientDoesNotCount) {
    launch();
    // The first client's socket: bound, and still to be told when the client is replaced.
    platform.fakeFiles.bindSocket(kSocketPath);
    app->askForDestination();
    platform.fakePanels.answerPrompt(std::string("mev@other.test"));
    ASSERT_EQ(launches(), 2);
    runUntilIdle();
    EXPECT_TRUE(platform.fakeFiles.fileExists(kSocketPath)) << "the stale socket is still there";
    failOpenProbes();
    advance(0.1);
    runUntilIdle();
    const std::size_t probes = probesSent();

    // The new client's own bind is the one that counts.
    listens();
    EXPECT_EQ(probesSent(), probes + 1) << "the earlier client's socket was taken for this one's";
    EXPECT_EQ(platform.fakeFiles.liveWatches(), 1);
}

}  // namespace
}  // namespace mev::fake
