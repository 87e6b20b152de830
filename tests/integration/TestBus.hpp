// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A private D-Bus of a test's own, and a network monitor whose signals the test emits: what
// the system events and the notification centre are tried against.

#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "TestSupport.hpp"

namespace mev::testing {

// A dbus-daemon that lets everyone own and call everything, gone with the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }
    // A connection of the test's, closed with the bus; nullptr when none could be made.
    GDBusConnection* connect();
    // A new connection that owns `name`, or nullptr.
    GDBusConnection* owner(const std::string& name);
    // Closes one of the connections before the bus goes; what it owned is given up.
    void close(GDBusConnection* connection);

private:
    TempDir folder_;
    std::unique_ptr<TestProcess> daemon_;
    std::string address_;
    std::vector<GDBusConnection*> connections_;
};

// Sets an environment variable for the object's life, then puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string previous_;
};

// logind's PrepareForSleep(sleeping) from `connection`.
void prepareForSleep(GDBusConnection* connection, bool sleeping);

// A network monitor that says the network is available, with full connectivity; the test
// emits its "network-changed" signal and notifies "connectivity". Owned by the caller.
GNetworkMonitor* makeTestNetworkMonitor();

}  // namespace mev::testing
