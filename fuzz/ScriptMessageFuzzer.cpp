// SPDX-License-Identifier: GPL-3.0-or-later
// The script-message handler on a launched controller: arbitrary channels, bodies, frames and
// origins, mixed with HTTP answers, time, page loads and dialog answers. Nothing may crash, and
// a sender that is not the trusted web client may change nothing, except that the connection
// page's retry on the control channel may start the tunnel and a health probe.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "bridge/ScriptMessages.hpp"
#include "fuzz/FuzzController.hpp"

namespace mev::fuzz {
namespace {

// Plays up to 32 steps chosen by the input's bytes against one simulated controller, and compares
// its state before and after each untrusted script message. The entry point builds the controller
// and picks the steps; postMessage delivers a message and judges it, while the other steps bring
// the controller into new states for the next message to meet. All steps draw from the same byte
// provider, so changing the order or number of draws changes what a saved input replays.
constexpr const char* kChannels[] = {"kalvoDownload", "kalvoControl", "mevNative"};
// Each origin table mixes the trusted value with near misses, so a message can be wrong in a
// single part. "HTTP" is one: the comparison is case-sensitive, so it must not pass for "http".
constexpr const char* kProtocols[] = {"http", "https", "about", "file", "HTTP"};
constexpr const char* kHosts[] = {"127.0.0.1", "localhost", "127.0.0.2", "", "[::1]"};
constexpr int kPorts[] = {18787, 18788, 8787, 80, 0};
constexpr const char* kUrls[] = {"about:blank",
                                 "http://127.0.0.1:18787/",
                                 "https://example.test/",
                                 "data:text/html,x",
                                 "blank",
                                 ""};
constexpr const char* kToken = "tok_0123456789abcdef";

// The range includes count itself, one past the last choice, and that index stands for an
// arbitrary string of at most 64 bytes. With the three channels, 0 to 2 name a channel and 3 gives
// random text.
std::string pick(FuzzedDataProvider& data, const char* const* choices, std::size_t count) {
    const auto index = data.ConsumeIntegralInRange<std::size_t>(0, count);
    if (index < count) return choices[index];
    return data.ConsumeRandomLengthString(64);
}

// Takes the count from the array's type, so a table can grow without its callers changing.
template <std::size_t N>
std::string pick(FuzzedDataProvider& data, const char* const (&choices)[N]) {
    return pick(data, choices, N);
}

// Everything a message could change, short of the tunnel and the health probe.
auto sessionState(const FuzzController& c) {
    const AppDelegate::Probe app = c.app->probe();
    const auto& p = c.platform;
    return std::make_tuple(
        app.generation, app.sessionToken, app.sessionUserID, app.settings, app.permission,
        app.unread, app.cursor, app.established, app.feedOnline, app.documentReady, app.loaded,
        app.pendingRoom, app.pendingSettings, app.lastSoundAt, p.web->scripts.size(),
        p.web->loads.size(), p.fakePanels.savePanelsShown, p.fakePanels.openPanelsShown,
        p.fakePanels.alerts.size(), p.fakeAudio.players.size(), p.fakeDefaults.writes,
        p.notifications.added.size(), p.notifications.authorizationRequests.size(),
        p.notifications.statusQueries, p.notifications.removeAllDeliveredCount, p.activity.begun,
        p.activity.ended, p.fakeWorkspace.opened.size());
}

// Everything, the tunnel and the probe included.
auto wholeState(const FuzzController& c) {
    return std::make_tuple(sessionState(c), c.platform.log.entries().size(),
                           c.platform.httpTasks.size(), c.platform.fakeProcesses.attempts,
                           c.app->probe().checking, c.platform.fakeQueue.pendingTasks());
}

void postMessage(FuzzController& c, FuzzedDataProvider& data) {
    ScriptMessage message;
    message.name = pick(data, kChannels);
    message.isMainFrame = data.ConsumeBool();
    // About half of the messages get the exact trusted origin, which independent draws of
    // protocol, host and port would seldom produce together. The frame flag is drawn separately,
    // so a right origin in a subframe occurs too.
    if (data.ConsumeBool()) {
        message.origin = fake::origin("http", "127.0.0.1", 18787);
    } else {
        message.origin.protocol = pick(data, kProtocols);
        message.origin.host = pick(data, kHosts);
        const auto portIndex = data.ConsumeIntegralInRange<std::size_t>(0, std::size(kPorts));
        message.origin.port =
            portIndex < std::size(kPorts) ? kPorts[portIndex] : data.ConsumeIntegral<int>();
    }
    message.body = jsonFrom(data.ConsumeRandomLengthString(2048));

    // Spelled out here rather than taken from trustedMessage, so that the handler's own test is
    // checked against a second statement of the rule.
    const bool trusted = message.isMainFrame && message.origin.protocol == "http" &&
                         message.origin.host == "127.0.0.1" && message.origin.port == 18787;
    check(trustedMessage(message) == trusted, "trusted() is the four-part test");

    // Work left by earlier steps must finish before the snapshots, or its effects would be blamed
    // on this message.
    c.runUntilIdle();
    const auto url = c.platform.web->url();
    // Decided before delivery, because handling the message may change the page or the loaded
    // flag. The origin plays no part here, only the channel, the main frame and an "about" page
    // showing before the client has loaded.
    const bool retryAllowed = message.name == "kalvoControl" && message.isMainFrame &&
                              !c.app->probe().loaded && url && url->scheme == "about";
    const auto before = wholeState(c);
    const auto sessionBefore = sessionState(c);

    c.app->userContentControllerDidReceive(message);
    // Effects the handler puts on the queue must happen before the states are compared.
    c.runUntilIdle();

    // A trusted message may change anything, so for it the test is only that nothing crashes or
    // aborts.
    if (trusted) return;
    if (retryAllowed) {
        check(sessionState(c) == sessionBefore,
              "the connection page's retry touches only the link");
    } else {
        check(wholeState(c) == before, "an untrusted message has no effect");
    }
}

// A URL as the platform would report it: one of the usual ones, or arbitrary parts.
Url urlFrom(FuzzedDataProvider& data) {
    const auto index = data.ConsumeIntegralInRange<std::size_t>(0, std::size(kUrls));
    if (index < std::size(kUrls)) return fake::parseUrl(kUrls[index]);
    // The parts are drawn independently, so the text need not agree with the scheme, host or port,
    // and host and port may be absent.
    Url url;
    url.scheme = pick(data, kProtocols);
    if (data.ConsumeBool()) url.host = pick(data, kHosts);
    if (data.ConsumeBool()) url.port = data.PickValueInArray(kPorts);
    url.text = data.ConsumeRandomLengthString(128);
    return url;
}

void changePage(FuzzController& c, FuzzedDataProvider& data) {
    fake::FakeWebView& web = *c.platform.web;
    switch (data.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            web.finishLoading();
            break;
        case 1: {
            static constexpr int kCodes[] = {kNavigationCancelledCode, -1001, -1004, 0};
            web.failLoading(data.PickValueInArray(kCodes), data.ConsumeBool());
            break;
        }
        case 2:
            web.terminateContentProcess();
            break;
        case 3:
            // The user or the page navigates somewhere else.
            if (data.ConsumeBool()) {
                web.currentUrl = urlFrom(data);
            } else {
                // Leaves the view with no URL at all, the case that postMessage's test of url
                // guards against.
                web.currentUrl.reset();
            }
            break;
        default: {
            static constexpr NavigationType kTypes[] = {
                NavigationType::LinkActivated, NavigationType::Other, NavigationType::Reload};
            NavigationAction action;
            if (data.ConsumeBool()) action.url = urlFrom(data);
            action.type = data.PickValueInArray(kTypes);
            // Counts calls instead of noting that one came, so both a missing and a repeated
            // decision fail. The queue runs before the check, which lets a deferred answer count.
            int answers = 0;
            c.app->webViewDecidePolicyFor(action, [&answers](NavigationPolicy) { ++answers; });
            c.runUntilIdle();
            check(answers == 1, "every navigation is decided exactly once");
            break;
        }
    }
    c.runUntilIdle();
}

void answerUser(FuzzController& c, FuzzedDataProvider& data) {
    auto& panels = c.platform.fakePanels;
    auto& notifications = c.platform.notifications;
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            if (!panels.savePanels.empty()) {
                std::optional<std::string> path;
                if (data.ConsumeBool())
                    path =
                        "/home/user/file-" + std::to_string(data.ConsumeIntegral<std::uint8_t>());
                // The flag and the path are independent draws, so a path can come with either flag
                // value, and so can no path.
                panels.answerSave(data.ConsumeBool(), path);
            }
            break;
        case 1:
            if (!panels.openPanels.empty()) panels.answerOpen(data.ConsumeBool(), {"/home/user/a"});
            break;
        case 2:
            // Once mev has quit it is no longer the centre's delegate, and clicks go nowhere.
            if (const auto shown = notifications.onScreen();
                notifications.delegate && !shown.empty()) {
                // The check for an empty list above is needed here: size() - 1 on zero would wrap
                // to a huge index.
                const auto index = data.ConsumeIntegralInRange<std::size_t>(0, shown.size() - 1);
                notifications.click(shown[index].identifier,
                                    data.ConsumeBool() ? kDefaultActionIdentifier : "dismiss");
            }
            break;
        default:
            if (data.ConsumeBool()) {
                c.platform.app.becomeActive();
            } else if (c.platform.window->delegate) {
                c.platform.window->userCloses();
            }
            break;
    }
    c.runUntilIdle();
}

}  // namespace
}  // namespace mev::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace mev::fuzz;
    FuzzedDataProvider data(bytes, size);
    // A new controller for each input keeps runs independent, so a failing input reproduces alone.
    FuzzController c;
    // Readiness and sign-in are separate draws, giving four starting states, among them signed in
    // but not ready.
    if (data.ConsumeBool()) c.becomeReady();
    if (data.ConsumeBool()) c.signIn(kToken, kFuzzUser);

    // Once the bytes run out, each draw returns the low end of its range, so further steps would
    // only repeat the same message.
    for (int step = 0; step < 32 && data.remaining_bytes() > 0; ++step) {
        switch (data.ConsumeIntegralInRange<int>(0, 6)) {
            case 0:
            case 1:
                postMessage(c, data);
                break;
            case 6:
                // Messages and answers may still arrive while and after mev quits.
                c.terminate();
                break;
            case 2:
                c.answerOpenRequests(data);
                break;
            case 3:
                // Drawn as a whole number up to 10,000 and divided as a double to keep the
                // fraction: 2500 advances the clock by 2.5.
                c.platform.fakeQueue.advance(data.ConsumeIntegralInRange<int>(0, 10'000) / 1000.0);
                break;
            case 4:
                changePage(c, data);
                break;
            default:
                answerUser(c, data);
                break;
        }
    }
    return 0;
}
