#pragma once

#include "platform/MainQueue.hpp"

namespace mev {

// Seconds on the monotonic clock.
class GLibClock : public Clock {
public:
    GLibClock() = default;
    double now() const override;
};

}  // namespace mev
