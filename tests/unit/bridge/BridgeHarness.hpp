#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fake/Harness.hpp"

namespace mev::fake {

inline constexpr const char* kOtherToken = "Other-token_0123456789";
inline constexpr const char* kFilesUrl = "http://127.0.0.1:18787/api/files/";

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

// A launched controller whose page is the ready web client, without going through the health
// check: the bridge's own behaviour does not depend on how the page got there.
class BridgeHarness : public Harness {
protected:
    void SetUp() override {
        platform.fakeDefaults.values[kDestinationKey] = "mev@server.test";
        launch();
        makeReady();
    }

    void makeReady() {
        app->loaded = true;
        web().currentUrl = parseUrl(kClientUrl);
        app->documentReady = true;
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
