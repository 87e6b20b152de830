// SPDX-License-Identifier: GPL-3.0-or-later
// The main queue and clock: the fake's and GLib's behave alike.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Worlds.hpp"

namespace mev::contract {
namespace {

using namespace std::chrono_literals;

// Virtual time is a sum of doubles; a fire at its due time may come out a rounding short.
constexpr double kRounding = 1e-9;

// Every test gets a fresh world with its own queue and clock. The thread that runs the test body
// is the main thread, and queued tasks run on it while the world turns the loop.
template <class W>
class MainQueueContract : public ::testing::Test {
protected:
    W world;
};

using Worlds = ::testing::Types<FakeWorld, LinuxWorld>;
TYPED_TEST_SUITE(MainQueueContract, Worlds, WorldNames);

TYPED_TEST(MainQueueContract, AsyncRunsOnALaterTurnInOrderOnTheMainThreadFromAnyThread) {
    MainQueue& queue = this->world.queue();
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    // Needs no lock, although one task is queued from another thread: all of them are expected to
    // run on the main thread, and the thread ids are kept to prove it.
    auto record = [&](int n) {
        order.push_back(n);
        threads.push_back(std::this_thread::get_id());
    };
    queue.async([&] {
        record(1);
        // Queued from a task: after those already waiting.
        queue.async([&] { record(4); });
    });
    queue.async([&] { record(2); });
    std::thread other([&] { queue.async([&] { record(3); }); });
    // Joining before the loop turns fixes the order: 3 is queued after 2, and before task 1 gets
    // to run and queue 4.
    other.join();
    EXPECT_TRUE(order.empty()) << "ran inside async()";

    ASSERT_TRUE(this->world.runUntil([&] { return order.size() == 4; }, 5));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    for (const auto& thread : threads) EXPECT_EQ(thread, mainThread);
}

TYPED_TEST(MainQueueContract, BackgroundWorkRunsOnAnotherThreadAfterTheCallAndHopsBack) {
    MainQueue& queue = this->world.queue();
    const auto mainThread = std::this_thread::get_id();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread::id workThread;
    std::thread::id backThread;
    bool returnedFirst = false;
    bool back = false;
    // The shared future is captured by value, so the work has its own handle on the promise's
    // state.
    queue.background([&, released] {
        workThread = std::this_thread::get_id();
        // Released by the caller once background() has returned.
        returnedFirst = released.wait_for(5s) == std::future_status::ready;
        queue.async([&] {
            backThread = std::this_thread::get_id();
            back = true;
        });
    });
    // Comes after background() has returned. Were the work run inside that call, its wait would
    // end after 5 seconds with returnedFirst false, and the test would fail instead of hanging.
    release.set_value();
    ASSERT_TRUE(this->world.runUntil([&] { return back; }, 10));
    EXPECT_TRUE(returnedFirst) << "background() waited for its work";
    EXPECT_NE(workThread, mainThread);
    EXPECT_EQ(backThread, mainThread);
}

TYPED_TEST(MainQueueContract, DrainWaitsForQueuedWorkAndWhatItQueuesButRunsNoMainLoopTask) {
    MainQueue& queue = this->world.queue();
    // Atomic because jobs may run on several threads at once. The hopped counter is a plain int,
    // since only main-loop tasks and the test itself touch it.
    std::atomic<int> done{0};
    int hopped = 0;
    auto job = [&] {
        // The pause makes it likely that a drain which does not wait would return with jobs
        // unfinished.
        std::this_thread::sleep_for(20ms);
        ++done;
        queue.async([&] { ++hopped; });
    };
    for (int i = 0; i < 3; ++i) queue.background(job);
    // Work queued by other work counts as well: three direct jobs and this nested one make the 4
    // expected below.
    queue.background([&] { queue.background(job); });

    this->world.drain();
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(hopped, 0) << "drain ran main-loop tasks";
    ASSERT_TRUE(this->world.runUntil([&] { return hopped == 4; }, 5));
}

TYPED_TEST(MainQueueContract, DestroyingTheQueueRunsTheWorkStillQueuedFirst) {
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i) {
        // Six jobs of 20 ms each are queued and the queue is destroyed straight away, without
        // turning the loop, so destruction itself has to wait for them.
        this->world.queue().background([&] {
            std::this_thread::sleep_for(20ms);
            ++done;
        });
    }
    this->world.destroyQueue();
    EXPECT_EQ(done.load(), 6);
}

TYPED_TEST(MainQueueContract, AfterFiresOnceNotBeforeItsTime) {
    MainQueue& queue = this->world.queue();
    Clock& clock = this->world.clock();
    const double start = clock.now();
    std::vector<double> fired;
    bool zero = false;
    queue.after(0.3, [&] { fired.push_back(clock.now() - start); });
    queue.after(0, [&] { zero = true; });
    EXPECT_FALSE(zero) << "ran inside after()";

    // Half of the 0.3 seconds: enough for the zero delay to fire, too early for the other.
    this->world.runFor(0.15);
    EXPECT_TRUE(zero);
    EXPECT_TRUE(fired.empty()) << "fired early";
    ASSERT_TRUE(this->world.runUntil([&] { return !fired.empty(); }, 5));
    // Leaves time for a second fire, which would make the count below 2.
    this->world.runFor(0.3);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_GE(fired[0], 0.3 - kRounding);
    EXPECT_LT(fired[0], 0.3 + 0.25);
}

TYPED_TEST(MainQueueContract, RepeatingKeepsAFixedScheduleFromOnePeriodOnUntilCancelled) {
    Clock& clock = this->world.clock();
    const double period = 0.2;
    const double leeway = 0.1;
    const double start = clock.now();
    std::vector<double> fired;
    auto timer = this->world.queue().repeating(period, leeway,
                                               [&] { fired.push_back(clock.now() - start); });
    EXPECT_TRUE(fired.empty()) << "fired inside repeating()";
    ASSERT_TRUE(this->world.runUntil([&] { return fired.size() == 3; }, 5));
    timer->cancel();
    // Covers at least two further periods, so a timer that ran on after cancel() would be noticed.
    this->world.runFor(0.5);
    ASSERT_EQ(fired.size(), 3u) << "fired after cancel()";
    for (std::size_t i = 0; i < fired.size(); ++i) {
        // Due times count from the start and not from the previous fire: 0.2, 0.4 and 0.6. With
        // the leeway the fires must come before 0.35, 0.55 and 0.75, so lateness may not add up
        // from one to the next.
        const double due = static_cast<double>(i + 1) * period;
        EXPECT_GE(fired[i], due - kRounding) << "fire " << i;
        // The leeway, and a little for the loop's own delay.
        EXPECT_LT(fired[i], due + leeway + 0.05) << "fire " << i;
    }
}

TYPED_TEST(MainQueueContract, ATimerStopsWhenCancelledFromItsActionOrLetGo) {
    MainQueue& queue = this->world.queue();
    int selfCancelled = 0;
    // Declared ahead of the timer so that the action can reach it by reference. It is assigned
    // before the loop turns, and so before the action can run.
    std::unique_ptr<Timer> self;
    self = queue.repeating(0.05, 0, [&] {
        ++selfCancelled;
        self->cancel();
        self->cancel();
    });
    int letGo = 0;
    auto dropped = queue.repeating(0.05, 0, [&] { ++letGo; });
    // Let go before the loop has turned even once, so not a single fire is allowed.
    dropped.reset();
    int kept = 0;
    auto running = queue.repeating(0.05, 0, [&] { ++kept; });

    this->world.runFor(0.4);
    // The action cancels its own timer while it is running, twice, and must neither run again nor
    // be upset by the second call.
    EXPECT_EQ(selfCancelled, 1);
    // The 0.4 seconds hold about eight periods of 0.05. The timer that was kept need only manage
    // three, which leaves room for a slow loop.
    EXPECT_EQ(letGo, 0) << "a timer no one holds kept firing";
    EXPECT_GE(kept, 3) << "the timer that was kept stopped";
    running.reset();
    self.reset();
}

}  // namespace
}  // namespace mev::contract
