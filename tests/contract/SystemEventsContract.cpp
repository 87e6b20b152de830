// SPDX-License-Identifier: GPL-3.0-or-later
// The system events: a resume and a burst of network changes reach the delegate alike from
// the fake and from logind and the network monitor: each once, on the main loop after what
// caused it, and not at all once the delegate is gone.

#include <gtest/gtest.h>

#include "Worlds.hpp"

namespace mev::contract {
namespace {

class Counter : public SystemEventsDelegate {
public:
    void systemDidWake() override { ++wakes; }
    void networkDidChange() override { ++networkChanges; }
    int wakes = 0;
    int networkChanges = 0;
};

// Longer than the quiet moment the Linux events wait for.
constexpr double kSettle = 1.0;

template <class W>
class SystemEventsContract : public ::testing::Test {
protected:
    SystemEventsContract() : events(world.systemEvents()) { events.setDelegate(&counter); }

    W world;
    SystemEvents& events;
    Counter counter;
};

using Worlds = ::testing::Types<FakeWorld, LinuxWorld>;
TYPED_TEST_SUITE(SystemEventsContract, Worlds, WorldNames);

TYPED_TEST(SystemEventsContract, AResumeIsOneWakeAfterTheFact) {
    Counter& counter = this->counter;
    this->world.resume();
    EXPECT_EQ(counter.wakes, 0) << "reported inside the resume";
    ASSERT_TRUE(this->world.runUntil([&] { return counter.wakes == 1; }, 5));
    this->world.runFor(kSettle);
    EXPECT_EQ(counter.wakes, 1);
    EXPECT_EQ(counter.networkChanges, 0);

    this->world.resume();
    ASSERT_TRUE(this->world.runUntil([&] { return counter.wakes == 2; }, 5));
}

TYPED_TEST(SystemEventsContract, ABurstOfNetworkChangesIsOneCallAfterTheBurst) {
    Counter& counter = this->counter;
    this->world.networkBurst(5);
    EXPECT_EQ(counter.networkChanges, 0) << "reported inside the burst";
    ASSERT_TRUE(this->world.runUntil([&] { return counter.networkChanges == 1; }, 5));
    this->world.runFor(kSettle);
    EXPECT_EQ(counter.networkChanges, 1);
    EXPECT_EQ(counter.wakes, 0);
}

TYPED_TEST(SystemEventsContract, NothingIsReportedOnceTheDelegateIsGone) {
    Counter& counter = this->counter;
    // Pending when the delegate goes: dropped.
    this->world.resume();
    this->world.networkBurst(1);
    this->events.setDelegate(nullptr);
    this->world.runFor(kSettle);
    this->world.resume();
    this->world.networkBurst(2);
    this->world.runFor(kSettle);
    EXPECT_EQ(counter.wakes, 0);
    EXPECT_EQ(counter.networkChanges, 0);
}

}  // namespace
}  // namespace mev::contract
