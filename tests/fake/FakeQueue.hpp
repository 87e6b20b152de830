#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/MainQueue.hpp"
#include "tests/fake/CallLog.hpp"

namespace mev::fake {

// The main queue and clock on virtual time. Nothing runs until a test calls runUntilIdle()
// or advance(); time moves only in advance().
class FakeQueue final : public MainQueue, public Clock {
public:
    struct TimerRecord {
        double period = 0;
        double leeway = 0;
        bool cancelled = false;
        int fired = 0;
    };

    explicit FakeQueue(CallLog& log) : log_(log) {}

    void async(std::function<void()> task) override;
    void after(double seconds, std::function<void()> task) override;
    std::unique_ptr<Timer> repeating(double periodSeconds, double leewaySeconds,
                                     std::function<void()> action) override;
    void background(std::function<void()> work) override;
    double now() const override { return now_; }

    // Runs every task that is due now, also those that running tasks add, until none is left.
    void runUntilIdle();
    // Moves time forward, running each task at its due time, then runs until idle.
    void advance(double seconds);

    std::size_t pendingTasks() const { return tasks_.size(); }
    const std::vector<std::shared_ptr<TimerRecord>>& timers() const { return timers_; }
    int backgroundJobs() const { return backgroundJobs_; }

private:
    struct Task {
        double due;
        std::uint64_t seq;
        std::function<void()> run;
    };
    void schedule(double due, std::function<void()> run);
    void scheduleTimer(std::shared_ptr<TimerRecord> record,
                       std::shared_ptr<std::function<void()>> action);
    bool runNext(double limit);

    CallLog& log_;
    double now_ = 1000.0;
    std::uint64_t seq_ = 0;
    std::vector<Task> tasks_;
    std::vector<std::shared_ptr<TimerRecord>> timers_;
    int backgroundJobs_ = 0;
};

}  // namespace mev::fake
