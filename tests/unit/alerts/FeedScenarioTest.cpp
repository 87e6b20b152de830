// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/alerts/AlertsFixture.hpp"

namespace mev::fake::alerts {
namespace {

// The messenger's activity feed behind the fake HTTP session: it answers the controller's
// requests from its list of events with the cursors and "has_more" of the feed's contract,
// and fails the requests a test lines up in `script`.
class FeedServer {
public:
    enum class Outcome { Serve, ServerError, TransportError, Garbage, BrokenPage };

    void publish(nlohmann::json event) { events_.push_back(std::move(event)); }

    // The position after the newest event.
    std::int64_t head() const {
        return events_.empty() ? 1 : events_.back()["id"].get<std::int64_t>() + 1;
    }

    void answer(FakeHttpTask& task) {
        const std::string marker = "?after=";
        const auto at = task.request.url.find(marker);
        ASSERT_NE(at, std::string::npos) << task.request.url;
        const std::int64_t after = std::stoll(task.request.url.substr(at + marker.size()));
        if (task.header("Authorization") != std::string("Bearer ") + kToken) {
            task.respond(401, "{}");
            return;
        }

        Outcome outcome = Outcome::Serve;
        if (!script.empty()) {
            outcome = script.front();
            script.pop_front();
        }
        asked.push_back({after, outcome});

        switch (outcome) {
            case Outcome::ServerError:
                task.respond(502, "Bad Gateway");
                return;
            case Outcome::TransportError:
                task.fail();
                return;
            case Outcome::Garbage:
                task.respond(200, R"({"cursor": 4, "events": [)");
                return;
            case Outcome::Serve:
            case Outcome::BrokenPage:
                break;
        }

        if (after == 0) {
            // A new client is placed at the present; history is not replayed.
            task.respond(200, pageBody(head()));
            return;
        }
        std::vector<nlohmann::json> page;
        std::size_t next = 0;
        while (next < events_.size() && events_[next]["id"].get<std::int64_t>() < after) ++next;
        while (next < events_.size() && page.size() < 100) page.push_back(events_[next++]);
        const bool more = next < events_.size();
        const std::int64_t cursor = more ? page.back()["id"].get<std::int64_t>() + 1 : head();
        if (outcome == Outcome::BrokenPage) {
            // One event out of order spoils the whole page.
            nlohmann::json stray = page.empty() ? feedEvent(after - 1) : page.front();
            page.push_back(stray);
        }
        task.respond(200, pageBody(cursor, page, more));
    }

    struct Asked {
        std::int64_t after;
        Outcome outcome;
    };
    std::deque<Outcome> script;
    std::vector<Asked> asked;

private:
    std::vector<nlohmann::json> events_;
};

using Outcome = FeedServer::Outcome;

// Window hidden: events become system notifications; in front: in-page notices.
class FeedScenario : public AlertsTest, public ::testing::WithParamInterface<bool> {
protected:
    bool inFront() const { return GetParam(); }

    std::vector<std::int64_t> receivedIds() {
        std::vector<std::int64_t> ids;
        if (inFront()) {
            for (const auto& notice : notices()) {
                if (notice.detail["event"] == "message") {
                    EXPECT_TRUE(notice.detail["messageId"].is_number_integer());
                    ids.push_back(notice.detail["messageId"].get<std::int64_t>());
                }
            }
        } else {
            for (const auto& id : addedIdentifiers()) {
                EXPECT_EQ(id.rfind("message-", 0), 0u) << id;
                ids.push_back(std::stoll(id.substr(8)));
            }
        }
        return ids;
    }

    // Lets the controller poll on its own timers until it has caught up with the server.
    void drain() {
        for (int step = 0; step < 20000; ++step) {
            if (auto request = platform.openRequest(kActivityUrl)) {
                server.answer(*request);
                runUntilIdle();
            } else {
                advance(0.1);
            }
            if (server.script.empty() && app->probe().cursor == server.head() &&
                !app->probe().activityInFlight) {
                return;
            }
        }
        FAIL() << "the controller did not catch up; cursor " << app->probe().cursor;
    }

    FeedServer server;
};

TEST_P(FeedScenario, TwoHundredFiftyEventsArriveOnceAndInOrderDespiteFailures) {
    launchToReady();
    if (!inFront()) hideWindow();
    signIn();
    auto positioning = platform.openRequest(kActivityUrl);
    ASSERT_TRUE(positioning);
    server.answer(*positioning);
    runUntilIdle();
    ASSERT_EQ(app->probe().cursor, 1);

    // Identifiers with gaps; every tenth event is the signed-in user's own.
    std::vector<std::int64_t> expected;
    for (int k = 0; k < 250; ++k) {
        const std::int64_t id = 1 + 3 * k;
        const bool own = k % 10 == 9;
        server.publish(feedEvent(id, own ? kUser : "boris", "сообщение " + std::to_string(id)));
        if (!own) expected.push_back(id);
    }
    server.script = {Outcome::ServerError, Outcome::Serve,       Outcome::TransportError,
                     Outcome::BrokenPage,  Outcome::Garbage,     Outcome::Serve,
                     Outcome::BrokenPage,  Outcome::ServerError, Outcome::TransportError};
    drain();

    EXPECT_EQ(receivedIds(), expected);
    EXPECT_EQ(app->probe().unread, inFront() ? 0 : static_cast<std::int64_t>(expected.size()));
    EXPECT_TRUE(app->probe().feedOnline);

    // A failed or rejected answer never moves the cursor: the next request asks again from
    // the same position. Served pages hold at most 100 events each.
    const auto& asked = server.asked;
    for (std::size_t i = 0; i + 1 < asked.size(); ++i) {
        if (asked[i].outcome != Outcome::Serve) {
            EXPECT_EQ(asked[i + 1].after, asked[i].after) << "after request " << i;
        } else {
            EXPECT_GE(asked[i + 1].after, asked[i].after) << "after request " << i;
        }
    }
    int pages = 0;
    for (const auto& a : asked) {
        if (a.after > 0 && a.outcome == Outcome::Serve) ++pages;
    }
    EXPECT_EQ(pages, 3) << "250 events in pages of 100";
}

INSTANTIATE_TEST_SUITE_P(Window, FeedScenario, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InFront" : "Hidden"; });

}  // namespace
}  // namespace mev::fake::alerts
