// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/fake/Harness.hpp"

namespace mev::fake::alerts {

// Where the controller's sounds come from on the fake platform.
inline std::string soundPath(const std::string& sound) {
    return "/resources/Sounds/" + sound + ".wav";
}

// An event as the server writes it into the feed.
inline nlohmann::json feedEvent(std::int64_t id, const std::string& user = "boris",
                                const std::string& text = "привет",
                                const std::string& room = "general") {
    return {{"id", id}, {"room_id", room}, {"user_id", user}, {"name", "Борис"}, {"text", text}};
}

inline nlohmann::json fileEvent(std::int64_t id, const std::string& fileName = "plan.pdf") {
    nlohmann::json event = feedEvent(id, "boris", "");
    event["file"] = {{"name", fileName}};
    return event;
}

inline std::string pageBody(std::int64_t cursor, const std::vector<nlohmann::json>& events = {},
                            bool hasMore = false) {
    return nlohmann::json{{"cursor", cursor}, {"events", events}, {"has_more", hasMore}}.dump();
}

// A controller with the web client loaded, on which the tests of mev's alerts run.
class AlertsTest : public Harness {
protected:
    // Launched with the page ready, signed in as kUser and the feed positioned at `position`.
    void startOnline(std::int64_t position = 10) {
        launchToReady();
        signIn();
        answerFeed(200, pageBody(position));
        ASSERT_TRUE(app->probe().feedOnline);
        ASSERT_EQ(app->probe().cursor, position);
    }

    // Answers the activity request in flight and runs the controller's completion.
    void answerFeed(int status, const std::string& body) {
        auto request = platform.openRequest(kActivityUrl);
        ASSERT_TRUE(request) << "no activity request in flight";
        request->respond(status, body);
        runUntilIdle();
    }

    void failFeed() {
        auto request = platform.openRequest(kActivityUrl);
        ASSERT_TRUE(request) << "no activity request in flight";
        request->fail();
        runUntilIdle();
    }

    // Changes the settings as the settings screen does: the whole record from the page.
    void changeSettings(const MevSettings& settings) {
        web().postFromClient("mevNative",
                             {{"action", "setSettings"}, {"settings", settings.dictionary()}});
        runUntilIdle();
        ASSERT_EQ(app->probe().settings, settings) << "the page's settings were refused";
    }

    // Leaves unread messages behind, received as from the feed while out of sight.
    void receiveUnread(std::int64_t count) {
        ASSERT_FALSE(app->isForeground());
        const std::int64_t before = app->probe().unread;
        for (std::int64_t id = 1; id <= count; ++id) app->receive(feedEvent(id), false);
        runUntilIdle();
        ASSERT_EQ(app->probe().unread, before + count);
    }

    std::size_t feedRequestCount() const { return platform.requests(kActivityUrl).size(); }

    // The user closes the window; with background operation on it is only hidden.
    void hideWindow() {
        window().userCloses();
        ASSERT_FALSE(app->isForeground());
    }

    std::vector<FakeWebView::PageEvent> notices() { return web().events("mev-native-event"); }

    std::vector<std::string> noticeTitles() {
        std::vector<std::string> titles;
        for (const auto& notice : notices()) titles.push_back(notice.detail.value("title", ""));
        return titles;
    }

    // The sound files of every player made, in order.
    std::vector<std::string> soundsMade() const {
        std::vector<std::string> paths;
        for (const auto& player : platform.fakeAudio.players) paths.push_back(player->path);
        return paths;
    }

    std::vector<std::string> addedIdentifiers() const {
        std::vector<std::string> ids;
        for (const auto& request : platform.notifications.added) ids.push_back(request.identifier);
        return ids;
    }
};

}  // namespace mev::fake::alerts
