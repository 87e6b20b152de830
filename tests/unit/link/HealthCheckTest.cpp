// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "link/MevTransport.hpp"
#include "tests/unit/link/LinkHarness.hpp"

namespace mev::fake {
namespace {

// Checks the health probe that decides when the web client may be loaded. The launch sends the
// first probe and the timer sends later ones, never a second while one is in flight. Only status
// 200 with a JSON object whose ok member is true loads the client, and it does so once; the
// parameterized tests go through answers that must not. The fake tasks are answered by hand and
// their completions wait in the queue, so a test can end the client, terminate the app or destroy
// it between an answer and its handling. The last tests cover the one HTTP session that the
// requests share.
class HealthCheck : public LinkHarness {};

TEST_F(HealthCheck, ProbesTheHealthEndpointWithoutCredentials) {
    launch();
    ASSERT_EQ(probesSent(), 1u);
    const auto task = probe();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->request.url, "http://127.0.0.1:18787/api/health");
    EXPECT_EQ(task->request.method, "GET");
    EXPECT_EQ(task->request.timeoutSeconds, 3);
    EXPECT_EQ(task->request.cachePolicy, CachePolicy::ProtocolDefault);
    EXPECT_TRUE(task->request.headers.empty());
    EXPECT_FALSE(task->download);
    EXPECT_TRUE(task->resumed);
    EXPECT_TRUE(app->probe().checking);
}

TEST_F(HealthCheck, AHealthyAnswerLoadsTheWebClientOnce) {
    launch();
    answerHealthy();

    EXPECT_TRUE(app->probe().loaded);
    EXPECT_FALSE(app->probe().checking);
    // The first load happened before the healthy answer, so the client is the second one, at index
    // 1. It is loaded by address, not as HTML text.
    ASSERT_EQ(web().loads.size(), 2u);
    const auto& load = web().loads[1];
    EXPECT_FALSE(load.html);
    EXPECT_EQ(load.content, "http://127.0.0.1:18787") << "the client URL is base itself";
    EXPECT_EQ(load.timeoutSeconds, 60);
    EXPECT_EQ(load.cachePolicy, CachePolicy::ProtocolDefault);

    // Later healthy answers, while loading and once ready, reload nothing.
    advance(2);
    answerHealthy();
    web().finishLoading();
    advance(2);
    answerHealthy();
    // One probe from the launch and one from each of the two ticks: probing goes on after the
    // client is loaded, but the load count stays at one.
    EXPECT_EQ(probesSent(), 3u);
    EXPECT_EQ(clientLoads(), 1u);
}

TEST_F(HealthCheck, ExtraMembersBesideOkAreFine) {
    launch();
    probe()->respond(200, R"({"ok":true,"version":"2.4","rooms":[1,2]})");
    runUntilIdle();
    EXPECT_TRUE(app->probe().loaded);
}

// One way to answer a probe. The label becomes the end of the test's name, and deliver completes
// the task it is given.
struct Answer {
    const char* label;
    std::function<void(FakeHttpTask&)> deliver;
};
// GoogleTest finds this by argument-dependent lookup. Without it a failure would print the
// parameter as raw bytes, since a struct holding a function has no printed form.
void PrintTo(const Answer& c, std::ostream* out) {
    *out << c.label;
}

class UnhealthyAnswer : public LinkHarness, public ::testing::WithParamInterface<Answer> {};

TEST_P(UnhealthyAnswer, LeavesTheConnectionPageAndTriesAgainOnTheNextTick) {
    launch();
    auto task = probe();
    ASSERT_TRUE(task);
    GetParam().deliver(*task);
    runUntilIdle();

    EXPECT_FALSE(app->probe().checking);
    EXPECT_FALSE(app->probe().loaded);
    EXPECT_EQ(clientLoads(), 0u);
    EXPECT_EQ(flowState(), "connecting");
    // A failed probe is routine while connecting, so the page must not be sent a script for it.
    EXPECT_FALSE(platform.log.contains("web.evaluateJavaScript")) << "nothing told to the page";

    // The failed answer must also free the way for the next probe: one from the launch and one
    // from this tick make two.
    advance(2);
    EXPECT_EQ(probesSent(), 2u);
}

// The body is a healthy one unless another is given, so in the status cases the code alone must
// cause the refusal. The lambda copies the pointer and not the text, so the body has to outlive
// the test, as string literals do.
Answer status(const char* label, int code, const char* body = R"({"ok":true})") {
    return Answer{label, [code, body](FakeHttpTask& t) { t.respond(code, body); }};
}
// The counterpart of status(): the code is 200, so only the text can be at fault.
Answer body(const char* label, const char* text) {
    return status(label, 200, text);
}

// Some cases pair a healthy body with a missing response or with an error, so reading the body
// alone would wrongly accept them. The ok cases require the JSON value true itself: the string
// "true", the number 1, a nested ok and an upper-case OK all fail. Labels must be unique and use
// only letters, digits and underscores, because they form test names.
INSTANTIATE_TEST_SUITE_P(
    Answers, UnhealthyAnswer,
    ::testing::Values(
        Answer{"transport_error", [](FakeHttpTask& t) { t.fail(); }},
        Answer{"connection_refused",
               [](FakeHttpTask& t) {
                   t.fail({"test", -1004, "could not connect"});
               }},
        Answer{"no_response",
               [](FakeHttpTask& t) {
                   t.dataCompletion(DataTaskResult{R"({"ok":true})", std::nullopt, std::nullopt});
               }},
        Answer{"error_beside_a_healthy_body",
               [](FakeHttpTask& t) {
                   t.dataCompletion(DataTaskResult{R"({"ok":true})", HttpResponse{200, -1},
                                                   PlatformError{"test", -1005, "lost"}});
               }},
        status("status_500", 500), status("status_204", 204), status("status_201", 201),
        status("redirect_301", 301), status("redirect_302", 302), status("redirect_307", 307),
        status("redirect_308", 308), status("status_401", 401),
        Answer{"no_body", [](FakeHttpTask& t) { t.respondWithoutBody(200); }},
        body("empty_body", ""), body("not_json", "OK"), body("truncated_json", R"({"ok":tr)"),
        body("json_array", "[true]"), body("json_string", R"("ok")"), body("json_true", "true"),
        body("empty_object", "{}"), body("ok_false", R"({"ok":false})"),
        body("ok_string", R"({"ok":"true"})"), body("ok_one", R"({"ok":1})"),
        body("ok_null", R"({"ok":null})"), body("ok_nested", R"({"status":{"ok":true}})"),
        body("ok_cased", R"({"OK":true})")),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HealthCheck, AHealthyAnswerAfterTheClientEndedIsNotTaken) {
    launch();
    auto task = probe();
    ASSERT_TRUE(task);
    // The client ends before the answer arrives, and neither has been handled yet. The answer,
    // though healthy, came through a client that no longer exists and must not load the page.
    lastClient()->exit();
    task->respond(200, R"({"ok":true})");
    runUntilIdle();

    EXPECT_FALSE(app->probe().loaded);
    EXPECT_EQ(clientLoads(), 0u);

    // After the wait for a client that ended at once, a health check starts a new one and
    // probes through it.
    passFailing(2);
    EXPECT_EQ(launches(), 2);
    advance(0.25);
    answerHealthy();
    EXPECT_TRUE(app->probe().loaded);
}

TEST_F(HealthCheck, ALateAnswerAfterTerminationOnlyClearsChecking) {
    launch();
    auto task = probe();
    ASSERT_TRUE(task);
    task->respond(200, R"({"ok":true})");  // delivered, its completion not yet run
    platform.app.terminate();
    // Still true, which shows that the completion is waiting in the queue and will run only after
    // the termination.
    ASSERT_TRUE(app->probe().checking);

    runUntilIdle();

    EXPECT_FALSE(app->probe().checking);
    EXPECT_FALSE(app->probe().loaded);
    EXPECT_EQ(clientLoads(), 0u);

    // And no later check runs, even with the client gone.
    app->checkServer();
    // Ten seconds would hold five ticks of the two-second timer, so a timer left running would
    // show up as a second probe.
    advance(10);
    EXPECT_EQ(probesSent(), 1u);
    EXPECT_EQ(launches(), 1);
}

TEST_F(HealthCheck, ACompletionAfterTheControllerIsGoneDoesNothing) {
    launch();
    auto task = probe();
    ASSERT_TRUE(task);
    task->respond(200, R"({"ok":true})");
    // Clearing the log leaves only what happens from here on to be searched below.
    platform.log.clear();
    // The controller is destroyed while the completion of its probe is still queued. Running the
    // queue afterwards shows that the completion copes with its owner being gone.
    app.reset();  // the web view goes with it

    runUntilIdle();

    EXPECT_FALSE(platform.log.contains("web.load http://127.0.0.1:18787"));
}

TEST_F(HealthCheck, TheTimerProbesEveryTwoSecondsOnceTheQuickStartIsOver) {
    launch();
    EXPECT_EQ(probesSent(), 1u) << "the first probe is sent by the launch itself";
    passFailing(5.5);  // the first five seconds probe faster
    const auto before = probesSent();
    // 5.5 s and 0.49 s make 5.99 s, just short of the tick at six seconds, and the next 0.01 s
    // reaches it.
    advance(0.49);
    EXPECT_EQ(probesSent(), before);
    advance(0.01);  // the timer's tick at six seconds
    EXPECT_EQ(probesSent(), before + 1);
    // The open probe has to be answered first, or the next tick would find it in flight and send
    // nothing.
    answerDown();
    advance(2);
    EXPECT_EQ(probesSent(), before + 2);
}

TEST_F(HealthCheck, ATickWithAProbeInFlightSendsNoSecondOne) {
    launch();
    // Within the probe's time limit, after which it would no longer be in flight.
    advance(2);
    // 2.9 s have now passed since the launch, just inside the probe's limit of 3 s.
    advance(0.9);
    EXPECT_EQ(probesSent(), 1u);
    // A check asked for directly obeys the same rule as one from the timer.
    app->checkServer();
    EXPECT_EQ(probesSent(), 1u);
}

// ---- the HTTP session ----

TEST_F(HealthCheck, TheSessionIsMadeOnFirstUseWithNothingRememberedAndNoRedirects) {
    construct();
    EXPECT_TRUE(platform.httpSessions.empty()) << "not made by construction";
    launch();

    ASSERT_EQ(platform.httpSessions.size(), 1u);
    const HttpSessionConfiguration& configuration = platform.httpSessions[0]->configuration;
    EXPECT_TRUE(configuration.ephemeral);
    EXPECT_FALSE(configuration.urlCache);
    EXPECT_FALSE(configuration.cookieStorage);
    EXPECT_EQ(configuration.requestCachePolicy, CachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(configuration.timeoutForRequest, 12);
    EXPECT_EQ(configuration.timeoutForResource, 180);
    ASSERT_TRUE(configuration.delegate);
    // The session's delegate must be the transport, since the redirect answers checked below come
    // from it.
    EXPECT_TRUE(dynamic_cast<MevTransport*>(configuration.delegate.get()));

    HttpRequest target;
    // The target is on the same host and port as the server, so even a redirect that stays there
    // is refused, for each of the five codes.
    target.url = "http://127.0.0.1:18787/elsewhere";
    for (int code : {301, 302, 303, 307, 308}) {
        EXPECT_FALSE(
            configuration.delegate->willPerformHTTPRedirection(HttpResponse{code, 0}, target))
            << code;
    }
}

TEST_F(HealthCheck, EveryRequestUsesTheOneSession) {
    launchToReady();
    ASSERT_EQ(platform.httpSessions.size(), 1u);
    signIn();
    for (int i = 0; i < 3; ++i) {
        advance(2);
        // Each probe is answered so that the next tick can send another: one from the launch and
        // three from the loop make the four counted below.
        answerDown();
    }

    EXPECT_EQ(probesSent(), 4u);
    EXPECT_FALSE(platform.requests(kActivityUrl).empty()) << "the feed is polled as well";
    EXPECT_TRUE(app->probe().networkCreated);
    EXPECT_EQ(platform.httpSessions.size(), 1u) << "every request went through the first one";
    // The log counts the calls that make a session, a second way to see that none was made besides
    // the first.
    EXPECT_EQ(platform.log.startingWith("makeHttpSession").size(), 1u);
}

}  // namespace
}  // namespace mev::fake
