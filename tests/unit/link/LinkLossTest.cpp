// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/LinkLoss.hpp"

namespace mev {
namespace {

// One event on the link's time line.
struct Event {
    enum Kind { Load, Unload, Fail, Healthy } kind;
    double at;       // when it is seen
    double started;  // for Fail: when the failed request went out
};

struct LossCase {
    const char* name;
    std::vector<Event> events;
    double now;
    bool lost;
};

TEST(LinkLoss, TellsALossOnlyAfterSixSecondsOfFailureWhileTheClientIsLoaded) {
    const LossCase cases[] = {
        {"nothing failed", {{Event::Load, 0, 0}}, 100, false},
        {"failing for six seconds", {{Event::Load, 0, 0}, {Event::Fail, 13, 10}}, 16, true},
        {"not yet six", {{Event::Load, 0, 0}, {Event::Fail, 13, 10}}, 15.9, false},
        {"the earliest failed request counts",
         {{Event::Load, 0, 0}, {Event::Fail, 13, 12}, {Event::Fail, 13.5, 10}},
         16,
         true},
        {"back within six seconds",
         {{Event::Load, 0, 0}, {Event::Fail, 13, 10}, {Event::Healthy, 15, 0}},
         30,
         false},
        {"a new failure after the return starts again",
         {{Event::Load, 0, 0},
          {Event::Fail, 13, 10},
          {Event::Healthy, 15, 0},
          {Event::Fail, 18, 17}},
         22,
         false},
        {"failures on the connection page are not a loss",
         {{Event::Fail, 3, 1}, {Event::Load, 5, 0}},
         8,
         false},
        {"the client gone",
         {{Event::Load, 0, 0}, {Event::Fail, 13, 10}, {Event::Unload, 14, 0}},
         30,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkLoss loss;
        for (const auto& event : c.events) {
            switch (event.kind) {
                case Event::Load:
                    loss.clientLoaded(true);
                    break;
                case Event::Unload:
                    loss.clientLoaded(false);
                    break;
                case Event::Fail:
                    loss.failed(event.started);
                    break;
                case Event::Healthy:
                    loss.healthy();
                    break;
            }
        }
        EXPECT_EQ(loss.lost(c.now), c.lost);
        // due() says when lost() turns true, and only while it may.
        if (auto due = loss.due()) {
            EXPECT_FALSE(loss.lost(*due - 0.01));
            EXPECT_TRUE(loss.lost(*due));
        } else {
            EXPECT_FALSE(c.lost);
        }
    }
}

}  // namespace
}  // namespace mev
