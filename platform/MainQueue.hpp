#pragma once

#include <functional>
#include <memory>

namespace mev {

// A repeating timer on the main queue. Cancelled timers never fire again.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
};

// The main thread's queue. Everything the controller does runs on it.
class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Runs `task` on a later turn of the main loop. Safe to call from any thread.
    virtual void async(std::function<void()> task) = 0;

    // Runs `task` on the main loop once `seconds` have passed.
    virtual void after(double seconds, std::function<void()> task) = 0;

    // A started repeating timer: first fire one period from now, then every period.
    virtual std::unique_ptr<Timer> repeating(double periodSeconds, double leewaySeconds,
                                             std::function<void()> action) = 0;

    // Runs `work` on a worker thread. The work touches no controller state and hops back with
    // async() when it is done.
    virtual void background(std::function<void()> work) = 0;
};

// Monotonic time in seconds; only differences are meaningful.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

}  // namespace mev
