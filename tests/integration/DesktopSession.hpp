// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A private desktop session for the tests that need one: an X server (Xvfb) and a D-Bus
// session bus of their own, started for the test program and stopped by pid at its end.
// The bus reads service files only from <folder>/services, empty unless a test puts one
// there, so nothing is started on demand.

#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "TestSupport.hpp"

namespace mev::testing {

class DesktopSession {
public:
    // The running session, started on first use.
    static DesktopSession& get();
    static void stop();

    const std::string& busAddress() const { return busAddress_; }
    const std::string& display() const { return display_; }
    const std::string& folder() const { return folder_.path(); }

    // A new connection of its own to the private bus.
    GDBusConnection* openConnection() const;
    bool nameHasOwner(const std::string& name) const;
    // Makes the bus read its service files again.
    void reloadBusConfig() const;

    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

private:
    TempDir folder_;
    std::unique_ptr<TestProcess> xserver_;
    std::unique_ptr<TestProcess> bus_;
    std::string display_;
    std::string busAddress_;
    GDBusConnection* sharedBus_ = nullptr;
};

// A dunst notification daemon on the private session.
class Dunst {
public:
    Dunst();
    ~Dunst();
    bool ready() const { return ready_; }

    // Runs dunstctl with `arguments`; its standard output, trimmed.
    static std::string control(const std::vector<std::string>& arguments);
    static int displayedCount();

private:
    std::unique_ptr<TestProcess> process_;
    bool ready_ = false;
};

}  // namespace mev::testing
