// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppDelegate.hpp"

#include "link/Destination.hpp"

namespace mev {

// Builds the application controller and wires its components together: the network asks the
// connection for listener trust and the forward socket, while the connection sends its requests
// through the network and reports back through hooks. The platform is held by reference and
// supplies queues, clocks, files and sessions, so it must outlive the controller. Shared state
// lives in the components, and probe() copies it out for inspection.
std::shared_ptr<AppDelegate> AppDelegate::create(Platform& platform) {
    // Shared ownership is needed, not just convenient: weakSelf() yields an empty pointer for an
    // object no shared_ptr owns, and callbacks that lock it would then silently do nothing.
    return std::make_shared<AppDelegate>(platform);
}

// Loading the settings reads the defaults once; no window, view, menu, timer or process is
// created here.
AppDelegate::AppDelegate(Platform& platform)
    : platform_(platform),
      network_(
          [&platform](const HttpSessionConfiguration& configuration) {
              // Captures the platform rather than this, so making a session touches no member that
              // is still under construction.
              return platform.makeHttpSession(configuration);
          },
          // Asked only once requests are sent, when the connection exists.
          [this](int port) { return connection_.listenerTrusted(port); },
          [this] { return connection_.forwardSocket(); }),
      connection_(
          ConnectionServices{
              platform.queue(), platform.clock(), platform.processes(), platform.files(), network_,
              [&platform](const PortRelaySpec& spec) { return platform.makePortRelay(spec); }},
          resolveSshDestination(platform.defaults()), connectionHooks()),
      feed_(network_),
      hold_(platform.backgroundActivity()),
      settings_(MevSettings::load(platform.defaults())),
      sounds_(platform.audio(), platform.resources(), platform.clock()),
      // It dies with the controller, and its timer with it.
      quiet_(platform.defaults(), platform.clock(), platform.queue(), [this] { updateStatus(); }),
      downloads_(platform.queue(), platform.files()),
      notifications_(platform.notificationCenter()),
      hostKeys_(platform.processes(), platform.files()),
      keySetup_(platform.processes(), platform.files(), platform.queue()) {
    // Called in the body, when every member exists, because the callback given to quiet_ goes
    // through updateStatus() into other components.
    quiet_.load();
}

// Members die in reverse order of declaration, so feed_ and connection_ go before network_, which
// both were given.
AppDelegate::~AppDelegate() = default;

// The result holds values, not references, so it stays as it was when the controller changes
// later. A menu line that does not exist yet is reported as an empty string.
AppDelegate::Probe AppDelegate::probe() const {
    // Designated initializers must follow the order of the fields in Probe; a new field goes in
    // the same place in both.
    return Probe{
        .windowCreated = window_ != nullptr,
        .webCreated = web_ != nullptr,
        .tunnelRunning = connection_.tunnelRunning(),
        .tunnelHeld = connection_.holdsProcess(),
        .tunnelLogHeld = connection_.holdsLog(),
        .portHeld = connection_.holdingPort(),
        .healthTimerSet = connection_.hasTimer(),
        .checking = connection_.checking(),
        .loaded = connection_.loaded(),
        .activityInFlight = feed_.inFlight(),
        .cursor = feed_.cursor(),
        .established = feed_.established(),
        .feedOnline = feed_.online(),
        .hadFeedFailure = feed_.hadFailure(),
        .backgroundHeld = hold_.held(),
        .documentReady = page_.ready(),
        .shuttingDown = shuttingDown_,
        .settings = settings_,
        .permission = permission_.value(),
        .statusBuilt = status_.built(),
        .statusLine = status_.statusLine() ? status_.statusLine()->title() : std::string(),
        .notificationLine =
            status_.notificationLine() ? status_.notificationLine()->title() : std::string(),
        .unread = status_.unread(),
        .sessionToken = session_.token(),
        .sessionUserID = session_.userID(),
        .generation = session_.generation(),
        .pendingRoom = page_.pendingRoom(),
        .pendingRoomUserID = page_.pendingRoomUserID(),
        .pendingSettings = page_.settingsPending(),
        .playing = sounds_.playing(),
        .lastSoundAt = sounds_.lastSoundAt(),
        .base = network_.base(),
        .networkCreated = network_.created(),
        .quietUntil = quiet_.until(),
    };
}

}  // namespace mev
