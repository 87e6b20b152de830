// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/MainQueue.hpp"

namespace mev {

// Seconds on the monotonic clock.
class GLibClock : public Clock {
public:
    GLibClock() = default;
    double now() const override;
    std::int64_t wallNow() const override;
    std::int64_t nextLocalTime(std::int64_t after, int hour, int minute) const override;
    LocalTime localTime(std::int64_t wall, std::int64_t reference) const override;
};

}  // namespace mev
