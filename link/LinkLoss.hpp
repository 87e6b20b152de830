// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

namespace mev {

// Whether the link is lost while the web client is loaded: probes or the feed have failed
// for kGraceSeconds with no healthy probe in between. A link that comes back sooner is no
// loss worth telling: the web client copes with a short gap by itself.
class LinkLoss {
public:
    static constexpr double kGraceSeconds = 6;

    // The web client is (or is no longer) what the window shows.
    void clientLoaded(bool loaded);
    // A request that went out at `startedAt` failed, or the client ended then.
    void failed(double startedAt);
    // A probe was healthy: the link is there.
    void healthy() { failingSince_.reset(); }

    bool lost(double now) const;
    // When lost() turns true if nothing healthy comes first; nothing when it is not on its way.
    std::optional<double> due() const;

private:
    bool loaded_ = false;
    std::optional<double> failingSince_;
};

}  // namespace mev
