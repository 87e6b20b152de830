// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alerts/ActivityFeed.hpp"
#include "link/Network.hpp"
#include "tests/fake/FakePlatform.hpp"

namespace mev::fake {
namespace {

// Drives the activity feed without the controller around it, to pin down which outcome each answer
// leads to. A test polls, answers the open request through the fake platform, runs the queue until
// the callback has fired, and turns the outcome into a short text to compare. The feed remembers
// its cursor and whether an outage has been told, so the order of answers within a test decides
// the results.
constexpr const char* kFeedUrl = "http://127.0.0.1:18787/api/activity";

// The feed on its own: a sequence of answers and the outcomes it comes to.
class FeedOutcomeTest : public ::testing::Test {
protected:
    // One poll answered as `answer` says: "page" (no events), "events" (two of others' and
    // one of the user's own), "more" (has_more), "fail" (transport), "500", "401",
    // "401+error", "bad" (200 with a body the parser refuses); "none" when no outcome came.
    std::string pollAnswered(const std::string& answer) {
        std::vector<FeedOutcome> outcomes;
        feed.poll("tok_0123456789abcdef", "anna",
                  [&](FeedOutcome outcome) { outcomes.push_back(std::move(outcome)); });
        // The lookup takes the bare address although the request carries a query such as
        // "?after=10".
        auto task = platform.openRequest(kFeedUrl);
        if (!task) return "no request";
        // Events lie in [after, cursor); the first answer of a session only positions it.
        const std::int64_t after = feed.cursor();
        // A new feed stands at 0, so its first page moves it to 10. The next answer then has
        // events 10, 11 and 12 and the cursor 20, which keeps the identifiers inside the range.
        const std::string cursor = std::to_string(after + 10);
        if (answer == "page") {
            task->respond(200, R"({"cursor": )" + cursor + R"(, "events": [], "has_more": false})");
        } else if (answer == "more") {
            task->respond(200, R"({"cursor": )" + cursor + R"(, "has_more": true, "events": [)" +
                                   event(after, "boris") + "]}");
        } else if (answer == "events") {
            task->respond(200, R"({"cursor": )" + cursor + R"(, "has_more": false, "events": [)" +
                                   event(after, "boris") + "," + event(after + 1, "anna") + "," +
                                   event(after + 2, "vera") + "]}");
        } else if (answer == "fail") {
            task->fail();
        } else if (answer == "500") {
            task->respond(500, "oops");
        } else if (answer == "401") {
            task->respond(401, "");
        } else if (answer == "bad") {
            task->respond(200, R"({"cursor": "x"})");
        }
        // The outcome is read only after the queue has run, since the answer may reach the
        // callback through it.
        platform.fakeQueue.runUntilIdle();
        if (outcomes.empty()) return "none";
        return describe(outcomes.back());
    }
    // The user name goes into the JSON unescaped, so it must hold no quotes or backslashes.
    static std::string event(std::int64_t id, const char* user) {
        return R"({"id": )" + std::to_string(id) + R"(, "room_id": "general", "user_id": ")" +
               user + R"(", "name": "N", "text": "t"})";
    }
    // The parts come in a fixed order and are left out when they don't apply: a recovered page
    // with two events gives "page, recovered, 2", an empty one just "page".
    static std::string describe(const FeedOutcome& outcome) {
        switch (outcome.kind) {
            case FeedOutcome::Kind::Expired:
                return "expired";
            case FeedOutcome::Kind::Lost:
                return outcome.tell ? "lost, told" : "lost";
            case FeedOutcome::Kind::Page:
                break;
        }
        std::string text = "page";
        if (outcome.recovered) text += ", recovered";
        if (!outcome.events.empty()) text += ", " + std::to_string(outcome.events.size());
        if (outcome.moreWaiting) text += ", more";
        return text;
    }

    // The order of these members matters: the network's session factory uses the platform and the
    // feed is built on the network, so each is constructed after what it needs and destroyed
    // before it.
    FakePlatform platform;
    Network network{[this](const HttpSessionConfiguration& configuration) {
                        return platform.makeHttpSession(configuration);
                    },
                    [](int) { return true; }};
    ActivityFeed feed{network};
};

// Answers and outcomes pair up by position. The name becomes part of the test's name, so it may
// hold only letters, digits and underscores.
struct SequenceCase {
    const char* name;
    std::vector<std::string> answers;
    std::vector<std::string> outcomes;
};

class FeedSequences : public FeedOutcomeTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(FeedSequences, ComeToTheirOutcomes) {
    const SequenceCase& c = GetParam();
    std::vector<std::string> outcomes;
    // One feed takes the whole sequence, so each answer meets the state left by those before it.
    for (const auto& answer : c.answers) outcomes.push_back(pollAnswered(answer));
    EXPECT_EQ(outcomes, c.outcomes);
}

// In the outage case the first failure after a success is told, the next two are silent, the
// following page reports the recovery and the last is plain again. An expired session does not
// count as a told outage: the failure after it is still told. Of the three events in "events", the
// one by "anna", who polls, is dropped, which leaves 2.
INSTANTIATE_TEST_SUITE_P(
    Answers, FeedSequences,
    ::testing::Values(
        SequenceCase{"failures_before_the_first_success_are_not_told",
                     {"fail", "500", "page"},
                     {"lost", "lost", "page"}},
        SequenceCase{"an_outage_is_told_once_and_its_end_too",
                     {"page", "fail", "bad", "500", "page", "page"},
                     {"page", "lost, told", "lost", "lost", "page, recovered", "page"}},
        SequenceCase{"the_users_own_events_are_left_out", {"page", "events"}, {"page", "page, 2"}},
        SequenceCase{"more_waiting", {"page", "more"}, {"page", "page, 1, more"}},
        SequenceCase{
            "expiry_comes_first", {"page", "401", "fail"}, {"page", "expired", "lost, told"}},
        SequenceCase{"recovery_with_events",
                     {"page", "fail", "events"},
                     {"page", "lost, told", "page, recovered, 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FeedOutcomeTest, AFailureKeepsTheCursorAndASuccessMovesIt) {
    pollAnswered("page");
    ASSERT_EQ(feed.cursor(), 10);
    pollAnswered("fail");
    EXPECT_EQ(feed.cursor(), 10);
    // This poll is left unanswered; only the address it asks for matters, which shows that the
    // failure did not lose the position.
    feed.poll("tok_0123456789abcdef", "anna", [](FeedOutcome) {});
    EXPECT_EQ(platform.openRequest(kFeedUrl)->request.url, std::string(kFeedUrl) + "?after=10");
}

TEST_F(FeedOutcomeTest, AnAnswerAfterARestartOrTerminationIsNeverReported) {
    // Both rounds share one feed. The restart goes first because it leaves nothing in flight for
    // the second poll, while termination keeps its request.
    for (const bool terminating : {false, true}) {
        int reported = 0;
        feed.poll("tok_0123456789abcdef", "anna", [&](FeedOutcome) { ++reported; });
        auto task = platform.openRequest(kFeedUrl);
        ASSERT_TRUE(task);
        if (terminating) {
            feed.cancelTask();
        } else {
            feed.restart();
        }
        platform.fakeQueue.runUntilIdle();
        // Cancelling may already have finished the task; if not, a valid answer arrives late and
        // must still go unreported.
        if (!task->finished())
            task->respond(200, R"({"cursor": 9, "events": [], "has_more": false})");
        platform.fakeQueue.runUntilIdle();
        EXPECT_EQ(reported, 0) << (terminating ? "termination" : "restart");
        EXPECT_EQ(feed.inFlight(), terminating) << "termination keeps the cancelled request";
    }
}

}  // namespace
}  // namespace mev::fake
