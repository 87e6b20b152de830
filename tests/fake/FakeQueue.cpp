#include "tests/fake/FakeQueue.hpp"

#include <algorithm>
#include <sstream>

namespace mev::fake {
namespace {

class FakeTimer final : public Timer {
public:
    FakeTimer(CallLog& log, std::shared_ptr<FakeQueue::TimerRecord> record)
        : log_(log), record_(std::move(record)) {}
    // Unlike the platform's timer it keeps firing once released, so that tests reach the
    // weak guard of its action.
    ~FakeTimer() override {
        std::ostringstream entry;
        entry << "queue.timer.destroyed " << record_->period;
        log_.add(entry.str());
    }
    void cancel() override { record_->cancelled = true; }

private:
    CallLog& log_;
    std::shared_ptr<FakeQueue::TimerRecord> record_;
};

}  // namespace

void FakeQueue::schedule(double due, std::function<void()> run) {
    tasks_.push_back(Task{due, seq_++, std::move(run)});
}

void FakeQueue::async(std::function<void()> task) {
    schedule(now_, std::move(task));
}

void FakeQueue::after(double seconds, std::function<void()> task) {
    std::ostringstream entry;
    entry << "queue.after " << seconds;
    log_.add(entry.str());
    schedule(now_ + seconds, std::move(task));
}

void FakeQueue::scheduleTimer(std::shared_ptr<TimerRecord> record,
                              std::shared_ptr<std::function<void()>> action) {
    schedule(now_ + record->period, [this, record, action] {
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
    ++backgroundJobs_;
    schedule(now_, std::move(work));
}

bool FakeQueue::runNext(double limit) {
    auto it = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (it == tasks_.end() || it->due > limit) return false;
    Task task = std::move(*it);
    tasks_.erase(it);
    if (task.due > now_) now_ = task.due;
    task.run();
    return true;
}

void FakeQueue::runUntilIdle() {
    while (runNext(now_)) {
    }
}

void FakeQueue::advance(double seconds) {
    const double target = now_ + seconds;
    while (runNext(target)) {
    }
    now_ = target;
    runUntilIdle();
}

}  // namespace mev::fake
