// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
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

// Monotonic time in seconds; only differences are meaningful. And the calendar, for what the
// user sets by the clock on the wall.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;

    // Seconds since 1970 (UTC); unlike now() it may jump.
    virtual std::int64_t wallNow() const = 0;
    // The first wall time after `after` whose local time of day is hour:minute.
    virtual std::int64_t nextLocalTime(std::int64_t after, int hour, int minute) const = 0;
    // The local time of day of a wall time, as hours and minutes, and whether it falls on the
    // same local day as `reference`, the day after it, or another.
    struct LocalTime {
        int hour = 0;
        int minute = 0;
        int daysAfterReference = 0;  // 0 the same day, 1 the next; other days as they are
    };
    virtual LocalTime localTime(std::int64_t wall, std::int64_t reference) const = 0;
};

}  // namespace mev
