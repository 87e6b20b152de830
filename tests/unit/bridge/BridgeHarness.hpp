// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fake/Harness.hpp"

namespace mev::fake {

inline constexpr const char* kOtherToken = "Other-token_0123456789";
inline constexpr const char* kFilesUrl = "http://127.0.0.1:18787/api/files/";
// A navigation error that is not a cancellation: the server could not be reached.
inline constexpr int kCannotConnect = -1004;

// The state a page message could touch, for "this message had no effect" checks.
struct Snapshot {
    std::size_t logEntries = 0;
    std::size_t scripts = 0;
    std::size_t players = 0;
    int defaultsWrites = 0;
    int savePanels = 0;
    int openPanels = 0;
    std::size_t alerts = 0;
    int statusQueries = 0;
    std::size_t authorizationRequests = 0;
    std::optional<std::string> sessionToken;
    std::optional<std::string> sessionUserID;
    std::int64_t generation = 0;
    std::int64_t cursor = 0;
    std::int64_t unread = 0;
    bool established = false;
    bool feedOnline = false;
    bool hadFeedFailure = false;
    MevSettings settings;
    std::string permission;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// A launched controller whose page is the ready web client, reached as at every start: the
// first probe answers healthily and the client's load finishes. The events that load sends on
// its own are cleared, so each test sees only what it caused.
class BridgeHarness : public Harness {
protected:
    void SetUp() override {
        platform.fakeDefaults.values[kDestinationKey] = "mev@server.test";
        launch();
        makeReady();
        web().scripts.clear();
    }

    // From the connection page back to the ready web client: the probe in flight, or the next
    // tick's, answers healthily, which loads the client, and the load finishes.
    void makeReady() {
        auto probe = platform.openRequest(kHealthUrl);
        if (!probe) {
            advance(2);
            probe = platform.openRequest(kHealthUrl);
        }
        ASSERT_TRUE(probe) << "no health probe to answer";
        probe->respond(200, R"({"ok": true})");
        runUntilIdle();
        web().finishLoading();
        runUntilIdle();
        ASSERT_TRUE(app->probe().documentReady);
    }

    // The page's navigation fails, so the connection page replaces the web client.
    void leavePage() {
        web().failLoading(kCannotConnect, /*provisional=*/false);
        runUntilIdle();
        ASSERT_FALSE(app->probe().documentReady);
    }

    // The user clicks a notification of `user` for `room`, as the centre reports it.
    void clickRoom(const std::string& room, const std::string& user) {
        Notification notification{"message-1",
                                  {{"mevTest", false}, {"mevUserID", user}, {"roomId", room}}};
        app->userNotificationCenterDidReceive(
            NotificationResponse{kDefaultActionIdentifier, notification}, [] {});
        runUntilIdle();
    }

    // Answers the activity request in flight and lets the controller take the answer.
    void answerPoll(const std::string& body) {
        auto poll = platform.openRequest(kActivityUrl);
        ASSERT_TRUE(poll) << "no activity request in flight";
        poll->respond(200, body);
        runUntilIdle();
    }

    static std::string pageBody(std::int64_t cursor,
                                const std::vector<nlohmann::json>& events = {}) {
        return nlohmann::json{{"cursor", cursor}, {"events", events}, {"has_more", false}}.dump();
    }

    // The settings in force with one member changed, for a "setSettings" message.
    nlohmann::json settingsWith(const std::string& member, nlohmann::json value) const {
        nlohmann::json settings = app->probe().settings.dictionary();
        settings[member] = std::move(value);
        return settings;
    }

    Snapshot snapshot() const {
        Snapshot s;
        s.logEntries = platform.log.entries().size();
        s.scripts = platform.web->scripts.size();
        s.players = platform.fakeAudio.players.size();
        s.defaultsWrites = platform.fakeDefaults.writes;
        s.savePanels = platform.fakePanels.savePanelsShown;
        s.openPanels = platform.fakePanels.openPanelsShown;
        s.alerts = platform.fakePanels.alerts.size();
        s.statusQueries = platform.notifications.statusQueries;
        s.authorizationRequests = platform.notifications.authorizationRequests.size();
        s.sessionToken = app->probe().sessionToken;
        s.sessionUserID = app->probe().sessionUserID;
        s.generation = app->probe().generation;
        s.cursor = app->probe().cursor;
        s.unread = app->probe().unread;
        s.established = app->probe().established;
        s.feedOnline = app->probe().feedOnline;
        s.hadFeedFailure = app->probe().hadFeedFailure;
        s.settings = app->probe().settings;
        s.permission = app->probe().permission;
        return s;
    }

    // Posts on the native channel as the web client and lets every completion run.
    void native(nlohmann::json body) {
        web().postFromClient("mevNative", std::move(body));
        runUntilIdle();
    }

    // Settings that differ from the defaults in every member.
    static nlohmann::json otherSettings() {
        return {
            {"soundsEnabled", false},
            {"volume", 0.25},
            {"notificationsEnabled", false},
            {"showMessagePreview", false},
            {"backgroundEnabled", false},
            {"sounds",
             {{"message", "harbor"},
              {"sent", "silent"},
              {"file", "pebble"},
              {"error", "lift"},
              {"reconnected", "ember"}}},
        };
    }
};

}  // namespace mev::fake
