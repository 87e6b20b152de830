// SPDX-License-Identifier: GPL-3.0-or-later
// GLibMainQueue and GLibClock on the real default main context and real time.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "platform/linux/system/GLibClock.hpp"
#include "platform/linux/system/GLibMainQueue.hpp"

namespace mev {
namespace {

using testing::runFor;
using testing::runUntil;

TEST(MainQueueTest, AsyncRunsLaterOnTheMainThreadInOrderFromAnyThread) {
    GLibMainQueue queue;
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    queue.async([&] { order.push_back(1); });
    queue.async([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()) << "ran inside async()";

    std::thread other([&] {
        queue.async([&] {
            order.push_back(3);
            threads.push_back(std::this_thread::get_id());
        });
    });
    other.join();
    ASSERT_TRUE(runUntil([&] { return order.size() == 3; }, 5));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(threads.at(0), mainThread);
}

TEST(MainQueueTest, AfterFiresOnceNotBeforeItsTime) {
    GLibMainQueue queue;
    GLibClock clock;
    const double start = clock.now();
    std::vector<double> fired;
    queue.after(0.3, [&] { fired.push_back(clock.now() - start); });
    ASSERT_TRUE(runUntil([&] { return !fired.empty(); }, 5));
    runFor(0.4);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_GE(fired[0], 0.3);
    EXPECT_LT(fired[0], 0.3 + 0.25);
}

TEST(MainQueueTest, RepeatingFiresOnePeriodFromNowThenEveryPeriodUntilCancelled) {
    GLibMainQueue queue;
    GLibClock clock;
    const double period = 0.3;
    const double leeway = 0.25;
    const double start = clock.now();
    std::vector<double> fired;
    auto timer = queue.repeating(period, leeway, [&] { fired.push_back(clock.now()); });
    ASSERT_TRUE(runUntil([&] { return fired.size() == 4; }, 5));
    timer->cancel();
    const auto count = fired.size();
    runFor(0.8);
    EXPECT_EQ(fired.size(), count) << "fired after cancel()";

    // A fixed schedule: the n-th fire lies in [n periods, n periods + leeway) from the start,
    // whatever the dispatch delays before it, so the timer does not drift.
    for (std::size_t i = 0; i < fired.size(); ++i) {
        const double due = static_cast<double>(i + 1) * period;
        EXPECT_GE(fired[i] - start, due) << "fire " << i;
        EXPECT_LT(fired[i] - start, due + leeway) << "fire " << i;
    }
}

TEST(MainQueueTest, TimersShareAWakeupWithinTheirLeeway) {
    // B is due 0.1 s after A each period; with a 0.25 s leeway it waits for A's fire, so the
    // two wake the process once. Without a leeway each keeps its own time.
    GLibMainQueue queue;
    GLibClock clock;
    const double period = 0.3;
    const double start = clock.now();
    std::vector<double> a, b, c;
    auto timerA = queue.repeating(period, 0.25, [&] { a.push_back(clock.now() - start); });
    runFor(0.1);
    const double startB = clock.now() - start;
    auto timerB = queue.repeating(period, 0.25, [&] { b.push_back(clock.now() - start); });
    auto timerC = queue.repeating(period, 0, [&] { c.push_back(clock.now() - start); });
    ASSERT_TRUE(runUntil([&] { return b.size() >= 3 && c.size() >= 3; }, 5));
    timerA->cancel();
    timerB->cancel();
    timerC->cancel();
    for (std::size_t i = 0; i < 3; ++i) {
        const double dueB = startB + static_cast<double>(i + 1) * period;
        EXPECT_GE(b[i], dueB) << "fire " << i;
        EXPECT_LT(b[i], dueB + 0.25) << "fire " << i;
        // B fired in the same dispatch as one of A's fires.
        const bool joined =
            std::any_of(a.begin(), a.end(), [&](double t) { return std::abs(t - b[i]) < 0.002; });
        EXPECT_TRUE(joined) << "fire " << i << " at " << b[i] << " did not share A's wakeup";
        EXPECT_GE(c[i], dueB) << "fire " << i;
        EXPECT_LT(c[i] - dueB, 0.05) << "a timer without leeway was held back";
    }
}

TEST(MainQueueTest, ALateLoopCollapsesMissedFiresIntoOne) {
    GLibMainQueue queue;
    GLibClock clock;
    const double start = clock.now();
    std::vector<double> fired;
    auto timer = queue.repeating(0.1, 0.02, [&] {
        fired.push_back(clock.now() - start);
        // The first action holds the loop for three periods.
        if (fired.size() == 1) g_usleep(350 * 1000);
    });
    ASSERT_TRUE(runUntil([&] { return fired.size() == 3; }, 5));
    timer->cancel();
    // After the hold-up at 0.1..0.45 the next fire is at 0.5, not a burst of 0.2, 0.3, 0.4.
    EXPECT_GE(fired[1], 0.5);
    EXPECT_LT(fired[1], 0.5 + 0.02 + 0.08);
    // The one after keeps the schedule, however late the dispatch of that fire was.
    EXPECT_GE(fired[2], 0.6);
}

TEST(MainQueueTest, WholeSecondPeriodsKeepTheirFirstFire) {
    // The health timer's period: the first check comes two seconds after launch, not up to a
    // second later as batched second-granularity timeouts would have it.
    GLibMainQueue queue;
    GLibClock clock;
    const double start = clock.now();
    double first = 0;
    auto timer = queue.repeating(2, 0.25, [&] {
        if (first == 0) first = clock.now() - start;
    });
    ASSERT_TRUE(runUntil([&] { return first > 0; }, 5));
    EXPECT_GE(first, 2.0);
    EXPECT_LT(first, 2.25);
}

TEST(MainQueueTest, TimerStopsWhenDestroyedOrCancelledFromItsOwnAction) {
    GLibMainQueue queue;
    int destroyedCount = 0;
    auto destroyed = queue.repeating(0.05, 0.25, [&] { ++destroyedCount; });
    destroyed.reset();

    int selfCount = 0;
    std::unique_ptr<Timer> self;
    self = queue.repeating(0.05, 0.25, [&] {
        ++selfCount;
        self->cancel();
    });
    runFor(0.4);
    EXPECT_EQ(destroyedCount, 0);
    EXPECT_EQ(selfCount, 1);
}

TEST(MainQueueTest, BackgroundWorkRunsOnAnotherThreadAndHopsBack) {
    GLibMainQueue queue;
    const auto mainThread = std::this_thread::get_id();
    std::thread::id workThread;
    std::thread::id backThread;
    bool back = false;
    queue.background([&] {
        workThread = std::this_thread::get_id();
        queue.async([&] {
            backThread = std::this_thread::get_id();
            back = true;
        });
    });
    ASSERT_TRUE(runUntil([&] { return back; }, 5));
    EXPECT_NE(workThread, mainThread);
    EXPECT_EQ(backThread, mainThread);
}

TEST(MainQueueTest, DestroyingTheQueueWaitsForQueuedWork) {
    std::atomic<int> done{0};
    {
        GLibMainQueue queue;
        for (int i = 0; i < 8; ++i) {
            queue.background([&] {
                g_usleep(20'000);
                ++done;
            });
        }
    }
    EXPECT_EQ(done.load(), 8);
}

TEST(MainQueueTest, ClockIsMonotonicSeconds) {
    GLibClock clock;
    const double a = clock.now();
    g_usleep(50'000);
    const double b = clock.now();
    EXPECT_GE(b - a, 0.05);
    EXPECT_LT(b - a, 0.5);
}

}  // namespace
}  // namespace mev
