// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <gio/gio.h>

#include "platform/SystemEvents.hpp"

namespace mev {

// Resumes from logind's PrepareForSleep(false) on the system bus (a connection of our own, so
// that a bus going away never ends the program), network changes from a GNetworkMonitor.
// Each kind is reported once `quietMilliseconds` have passed without another of its kind.
// GLib's netlink monitor reads every route again a second or two after a change and then says
// the network changed once more: within `kEchoMilliseconds` of a report, a network change that
// leaves the network as available as reported is taken for that echo and not reported.
class LinuxSystemEvents : public SystemEvents {
public:
    static constexpr unsigned kQuietMilliseconds = 500;
    static constexpr unsigned kEchoMilliseconds = 2000;

    // `monitor` nullptr: the default network monitor.
    explicit LinuxSystemEvents(GNetworkMonitor* monitor = nullptr,
                               unsigned quietMilliseconds = kQuietMilliseconds);
    ~LinuxSystemEvents() override;
    LinuxSystemEvents(const LinuxSystemEvents&) = delete;
    LinuxSystemEvents& operator=(const LinuxSystemEvents&) = delete;

    void setDelegate(SystemEventsDelegate* delegate) override;

    // Whether the system bus connection is up and listening (for tests).
    bool listeningForSleep() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace mev
