// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

#include "platform/NotificationCenter.hpp"

namespace mev {

// Notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus). A room (the request's thread) has one notification on screen, kept by
// NotificationRooms: a newer message of the room replaces it with the room's latest bodies, and
// a burst sends one Notify per room on idle. Withdrawing a message takes it out of its room; the
// room's last one closes the notification. A click arrives as the "default" action with the
// newest request's identifier and userInfo, and closes the room. At most five rooms are on
// screen; the others share one summary (NotificationScreen), and at most ten Notify calls go
// out in any second, later states of a notification merged while it waits. Permission is
// "authorized"
// while a notification service runs or can be started. Completions and delegate calls run on
// the main context, each on a turn of its own. The delegate hears when a service comes or goes.
class LinuxNotificationCenter : public NotificationCenter {
public:
    // `applicationIsActive` tells whether mev is the active application; then the delegate
    // decides whether a notification is shown.
    explicit LinuxNotificationCenter(std::function<bool()> applicationIsActive);
    ~LinuxNotificationCenter() override;

    LinuxNotificationCenter(const LinuxNotificationCenter&) = delete;
    LinuxNotificationCenter& operator=(const LinuxNotificationCenter&) = delete;

    void setDelegate(NotificationCenterDelegate* delegate) override;

    void getAuthorizationStatus(std::function<void(AuthorizationStatus)> completion) override;
    void requestAuthorization(
        unsigned options,
        std::function<void(bool granted, std::optional<PlatformError>)> completion) override;

    void add(const NotificationRequest& request,
             std::function<void(std::optional<PlatformError>)> completion) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
    void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
    void removeAllDeliveredNotifications() override;
    void removeAllPendingNotificationRequests() override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// The error domain of a notification that could not be shown.
inline constexpr const char* kNotificationErrorDomain = "mev.notifications";

}  // namespace mev
