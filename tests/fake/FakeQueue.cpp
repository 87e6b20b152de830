// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fake/FakeQueue.hpp"

#include <exception>
#include <limits>
#include <sstream>
#include <thread>

namespace mev::fake {
namespace {

// Runs queued work on virtual time, so a test decides when anything happens. Immediate, delayed,
// repeating and background work all go into one task list, from which take() picks the earliest
// and runNext() moves the clock to it and runs it. Background work gets a real thread, but the
// caller waits for it, so the two do not run side by side. A timer is a task that schedules itself
// again until the record it shares with its FakeTimer is marked cancelled.
class FakeTimer final : public Timer {
public:
    FakeTimer(CallLog& log, std::shared_ptr<FakeQueue::TimerRecord> record)
        : log_(log), record_(std::move(record)) {}
    // As on the platform, a timer stops when its owner lets go of it.
    ~FakeTimer() override {
        cancel();
        std::ostringstream entry;
        entry << "queue.timer.destroyed " << record_->period;
        log_.add(entry.str());
    }
    void cancel() override { record_->cancelled = true; }

private:
    CallLog& log_;
    std::shared_ptr<FakeQueue::TimerRecord> record_;
};

// Runs `work` on a thread of its own and waits for it; what it throws is thrown here.
void runOnWorker(const std::function<void()>& work) {
    // An exception that left the thread's function would end the program, so it is carried over
    // and thrown again after the join.
    std::exception_ptr thrown;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    worker.join();
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace

FakeQueue::~FakeQueue() {
    drain();
}

void FakeQueue::schedule(double due, bool background, std::function<void()> run) {
    // The lock covers both the sequence number and the insertion, as background work may schedule
    // from its own thread.
    std::lock_guard lock(mutex_);
    tasks_.push_back(Task{due, seq_++, background, std::move(run)});
}

void FakeQueue::async(std::function<void()> task) {
    schedule(now_, false, std::move(task));
}

void FakeQueue::after(double seconds, std::function<void()> task) {
    std::ostringstream entry;
    entry << "queue.after " << seconds;
    log_.add(entry.str());
    schedule(now_ + seconds, false, std::move(task));
}

void FakeQueue::scheduleTimer(std::shared_ptr<TimerRecord> record,
                              std::shared_ptr<std::function<void()>> action) {
    // The task shares the record and the action, so both outlive the FakeTimer. A cancelled
    // timer's task stays in the list and does nothing when it comes due. As the clock stands at
    // the due time when a task runs, a period of 5 armed at 0 fires at 5, 10 and 15.
    schedule(now_ + record->period, false, [this, record, action] {
        if (record->cancelled) return;
        ++record->fired;
        // Re-arm before running, as a dispatch source does: the action may cancel it.
        scheduleTimer(record, action);
        (*action)();
    });
}

std::unique_ptr<Timer> FakeQueue::repeating(double periodSeconds, double leewaySeconds,
                                            std::function<void()> action) {
    std::ostringstream entry;
    entry << "queue.timer " << periodSeconds << " leeway " << leewaySeconds;
    log_.add(entry.str());
    auto record = std::make_shared<TimerRecord>();
    record->period = periodSeconds;
    record->leeway = leewaySeconds;
    timers_.push_back(record);
    scheduleTimer(record, std::make_shared<std::function<void()>>(std::move(action)));
    return std::make_unique<FakeTimer>(log_, record);
}

void FakeQueue::background(std::function<void()> work) {
    {
        // The inner scope releases the mutex before schedule() locks it again.
        std::lock_guard lock(mutex_);
        ++backgroundJobs_;
    }
    schedule(now_, true, std::move(work));
}

std::optional<FakeQueue::Task> FakeQueue::take(double limit, bool backgroundOnly) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.end();
    for (auto candidate = tasks_.begin(); candidate != tasks_.end(); ++candidate) {
        if (backgroundOnly && !candidate->background) continue;
        // Among tasks due at the same time the lower sequence number wins, which keeps them in the
        // order they were scheduled.
        if (it == tasks_.end() || candidate->due < it->due ||
            (candidate->due == it->due && candidate->seq < it->seq)) {
            it = candidate;
        }
    }
    if (it == tasks_.end() || it->due > limit) return std::nullopt;
    // The task leaves the list before it runs, and the lock is released on return, so running work
    // can schedule more.
    Task task = std::move(*it);
    tasks_.erase(it);
    return task;
}

bool FakeQueue::runNext(double limit) {
    auto task = take(limit, false);
    if (!task) return false;
    // The clock moves only forward: a task due in the past runs at the current time.
    if (task->due > now_) now_ = task->due;
    if (task->background) {
        runOnWorker(task->run);
    } else {
        task->run();
    }
    return true;
}

void FakeQueue::drain() {
    // Runs background tasks alone, including those that such work adds, without moving the clock.
    // Foreground tasks stay in the list.
    while (auto task = take(std::numeric_limits<double>::infinity(), true)) {
        runOnWorker(task->run);
    }
}

void FakeQueue::runUntilIdle() {
    // Work that running tasks post for the current time is run too, so a task that keeps posting
    // itself with async() would stop this from returning.
    while (runNext(now_)) {
    }
}

void FakeQueue::advance(double seconds) {
    // Fixed first, since runNext() changes now_. From 2, advance(10) aims at 12, and a task due at
    // 5 sees the clock at 5.
    const double target = now_ + seconds;
    while (runNext(target)) {
    }
    now_ = target;
    runUntilIdle();
}

std::int64_t FakeQueue::wallNow() const {
    // Fractions are dropped: at 2.9 virtual seconds the wall clock reads wallStart + 2.
    return wallStart + static_cast<std::int64_t>(now_);
}

namespace {

constexpr std::int64_t kDay = 24 * 3600;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // C++ division rounds towards zero, which would put the second before the epoch in day 0;
    // rounding down gives -1 / 86400 = -1.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

std::int64_t FakeQueue::nextLocalTime(std::int64_t after, int hour, int minute) const {
    const std::int64_t local = after + utcOffsetSeconds;
    std::int64_t candidate = floorDiv(local, kDay) * kDay + hour * 3600 + minute * 60;
    // The result is strictly later than `after`. With an offset of 3600, after = 0 and 00:30
    // wanted, local is 3600 and the candidate 1800 has passed, so it becomes 88200 and 84600 is
    // returned.
    if (candidate <= local) candidate += kDay;
    return candidate - utcOffsetSeconds;
}

Clock::LocalTime FakeQueue::localTime(std::int64_t wall, std::int64_t reference) const {
    const std::int64_t local = wall + utcOffsetSeconds;
    const std::int64_t inDay = local - floorDiv(local, kDay) * kDay;
    LocalTime time;
    time.hour = static_cast<int>(inDay / 3600);
    time.minute = static_cast<int>(inDay % 3600 / 60);
    // Counts calendar days, not spans of 24 hours: 01:00 is one day after a reference at 23:00 the
    // evening before. A time on an earlier date gives a negative number.
    time.daysAfterReference =
        static_cast<int>(floorDiv(local, kDay) - floorDiv(reference + utcOffsetSeconds, kDay));
    return time;
}

}  // namespace mev::fake
