// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/link/LinkHarness.hpp"

namespace mev::fake {
namespace {

class Navigation : public LinkHarness {};

// ---- the decision ----

struct DecisionCase {
    const char* label;
    std::optional<std::string> url;
    NavigationType type;
    NavigationPolicy policy;
    bool opensInBrowser;
};
void PrintTo(const DecisionCase& c, std::ostream* out) {
    *out << c.label;
}

class NavigationDecision : public LinkHarness,
                           public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(NavigationDecision, AnswersOnceAndOpensOnlyClickedWebLinksElsewhere) {
    const DecisionCase& c = GetParam();
    launch();
    platform.log.clear();

    NavigationAction action;
    if (c.url) action.url = parseUrl(*c.url);
    action.type = c.type;
    int answers = 0;
    std::optional<NavigationPolicy> policy;
    std::size_t openedBeforeAnswer = 0;
    app->webViewDecidePolicyFor(action, [&](NavigationPolicy p) {
        ++answers;
        policy = p;
        openedBeforeAnswer = platform.fakeWorkspace.opened.size();
    });

    EXPECT_EQ(answers, 1);
    EXPECT_EQ(policy, c.policy);
    if (c.opensInBrowser) {
        ASSERT_EQ(platform.fakeWorkspace.opened, std::vector<std::string>{*c.url});
        EXPECT_EQ(openedBeforeAnswer, 1u) << "opened before answering";
    } else {
        EXPECT_TRUE(platform.fakeWorkspace.opened.empty());
    }
    EXPECT_EQ(web().loads.size(), 1u) << "the decision loads nothing itself";
}

constexpr auto Link = NavigationType::LinkActivated;
constexpr auto Other = NavigationType::Other;
constexpr auto Allow = NavigationPolicy::Allow;
constexpr auto Cancel = NavigationPolicy::Cancel;

INSTANTIATE_TEST_SUITE_P(
    Rows, NavigationDecision,
    ::testing::Values(
        DecisionCase{"no_url", std::nullopt, Link, Cancel, false},
        DecisionCase{"no_url_other", std::nullopt, Other, Cancel, false},
        DecisionCase{"about_blank", "about:blank", Other, Allow, false},
        DecisionCase{"about_blank_clicked", "about:blank", Link, Allow, false},
        DecisionCase{"about_srcdoc", "about:srcdoc", Other, Allow, false},
        DecisionCase{"client_root", "http://127.0.0.1:18787/", Other, Allow, false},
        DecisionCase{"client_base", "http://127.0.0.1:18787", Other, Allow, false},
        DecisionCase{"client_link", "http://127.0.0.1:18787/rooms/general?after=3#m", Link, Allow,
                     false},
        DecisionCase{"client_form", "http://127.0.0.1:18787/login", NavigationType::FormSubmitted,
                     Allow, false},
        DecisionCase{"client_reload", "http://127.0.0.1:18787/", NavigationType::Reload, Allow,
                     false},
        DecisionCase{"client_back", "http://127.0.0.1:18787/", NavigationType::BackForward, Allow,
                     false},
        DecisionCase{"local_without_port", "http://127.0.0.1/", Link, Cancel, true},
        DecisionCase{"local_other_port", "http://127.0.0.1:8080/", Link, Cancel, true},
        DecisionCase{"local_far_port", "http://127.0.0.1:8787/", Link, Cancel, true},
        DecisionCase{"local_https", "https://127.0.0.1:18787/", Link, Cancel, true},
        DecisionCase{"localhost_name", "http://localhost:18787/", Link, Cancel, true},
        DecisionCase{"outside_https", "https://example.org/page?q=1", Link, Cancel, true},
        DecisionCase{"outside_http", "http://example.org/", Link, Cancel, true},
        DecisionCase{"outside_script", "https://example.org/", Other, Cancel, false},
        DecisionCase{"outside_form", "https://example.org/", NavigationType::FormSubmitted, Cancel,
                     false},
        DecisionCase{"outside_resubmit", "https://example.org/", NavigationType::FormResubmitted,
                     Cancel, false},
        DecisionCase{"outside_reload", "https://example.org/", NavigationType::Reload, Cancel,
                     false},
        DecisionCase{"outside_back", "https://example.org/", NavigationType::BackForward, Cancel,
                     false},
        DecisionCase{"local_no_port_script", "http://127.0.0.1/", Other, Cancel, false},
        DecisionCase{"mail_link", "mailto:anna@example.org", Link, Cancel, false},
        DecisionCase{"data_link", "data:text/html,<b>hi</b>", Link, Cancel, false},
        DecisionCase{"blob_link", "blob:http://127.0.0.1:18787/6f9619ff", Link, Cancel, false},
        DecisionCase{"file_link", "file:///etc/passwd", Link, Cancel, false},
        DecisionCase{"javascript_link", "javascript:alert(1)", Link, Cancel, false},
        DecisionCase{"ftp_link", "ftp://example.org/file", Link, Cancel, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Navigation, TheWebViewsOwnDecisionPathAnswersOnce) {
    launch();
    const auto decision = web().decide("https://example.org/", NavigationType::LinkActivated);
    EXPECT_EQ(decision.answers, 1);
    EXPECT_EQ(decision.policy, NavigationPolicy::Cancel);
    EXPECT_TRUE(platform.log.contains("workspace.openURL https://example.org/"));
}

// ---- the document finished ----

struct FinishCase {
    const char* label;
    std::optional<std::string> currentUrl;
    bool ready;
};
void PrintTo(const FinishCase& c, std::ostream* out) {
    *out << c.label;
}

class DocumentFinished : public LinkHarness, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(DocumentFinished, MarksOnlyADocumentFromTheLocalHostReady) {
    const FinishCase& c = GetParam();
    launch();
    answerHealthy();
    app->openSettings();  // the page is not ready: it waits
    web().currentUrl = c.currentUrl ? std::optional<Url>(parseUrl(*c.currentUrl)) : std::nullopt;

    web().finishLoading();
    runUntilIdle();

    EXPECT_EQ(app->probe().documentReady, c.ready);
    EXPECT_EQ(app->probe().pendingSettings, !c.ready) << "consumed only by a ready document";
}

INSTANTIATE_TEST_SUITE_P(
    Urls, DocumentFinished,
    ::testing::Values(FinishCase{"web_client", "http://127.0.0.1:18787", true},
                      FinishCase{"web_client_path", "http://127.0.0.1:18787/rooms/general", true},
                      FinishCase{"local_host_any_port_or_scheme", "https://127.0.0.1:9/", true},
                      FinishCase{"connection_page", "about:blank", false},
                      FinishCase{"no_url", std::nullopt, false},
                      FinishCase{"empty_host", "file:///tmp/page.html", false},
                      FinishCase{"other_host", "http://localhost:18787/", false},
                      FinishCase{"lookalike_host", "http://127.0.0.10:18787/", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Navigation, TheConnectionPageFinishingChangesNothing) {
    launch();
    app->openSettings();  // the page is not ready: it waits
    web().finishLoading();
    runUntilIdle();

    EXPECT_FALSE(app->probe().documentReady);
    EXPECT_TRUE(app->probe().pendingSettings);
    EXPECT_EQ(flowState(), "connecting");
}

TEST_F(Navigation, AReadyDocumentOpensPendingSettingsOnce) {
    launch();
    answerHealthy();
    app->openSettings();  // the page is not ready: it waits

    web().finishLoading();
    runUntilIdle();

    EXPECT_TRUE(app->probe().documentReady);
    EXPECT_FALSE(app->probe().pendingSettings);
    const auto opened = web().events("mev-open-settings");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].detail, nlohmann::json::object());

    // A second finished load (a same-origin navigation) has nothing pending.
    web().finishLoading();
    runUntilIdle();
    EXPECT_EQ(web().events("mev-open-settings").size(), 1u);
}

TEST_F(Navigation, AReadyDocumentWithoutPendingSettingsOpensNothing) {
    launchToReady();
    EXPECT_TRUE(app->probe().documentReady);
    EXPECT_TRUE(web().events("mev-open-settings").empty());
}

// ---- recovery ----

struct FailureCase {
    const char* label;
    int code;
    bool provisional;
    bool ignored;
};
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.label;
}

class FailedNavigation : public LinkHarness, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedNavigation, GoesBackToTheConnectionPageUnlessCancelled) {
    const FailureCase& c = GetParam();
    launchToReady();
    ASSERT_EQ(flowState(), "ready");
    const auto loadsBefore = web().loads.size();
    const auto probesBefore = probesSent();

    web().failLoading(c.code, c.provisional);
    runUntilIdle();

    if (c.ignored) {
        EXPECT_EQ(flowState(), "ready");
        EXPECT_EQ(web().loads.size(), loadsBefore);
    } else {
        EXPECT_EQ(flowState(), "connecting");
        EXPECT_EQ(web().loads.size(), loadsBefore + 1);
    }
    EXPECT_EQ(probesSent(), probesBefore) << "recovery does not probe by itself";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FailedNavigation,
    ::testing::Values(FailureCase{"cancelled_provisional", kNavigationCancelledCode, true, true},
                      FailureCase{"cancelled_committed", kNavigationCancelledCode, false, true},
                      FailureCase{"timed_out", -1001, true, false},
                      FailureCase{"cannot_connect", -1004, true, false},
                      FailureCase{"connection_lost", -1005, false, false},
                      FailureCase{"code_zero", 0, false, false},
                      FailureCase{"near_cancel", -998, true, false},
                      FailureCase{"positive_999", 999, true, false},
                      FailureCase{"unmapped_engine_cancel", 302, true, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Navigation, AfterAFailureTheNextHealthyProbeLoadsTheClientAgain) {
    launchToReady();
    web().failLoading(-1004);
    runUntilIdle();

    advance(2);
    answerHealthy();

    EXPECT_EQ(clientLoads(), 2u);
    EXPECT_EQ(flowState(), "loading");
}

TEST_F(Navigation, AFailureOnTheConnectionPageLoadsItAgain) {
    launch();
    web().failLoading(-1001, false);
    EXPECT_EQ(web().loads.size(), 2u);
    EXPECT_EQ(flowState(), "connecting");
}

TEST_F(Navigation, AnEndedPageProcessShowsTheConnectionPageAndProbesAtOnce) {
    launchToReady();
    // The client was killed along with the page's process; mev has not heard of it yet.
    lastClient()->exit(128 + 9);
    const auto probesBefore = probesSent();

    web().terminateContentProcess();

    EXPECT_EQ(flowState(), "connecting");
    EXPECT_EQ(probesSent(), probesBefore + 1) << "probed without waiting for the timer";
    runUntilIdle();
    EXPECT_EQ(launches(), 2) << "the ended client is replaced as soon as its end is known";

    answerHealthy();
    EXPECT_EQ(flowState(), "loading");
    EXPECT_EQ(clientLoads(), 2u);
}

TEST_F(Navigation, AnEndedPageProcessWithAProbeInFlightSendsNoSecondOne) {
    launchToReady();
    advance(2);
    ASSERT_TRUE(app->probe().checking);
    const auto probesBefore = probesSent();

    web().terminateContentProcess();

    EXPECT_EQ(flowState(), "connecting");
    EXPECT_EQ(probesSent(), probesBefore);
}

// ---- the whole cycle ----

TEST_F(Navigation, ConnectsShowsRecoversAndShowsAgain) {
    launch();
    EXPECT_EQ(flowState(), "connecting");

    answerDown();
    advance(2);
    EXPECT_EQ(flowState(), "connecting") << "an unhealthy probe changes nothing";

    answerHealthy();
    EXPECT_EQ(flowState(), "loading");
    EXPECT_EQ(web().loads.back().content, kClientUrl);

    web().finishLoading();
    EXPECT_EQ(flowState(), "ready");

    // Healthy ticks while ready keep things as they are.
    advance(2);
    answerHealthy();
    EXPECT_EQ(flowState(), "ready");

    // The server goes away under the web client.
    web().failLoading(-1005, false);
    EXPECT_EQ(flowState(), "connecting");
    EXPECT_FALSE(app->probe().documentReady);

    advance(2);
    answerDown();
    EXPECT_EQ(flowState(), "connecting");

    advance(2);
    answerHealthy();
    EXPECT_EQ(flowState(), "loading");

    web().finishLoading();
    EXPECT_EQ(flowState(), "ready");
    EXPECT_EQ(clientLoads(), 2u);
}

}  // namespace
}  // namespace mev::fake
