// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/ScriptMessages.hpp"
#include "tests/unit/bridge/BridgeHarness.hpp"

namespace mev::fake {
namespace {

// Exercises how the app treats messages posted by page scripts: which senders are believed, which
// bodies are dropped, and what an accepted message sets in motion. A table of senders is run
// against the mevNative and kalvoDownload channels, while a fixture of its own drives the
// kalvoControl retry, whose rule also depends on the load state and the reported address. Dropped
// bodies are judged by comparing a snapshot from before the post with one taken after
// runUntilIdle(), so that late work would show too. Accepted ones are judged by their effect on
// the session, the settings events, the audio players or the notification requests.
struct Sender {
    // Shown by SCOPED_TRACE when a row fails; it plays no part in the check.
    const char* what;
    bool mainFrame;
    SecurityOrigin origin;
    // The expected verdict, true only where main frame, scheme, host and port all match the web
    // client.
    bool trusted;
};

// Apart from the connection page, each untrusted row differs from the first one in a single
// respect, so a check that skipped the frame flag, the scheme, the host or the port would let one
// of them through. The connection page has an empty origin and gets nothing here, although the
// retry channel does listen to it.
const Sender kSenders[] = {
    {"the web client", true, {"http", "127.0.0.1", 18787}, true},
    {"a frame inside the web client", false, {"http", "127.0.0.1", 18787}, false},
    {"another port", true, {"http", "127.0.0.1", 8787}, false},
    {"the default port", true, {"http", "127.0.0.1", 80}, false},
    {"localhost", true, {"http", "localhost", 18787}, false},
    {"the IPv6 loopback", true, {"http", "::1", 18787}, false},
    {"a trailing dot", true, {"http", "127.0.0.1.", 18787}, false},
    {"https", true, {"https", "127.0.0.1", 18787}, false},
    {"upper-case scheme", true, {"HTTP", "127.0.0.1", 18787}, false},
    {"the connection page", true, {"", "", 0}, false},
    {"another site", true, {"http", "example.com", 18787}, false},
};

class ScriptMessages : public BridgeHarness {};

// Each sender is judged twice, by trustedMessage() alone and by what two real posts bring about,
// so the verdict and its use cannot drift apart.
TEST_F(ScriptMessages, OnlyTheWebClientsMainFrameIsTrusted) {
    for (const auto& sender : kSenders) {
        SCOPED_TRACE(sender.what);
        ScriptMessage message{"mevNative", nlohmann::json::object(), sender.mainFrame,
                              sender.origin};
        EXPECT_EQ(trustedMessage(message), sender.trusted);

        // The same sender hands over a session and asks for the settings.
        app->setSession(std::nullopt, std::nullopt);
        // Every round starts logged out. The trusted row comes first, and without this its token
        // would still be there when the untrusted senders are checked.
        runUntilIdle();
        // Compared as a difference below, since answers to earlier senders may still be in the
        // list.
        const auto before = web().events("mev-settings").size();
        web().post("mevNative",
                   {{"action", "session"}, {"token", kToken}, {"user", {{"id", kUser}}}},
                   sender.mainFrame, sender.origin);
        web().post("mevNative", {{"action", "setSettings"}}, sender.mainFrame, sender.origin);
        runUntilIdle();
        EXPECT_EQ(app->probe().sessionToken.has_value(), sender.trusted);
        // The count was taken before both posts, so exactly one new event also shows that the
        // session hand-over does not send the settings by itself.
        EXPECT_EQ(web().events("mev-settings").size() - before, sender.trusted ? 1u : 0u);
    }
}

TEST_F(ScriptMessages, DownloadsAreTakenOnlyFromTheWebClient) {
    const nlohmann::json request = {{"fileId", "f1"}, {"token", kToken}, {"name", "a.txt"}};
    // A running total: the first row raises it to 1, and it has to stay at 1 through the ten
    // untrusted rows that follow.
    int expected = 0;
    for (const auto& sender : kSenders) {
        SCOPED_TRACE(sender.what);
        web().post("kalvoDownload", request, sender.mainFrame, sender.origin);
        if (sender.trusted) ++expected;
        EXPECT_EQ(platform.fakePanels.savePanelsShown, expected);
    }
}

// The retry of the connection page restarts the tunnel and probes at once. Seen through the
// tunnel's relaunch and a new health probe, so the first probe is answered and the tunnel ends.
class ControlChannel : public BridgeHarness {
protected:
    // The base SetUp() is not called. The destination is stored first so that it is already in the
    // defaults when launch() starts the app.
    void SetUp() override {
        platform.fakeDefaults.values[kDestinationKey] = "mev@server.test";
        launch();
        // Failing the probe keeps the page unloaded; a healthy answer would start the load.
        if (auto probe = platform.openRequest(kHealthUrl)) probe->fail();
        runUntilIdle();
        endTunnel();
    }

    // Used only as a difference: one retry must raise it by exactly one.
    std::size_t probes() const { return platform.requests(kHealthUrl).size(); }

    // Ends the clients and lets mev take note of it before the next step.
    void endTunnel() {
        // Calls exit() on every entry of the launched list, not just on the newest client.
        for (auto& process : platform.fakeProcesses.launched) process->exit();
        runUntilIdle();
    }

    // Brings the client's load to `loaded` the way it happens: once the wait after the ended
    // client is over, the next health check starts the tunnel and a healthy probe starts the
    // load; a failed navigation shows the connection page again. The tunnel is ended
    // afterwards, so a retry shows as a relaunch.
    void reachLoaded(bool loaded) {
        // If the page is already in the wanted state, neither branch runs and only the final check
        // is made, so neighbouring cases with the same `loaded` cost nothing.
        if (loaded && !app->probe().loaded) {
            // 400 steps of 0.25 move the fake clock by 100 at most, which ends the loop even if
            // the tunnel never starts. Probes met on the way are failed, because a healthy answer
            // would start the load too early.
            for (int step = 0; step < 400 && !app->probe().tunnelRunning; ++step) {
                if (auto open = platform.openRequest(kHealthUrl)) open->fail();
                runUntilIdle();
                advance(0.25);
            }
            // The loop stops as soon as the tunnel runs, before another pass could fail this
            // probe, so it is still open to be answered.
            auto probe = platform.openRequest(kHealthUrl);
            ASSERT_TRUE(probe) << "no probe with the new client";
            probe->respond(200, R"({"ok": true})");
            runUntilIdle();
            endTunnel();
        } else if (!loaded && app->probe().loaded) {
            web().failLoading(kCannotConnect);
            runUntilIdle();
        }
        // A fatal failure leaves this helper only; the loop over the cases goes on in the caller.
        ASSERT_EQ(app->probe().loaded, loaded);
    }
};

// In this table the web client's main frame may retry in both load states. Another main frame may
// do so only while nothing is loaded and the view reports exactly about:blank, which is why
// localhost passes in one row and fails in the next. A subframe never may, not even one of the web
// client.
TEST_F(ControlChannel, RetryRulesForEachSenderAndPageState) {
    struct Case {
        const char* what;
        bool mainFrame;
        SecurityOrigin origin;
        bool loaded;
        // Empty when the view reports no address, which must not be taken for about:blank.
        std::optional<Url> url;
        bool retries;
    };
    const SecurityOrigin client{"http", "127.0.0.1", 18787};
    const SecurityOrigin blankPage{"", "", 0};
    const SecurityOrigin localhost{"http", "localhost", 18787};
    const Url blank = parseUrl("about:blank");
    const Url clientUrl = parseUrl(kClientUrl);
    // Filled in field by field, since the row needs an address that holds the word `blank` but has
    // no scheme.
    const Url noScheme{"blank", "", std::nullopt, std::nullopt};
    const Case cases[] = {
        {"web client before the page is up", true, client, false, blank, true},
        {"web client once loaded", true, client, true, clientUrl, true},
        {"frame of the web client", false, client, false, blank, false},
        {"frame of the web client once loaded", false, client, true, clientUrl, false},
        {"connection page", true, blankPage, false, blank, true},
        {"connection page while the client loads", true, blankPage, true, blank, false},
        {"connection page frame", false, blankPage, false, blank, false},
        {"untrusted page at an http address", true, blankPage, false, clientUrl, false},
        {"untrusted page with no address", true, blankPage, false, std::nullopt, false},
        {"untrusted page with no scheme", true, blankPage, false, noScheme, false},
        {"untrusted page at a data address", true, blankPage, false, parseUrl("data:text/html,x"),
         false},
        {"localhost at the blank page", true, localhost, false, blank, true},
        {"localhost once loaded", true, localhost, true, clientUrl, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the address is set and the counts are taken: it may start probes and
        // clients of its own and may navigate the view.
        reachLoaded(c.loaded);
        // What the view reports: a load not yet committed still shows the page before it.
        web().currentUrl = c.url;
        const auto probesBefore = probes();
        const auto launchesBefore = platform.fakeProcesses.attempts;
        // The whole log is counted, so a refused retry must cause no logged platform call of any
        // kind, not merely no probe.
        const auto logBefore = platform.log.entries().size();

        web().post("kalvoControl", "retry", c.mainFrame, c.origin);

        if (c.retries) {
            // Checked before the loop is run: the probe and the relaunch must already be out when
            // the post returns.
            EXPECT_EQ(probes(), probesBefore + 1);
            EXPECT_EQ(platform.fakeProcesses.attempts, launchesBefore + 1);
            // Let the probe end and the tunnel stop again for the next case.
            if (auto probe = platform.openRequest(kHealthUrl)) probe->fail();
            runUntilIdle();
            endTunnel();
        } else {
            // Deferred work gets its chance first, so a retry that was only queued would be caught
            // as well.
            runUntilIdle();
            EXPECT_EQ(platform.log.entries().size(), logBefore);
            EXPECT_EQ(platform.fakeProcesses.attempts, launchesBefore);
        }
    }
}

TEST_F(ControlChannel, TheBodyIsNeverRead) {
    // With the empty main-frame origin used below, this is the accepted case of the connection
    // page, so the body is all that varies: a string, null, an array and an object shaped like a
    // logout each have to give one new probe.
    web().currentUrl = parseUrl("about:blank");
    for (const nlohmann::json& body :
         {nlohmann::json("retry"), nlohmann::json(), nlohmann::json::array({1, 2}),
          nlohmann::json{{"action", "session"}, {"token", nullptr}}}) {
        SCOPED_TRACE(body.dump());
        const auto before = probes();
        web().post("kalvoControl", body, true, origin("", "", 0));
        EXPECT_EQ(probes(), before + 1);
        if (auto probe = platform.openRequest(kHealthUrl)) probe->fail();
        runUntilIdle();
    }
}

TEST_F(ScriptMessages, BodiesThatAreNotObjectsAreDropped) {
    // Signed in and posting as the web client, so the body's type is the only possible reason for
    // a drop.
    signIn();
    // The last entry wraps a valid request in an array; a reader that looked inside would answer
    // it with the settings.
    const nlohmann::json bodies[] = {
        "session", 42, 1.5, true, nullptr, nlohmann::json::array({{{"action", "setSettings"}}}),
    };
    for (const char* channel : {"kalvoDownload", "mevNative"}) {
        for (const auto& body : bodies) {
            SCOPED_TRACE(std::string(channel) + " " + body.dump());
            const auto before = snapshot();
            web().postFromClient(channel, body);
            runUntilIdle();
            EXPECT_EQ(snapshot(), before);
        }
    }
}

TEST_F(ScriptMessages, UnknownChannelsAreDropped) {
    const auto before = snapshot();
    // Both messages have a body and a sender that mevNative would accept, which leaves the channel
    // name as the only reason to drop them. The first one shows that the name is matched by case.
    app->userContentControllerDidReceive(ScriptMessage{
        "mevnative", {{"action", "setSettings"}}, true, origin("http", "127.0.0.1", 18787)});
    app->userContentControllerDidReceive(ScriptMessage{
        "kalvoUpload", {{"action", "setSettings"}}, true, origin("http", "127.0.0.1", 18787)});
    runUntilIdle();
    EXPECT_EQ(snapshot(), before);
}

// Every message that fails a test leaves no trace: no event, no state change, no platform call.
class RejectedMessage : public BridgeHarness,
                        public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(RejectedMessage, HasNoEffect) {
    signIn();
    // Moves the feed away from its starting values. At cursor 0 and offline, a message that
    // wrongly reset the session would leave the feed looking the same.
    answerPoll(pageBody(7));
    ASSERT_EQ(app->probe().cursor, 7);
    ASSERT_TRUE(app->probe().feedOnline);
    const auto before = snapshot();
    web().postFromClient("mevNative", GetParam());
    runUntilIdle();
    EXPECT_EQ(snapshot(), before);
}

// Token and user are taken as json rather than as strings, so a row can put null, a number or an
// object in either place.
nlohmann::json session(nlohmann::json token, nlohmann::json user) {
    return {{"action", "session"}, {"token", std::move(token)}, {"user", std::move(user)}};
}

// Untyped for the same reason as in session(): a row may put a string, a boolean or an array where
// the number belongs.
nlohmann::json preview(nlohmann::json sound, nlohmann::json volume) {
    return {{"action", "previewSound"}, {"sound", std::move(sound)}, {"volume", std::move(volume)}};
}

// Rows about one field keep the other one good, so that each fails for its own reason. Those with
// a bad user carry kOtherToken, which would show as a change of session if it were installed over
// the one from signIn(). The lengths 15, 201 and 129 lie one step outside the limits. NaN needs
// its own row because it compares false with everything, so a test for "below 0 or above 1" alone
// would let it pass.
const nlohmann::json kRejected[] = {
    // no usable action
    nlohmann::json::object(),
    {{"action", nullptr}},
    {{"action", 2}},
    {{"action", nlohmann::json::array({"session"})}},
    {{"action", "unknown"}},
    {{"action", "Session"}, {"token", nullptr}},
    {{"action", "GETSETTINGS"}},
    {{"action", "setsettings"}},
    {{"action", "testnotification"}},
    {{"Action", "getSettings"}},
    // session: a missing or mistyped token, an invalid token, a missing or invalid user
    {{"action", "session"}},
    {{"action", "session"}, {"user", {{"id", kUser}}}},
    session(false, {{"id", kUser}}),
    session(12345678901234567, {{"id", kUser}}),
    session(nlohmann::json::object(), {{"id", kUser}}),
    session("tok_0123456789a", {{"id", kUser}}),  // 15 characters
    session("tok.0123456789abcdef", {{"id", kUser}}),
    session("tok 0123456789abcdef", {{"id", kUser}}),
    session(std::string(201, 'a'), {{"id", kUser}}),
    {{"action", "session"}, {"token", kOtherToken}},
    session(kOtherToken, nullptr),
    session(kOtherToken, "boris"),
    session(kOtherToken, nlohmann::json::array({"boris"})),
    session(kOtherToken, nlohmann::json::object()),
    session(kOtherToken, {{"id", 42}}),
    session(kOtherToken, {{"id", nullptr}}),
    session(kOtherToken, {{"id", ""}}),
    session(kOtherToken, {{"id", "bo ris"}}),
    session(kOtherToken, {{"id", "борис"}}),
    session(kOtherToken, {{"id", std::string(129, 'b')}}),
    session(kOtherToken, {{"name", "boris"}}),
    // previewSound
    {{"action", "previewSound"}},
    {{"action", "previewSound"}, {"sound", "pebble"}},
    {{"action", "previewSound"}, {"volume", 0.5}},
    preview("beep", 0.5),
    preview("Pebble", 0.5),
    preview("pebble.wav", 0.5),
    preview(1, 0.5),
    preview("pebble", "0.5"),
    preview("pebble", true),
    preview("pebble", nullptr),
    preview("pebble", nlohmann::json::array({0.5})),
    preview("pebble", -0.1),
    preview("pebble", 1.0000001),
    preview("pebble", 2),
    preview("pebble", -1),
    preview("pebble", std::numeric_limits<double>::quiet_NaN()),
    preview("pebble", std::numeric_limits<double>::infinity()),
    preview("pebble", -std::numeric_limits<double>::infinity()),
    // event
    {{"action", "event"}},
    {{"action", "event"}, {"event", "message"}},
    {{"action", "event"}, {"event", "file"}},
    {{"action", "event"}, {"event", "reconnected"}},
    {{"action", "event"}, {"event", "Sent"}},
    {{"action", "event"}, {"event", "error "}},
    {{"action", "event"}, {"event", 1}},
    {{"action", "event"}, {"event", nlohmann::json::array({"sent"})}},
    {{"action", "event"}, {"sound", "sent"}},
};

// Every entry becomes a test with a fresh fixture, so a row that does leave a trace cannot spoil
// the next one.
INSTANTIATE_TEST_SUITE_P(Bodies, RejectedMessage, ::testing::ValuesIn(kRejected));

// The accepted forms of each action, and the operation each reaches.
class AcceptedMessage : public BridgeHarness {
protected:
    // Every test starts from the session of signIn(), which the hand-over must replace and the
    // logout must clear.
    void SetUp() override {
        BridgeHarness::SetUp();
        signIn();
    }
};

TEST_F(AcceptedMessage, SessionHandOverAndLogout) {
    // Replaces a running session, and the additional `name` inside the user does not get in the
    // way.
    native(session(kOtherToken, {{"id", "boris"}, {"name", "Борис"}}));
    EXPECT_EQ(app->probe().sessionToken, kOtherToken);
    EXPECT_EQ(app->probe().sessionUserID, "boris");

    // The longest token and identifier, from the whole alphabet.
    const std::string token = std::string(190, 'Z') + "az09_-AZ09";
    // 190 letters and the 10 characters of `az09_-AZ09` make 200; 127 dashes and an underscore
    // make 128. One character more of either is among the rejected bodies.
    const std::string id = std::string(127, '-') + "_";
    native(session(token, {{"id", id}}));
    EXPECT_EQ(app->probe().sessionToken, token);
    EXPECT_EQ(app->probe().sessionUserID, id);

    // A null token logs out; whatever "user" holds is not looked at.
    native(session(nullptr, 42));
    EXPECT_FALSE(app->probe().sessionToken);
    EXPECT_FALSE(app->probe().sessionUserID);

    // A session is needed again, or the second logout, this time with no `user` key at all, would
    // have nothing to clear.
    signIn();
    native({{"action", "session"}, {"token", nullptr}});
    EXPECT_FALSE(app->probe().sessionToken);
}

TEST_F(AcceptedMessage, GetSettingsReadsThePermissionBeforeAnswering) {
    // Holding the answers opens a gap in which the query is out but the settings must not have
    // been sent yet. An answer sent too early could not carry the new status.
    platform.notifications.holdStatusQueries = true;
    platform.notifications.status = AuthorizationStatus::Denied;
    const int queries = platform.notifications.statusQueries;
    native({{"action", "getSettings"}, {"extra", 1}});
    EXPECT_EQ(platform.notifications.statusQueries, queries + 1);
    EXPECT_TRUE(web().events("mev-settings").empty());

    platform.notifications.answerStatusQueries();
    runUntilIdle();
    const auto events = web().events("mev-settings");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].detail.at("notificationPermission"), "denied");
}

TEST_F(AcceptedMessage, SetSettingsAlwaysAnswersOnce) {
    // A full set, a string in its place and no settings at all. All three answers must report the
    // volume 0.25, so a bad or missing value leaves the settings of the first message in force.
    native({{"action", "setSettings"}, {"settings", otherSettings()}});
    native({{"action", "setSettings"}, {"settings", "everything"}});
    native({{"action", "setSettings"}});
    const auto events = web().events("mev-settings");
    ASSERT_EQ(events.size(), 3u);
    for (const auto& event : events) EXPECT_EQ(event.detail.at("volume"), 0.25);
    EXPECT_FALSE(app->probe().settings.soundsEnabled);
}

TEST_F(AcceptedMessage, PreviewPlaysTheSoundAtTheGivenVolumeEvenWithSoundsOff) {
    native({{"action", "setSettings"}, {"settings", settingsWith("soundsEnabled", false)}});
    ASSERT_FALSE(app->probe().settings.soundsEnabled);
    struct Case {
        const char* sound;
        // Kept as json so that the integer 1 and the floating-point 1.0 stay different inputs.
        nlohmann::json volume;
        float played;
    };
    const Case cases[] = {
        {"pebble", 0.5, 0.5f},
        {"harbor", 1, 1.0f},  // an integer is a number too; the upper bound is included
        {"lift", 1.0, 1.0f},
        {"ember", 1e-9, 1e-9f},  // just above the lower bound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sound);
        advance(1);  // previews are not spaced, but keep each case on its own
        const auto players = platform.fakeAudio.players.size();
        native(preview(c.sound, c.volume));
        ASSERT_EQ(platform.fakeAudio.players.size(), players + 1);
        const auto& state = *platform.fakeAudio.players.back();
        EXPECT_EQ(state.path, std::string("/resources/Sounds/") + c.sound + ".wav");
        // The tolerance of EXPECT_FLOAT_EQ is relative, a few units in the last place, so 1e-9
        // played as 0 would still fail.
        EXPECT_FLOAT_EQ(state.volume, c.played);
        EXPECT_TRUE(state.playing);
    }
}

TEST_F(AcceptedMessage, PageEventsPlayTheirSounds) {
    native({{"action", "event"}, {"event", "sent"}});
    ASSERT_EQ(platform.fakeAudio.players.size(), 1u);
    EXPECT_EQ(platform.fakeAudio.players[0]->path, "/resources/Sounds/lift.wav");

    // Time passes between the two events so that any spacing of sounds, from which previews are
    // exempt, cannot hold back the second.
    advance(1);
    native({{"action", "event"}, {"event", "error"}, {"extra", true}});
    ASSERT_EQ(platform.fakeAudio.players.size(), 2u);
    EXPECT_EQ(platform.fakeAudio.players[1]->path, "/resources/Sounds/ember.wav");
}

TEST_F(AcceptedMessage, RequestNotificationsAsksForAlertSoundAndBadge) {
    native({{"action", "requestNotifications"}});
    // One request has to carry all the options together.
    ASSERT_EQ(platform.notifications.authorizationRequests.size(), 1u);
    EXPECT_EQ(platform.notifications.authorizationRequests[0], 7u);
    // The answer ends in the settings with the permission as it is now.
    EXPECT_EQ(web().events("mev-settings").size(), 1u);
}

TEST_F(AcceptedMessage, TestNotificationIsStarted) {
    const int queries = platform.notifications.statusQueries;
    native({{"action", "testNotification"}});
    // Asks for at least one more query and leaves the exact number open.
    EXPECT_GT(platform.notifications.statusQueries, queries);
    ASSERT_FALSE(platform.notifications.added.empty());
    // rfind() with position 0 can match only at the very start, so this tests the prefix and
    // leaves the rest of the identifier free.
    EXPECT_EQ(platform.notifications.added.back().identifier.rfind("mev-test-", 0), 0u);
}

}  // namespace
}  // namespace mev::fake
