// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace mev {

// Texts that name the system's keys or settings, in the wording of the platform mev runs on.
struct Wording {
    std::string quitShortcut;          // "⌘Q"
    std::string notificationsAllowed;  // status line: allowed by the system
    std::string notificationsDenied;   // status line: refused by the system
    // The notice when a test notification is not allowed.
    std::string notAllowedBody;
    // Body of the notice when a notification could not be shown.
    std::string notificationNotShown;
    // How to get the window back where no tray shows mev's item.
    std::string reopenHint;
};

}  // namespace mev
