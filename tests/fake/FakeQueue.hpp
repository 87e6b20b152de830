// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/MainQueue.hpp"
#include "tests/fake/CallLog.hpp"

namespace mev::fake {

// The main queue and clock on virtual time. Nothing runs until a test calls runUntilIdle()
// or advance(); time moves only in advance().
//
// As on the real platform, background work runs on a thread of its own (on its turn, while
// the main thread waits for it), async() may be called from that thread, a dropped timer is
// cancelled, and work still queued when the queue goes is run first.
class FakeQueue final : public MainQueue, public Clock {
public:
    struct TimerRecord {
        double period = 0;
        double leeway = 0;
        bool cancelled = false;
        int fired = 0;
    };

    explicit FakeQueue(CallLog& log) : log_(log) {}
    ~FakeQueue() override;
    FakeQueue(const FakeQueue&) = delete;
    FakeQueue& operator=(const FakeQueue&) = delete;

    void async(std::function<void()> task) override;
    void after(double seconds, std::function<void()> task) override;
    std::unique_ptr<Timer> repeating(double periodSeconds, double leewaySeconds,
                                     std::function<void()> action) override;
    void background(std::function<void()> work) override;
    double now() const override { return now_; }
    // The wall clock starts at `wallStart` and moves with virtual time; local time is UTC
    // shifted by `utcOffsetSeconds`.
    std::int64_t wallNow() const override;
    std::int64_t nextLocalTime(std::int64_t after, int hour, int minute) const override;
    LocalTime localTime(std::int64_t wall, std::int64_t reference) const override;
    // 2026-12-18 14:40 UTC, 17:40 local.
    std::int64_t wallStart = 1797604800;
    std::int64_t utcOffsetSeconds = 3 * 3600;

    // Runs every task that is due now, also those that running tasks add, until none is left.
    void runUntilIdle();
    // Moves time forward, running each task at its due time, then runs until idle.
    void advance(double seconds);
    // Runs the background work queued so far, and any it queues in turn, and nothing else.
    void drain();
    // Runs `task` once `seconds` of virtual time have passed, without a log entry: for the
    // fake's own deadlines.
    void runAfter(double seconds, std::function<void()> task) {
        schedule(now_ + seconds, false, std::move(task));
    }

    std::size_t pendingTasks() const { return tasks_.size(); }
    const std::vector<std::shared_ptr<TimerRecord>>& timers() const { return timers_; }
    int backgroundJobs() const { return backgroundJobs_; }

private:
    struct Task {
        double due;
        std::uint64_t seq;
        bool background;
        std::function<void()> run;
    };
    void schedule(double due, bool background, std::function<void()> run);
    void scheduleTimer(std::shared_ptr<TimerRecord> record,
                       std::shared_ptr<std::function<void()>> action);
    bool runNext(double limit);

    std::optional<Task> take(double limit, bool backgroundOnly);

    CallLog& log_;
    std::mutex mutex_;  // guards seq_ and tasks_: async() may come from a worker
    double now_ = 1000.0;
    std::uint64_t seq_ = 0;
    std::vector<Task> tasks_;
    std::vector<std::shared_ptr<TimerRecord>> timers_;
    int backgroundJobs_ = 0;
};

}  // namespace mev::fake
