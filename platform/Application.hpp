// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "platform/Menu.hpp"

namespace mev {

// The life-cycle callbacks of the application, delivered on the main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual void applicationWillTerminate() = 0;
    virtual void applicationDidBecomeActive() = 0;
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
    virtual bool applicationShouldTerminateAfterLastWindowClosed() = 0;
};

class Application {
public:
    virtual ~Application() = default;

    // Held weakly: the caller keeps the delegate alive.
    virtual void setDelegate(ApplicationDelegate* delegate) = 0;

    // Runs the event loop; returns when the application has terminated.
    virtual void run() = 0;

    virtual void setActivationPolicyRegular() = 0;
    virtual void setMainMenu(std::shared_ptr<Menu> menu) = 0;
    virtual void unhide() = 0;
    virtual void hide() = 0;
    virtual void activateIgnoringOtherApps() = 0;
    virtual bool isActive() const = 0;

    // Whether mev starts, without a window, when the user logs in. Off until the user turns it
    // on; setting it returns false when the system could not be told.
    virtual bool startsAtLogin() const = 0;
    virtual bool setStartsAtLogin(bool enabled) = 0;

    // Ends the application: applicationWillTerminate runs, then run() returns.
    virtual void terminate() = 0;
};

}  // namespace mev
