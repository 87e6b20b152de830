// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fake/Harness.hpp"

namespace mev::fake {

// Helpers of the window, menu and lifecycle tests.
class AppHarness : public Harness {
protected:
    // Hands the settings over as the page's settings screen does.
    void changeSettings(const MevSettings& settings) {
        const nlohmann::json value = settings.dictionary();
        app->changeSettings(&value);
        runUntilIdle();
    }
    MevSettings withBackground(bool enabled) const {
        MevSettings settings = app->probe().settings;
        settings.backgroundEnabled = enabled;
        return settings;
    }

    // Answers the activity request in flight.
    void answerFeed(std::int64_t cursor, const std::vector<nlohmann::json>& events = {},
                    bool hasMore = false) {
        auto request = platform.openRequest(kActivityUrl);
        ASSERT_TRUE(request) << "no activity request in flight";
        request->respond(
            200,
            nlohmann::json{{"cursor", cursor}, {"events", events}, {"has_more", hasMore}}.dump());
        runUntilIdle();
    }
    void failFeed() {
        app->pollActivity();
        auto request = platform.openRequest(kActivityUrl);
        ASSERT_TRUE(request) << "no activity request in flight";
        request->fail();
        runUntilIdle();
    }

    // Signs in and receives `count` messages of another user, in pages of at most 100 as the
    // server hands out a backlog. Counted only while the window is out of sight.
    void signInAndReceive(std::int64_t count) {
        signIn();
        answerFeed(1);  // the first answer of a session only positions the feed
        app->pollActivity();
        std::int64_t next = 1;
        for (;;) {
            std::vector<nlohmann::json> events;
            while (events.size() < 100 && next <= count) {
                events.push_back({{"id", next},
                                  {"room_id", "general"},
                                  {"user_id", "boris"},
                                  {"name", "Борис"},
                                  {"text", "привет"}});
                ++next;
            }
            const bool more = next <= count;
            answerFeed(next, events, more);
            if (!more) return;
            advance(0.1);  // the controller asks for the next page by itself
        }
    }
};

}  // namespace mev::fake
