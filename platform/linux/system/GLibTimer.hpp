// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <glib.h>

#include "platform/MainQueue.hpp"

namespace mev {

// Repeating timers on the default main context that use their leeway to share wakeups.
// Each timer's n-th fire is due at start + n periods and happens in [due, due + leeway];
// within those windows the group picks as few fire times as it can, so that mev's two-second
// health check and three-second feed poll wake the process once when their periods meet.
// The schedule is fixed, so timers do not drift. Main thread only.
class GLibTimerGroup : public std::enable_shared_from_this<GLibTimerGroup> {
public:
    struct Schedule;

    std::unique_ptr<Timer> start(double periodSeconds, double leewaySeconds,
                                 std::function<void()> action);

    // Schedules join and leave the group; every change plans the fire times again.
    void add(Schedule* schedule);
    void remove(Schedule* schedule);
    void replan();

private:
    std::vector<Schedule*> live_;
};

}  // namespace mev
