// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <iostream>

#include "tests/sim/SupervisionSimulation.hpp"

namespace mev::sim {
namespace {

// A bounded run of the supervision's simulation: a few seeds, a few virtual hours each, the
// invariants checked after every step. tools/fuzz runs it far longer.
TEST(SupervisionSimulation, KeepsItsInvariantsOverHoursOfRandomEvents) {
    constexpr double kHours = 2;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        SupervisionSimulation simulation;
        SeededChoices choices(seed);
        const bool held = simulation.run(choices, kHours * 3600);
        ASSERT_TRUE(held) << "seed " << seed << "\n" << simulation.broken().value_or("");
        const auto& figures = simulation.figures();
        std::cout << "seed " << seed << ": " << figures.feedAnswers << " feed answers, "
                  << figures.feedEvents << " with events, " << figures.notifications
                  << " notified, " << figures.listens << " forwards listened, "
                  << figures.probesOnListen << " probes as they did\n";
        EXPECT_GT(figures.clientStarts, 10u) << "seed " << seed;
        EXPECT_GT(figures.notifications, 10u) << "seed " << seed << ": the feed never got through";
        EXPECT_GT(figures.clientLoads, 5u) << "seed " << seed;
        EXPECT_GT(figures.probesOnListen, 5u) << "seed " << seed << ": no forward was probed";
    }
}

}  // namespace
}  // namespace mev::sim
