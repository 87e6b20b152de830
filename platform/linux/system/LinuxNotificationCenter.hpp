#pragma once

#include <functional>
#include <memory>

#include "platform/NotificationCenter.hpp"

namespace mev {

// Notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus). A room (the request's thread) has at most one notification on screen: a
// newer message of the room replaces it, and a burst sends one Notify per room on idle. A
// request without a room is its own. Withdrawing the room's newest identifier closes the
// notification; withdrawing one it replaced leaves the newer message alone. A click arrives as
// the "default" action with the newest request's identifier and userInfo. Permission is
// "authorized" while a notification service runs or can be started; the delegate hears when a
// service comes or goes. Completions and delegate calls run on the main context, each on a turn
// of its own.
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
