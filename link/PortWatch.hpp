#pragma once

#include <functional>

#include "core/Epoch.hpp"
#include "platform/ChildProcess.hpp"

namespace mev {

class Clock;
class MainQueue;

// Between two clients nobody listens on the tunnel's port, and the loaded page's own requests
// go to whoever takes it first. Those connections cannot be checked, so for a short while the
// port itself is looked at closely (one read of the kernel's socket table each time) until the
// new client listens, and another program found there is reported at once.
class PortWatch {
public:
    static constexpr double kPeriodSeconds = 0.01;
    static constexpr double kSeconds = 2;

    PortWatch(MainQueue& queue, Clock& clock) : queue_(queue), clock_(clock) {}

    // Looks now and then every period for kSeconds, until `look` says the client listens.
    void watch(std::function<PortListener()> look, std::function<void()> foreignFound);
    void stop() { watch_.advance(); }

private:
    void step(Epoch::Ticket ticket, double until);

    MainQueue& queue_;
    Clock& clock_;
    Epoch watch_;
    std::function<PortListener()> look_;
    std::function<void()> foreignFound_;
};

}  // namespace mev
