/*
 * Looks at the port's listener in a chain of queued steps, which ends when its ticket is no longer
 * current, a listener is found or the time is up.
 */
#include "link/PortWatch.hpp"

#include <utility>

#include "platform/MainQueue.hpp"

namespace mev {

void PortWatch::watch(std::function<PortListener()> look, std::function<void()> foreignFound) {
    look_ = std::move(look);
    foreignFound_ = std::move(foreignFound);
    step(watch_.renew(), clock_.now() + kSeconds);
}

void PortWatch::step(Epoch::Ticket ticket, double until) {
    if (!ticket.current()) return;
    switch (look_()) {
        case PortListener::Other:
            stop();
            foreignFound_();
            return;
        case PortListener::ThisProcess:
            stop();
            return;
        case PortListener::Nobody:
            break;
    }
    // Tested after the look, so a step that runs late still looks once.
    if (clock_.now() >= until) return;
    queue_.after(kPeriodSeconds, [this, ticket, until] { step(ticket, until); });
}

}  // namespace mev
