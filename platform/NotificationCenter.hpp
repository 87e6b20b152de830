// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Types.hpp"

namespace mev {

enum class AuthorizationStatus {
    NotDetermined,
    Denied,
    Authorized,
    Provisional,
    Other,
};

// Options of an authorisation request, as bits.
inline constexpr unsigned kAuthorizationBadge = 1;
inline constexpr unsigned kAuthorizationSound = 2;
inline constexpr unsigned kAuthorizationAlert = 4;

// The action identifier of a plain click on a notification.
inline constexpr const char* kDefaultActionIdentifier = "default";

// A button of a notification besides the plain click; a response names its identifier.
struct NotificationAction {
    std::string identifier;
    std::string title;
    bool operator==(const NotificationAction&) const = default;
};

struct NotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    bool playsSound = false;
    // The title and body show the message (sender and text), not mev's neutral texts: a room's
    // notification then lists its latest bodies, else it says only how many more came.
    bool preview = true;
    nlohmann::json userInfo = nlohmann::json::object();
    std::optional<std::string> threadIdentifier;
    std::vector<NotificationAction> actions;
};

struct Notification {
    std::string identifier;
    nlohmann::json userInfo = nlohmann::json::object();
};

struct NotificationResponse {
    std::string actionIdentifier;
    Notification notification;
};

enum class PresentationOptions { None, BannerAndList };

class NotificationCenterDelegate {
public:
    virtual ~NotificationCenterDelegate() = default;
    // A notification arrives while the application is in front: show it or not.
    virtual void userNotificationCenterWillPresent(
        const Notification& notification,
        std::function<void(PresentationOptions)> completionHandler) = 0;
    // The user acted on a notification.
    virtual void userNotificationCenterDidReceive(const NotificationResponse& response,
                                                  std::function<void()> completionHandler) = 0;
    // The service that shows notifications came or went (a daemon restarted, say): what the
    // authorisation status reads may have changed.
    virtual void notificationServiceChanged() {}
};

// Completions arrive on the main loop, on a turn of their own.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    // Held weakly; nullptr removes it.
    virtual void setDelegate(NotificationCenterDelegate* delegate) = 0;

    virtual void getAuthorizationStatus(std::function<void(AuthorizationStatus)> completion) = 0;
    virtual void requestAuthorization(
        unsigned options,
        std::function<void(bool granted, std::optional<PlatformError>)> completion) = 0;

    virtual void add(const NotificationRequest& request,
                     std::function<void(std::optional<PlatformError>)> completion) = 0;
    virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
    virtual void removePendingNotificationRequests(const std::vector<std::string>& identifiers) = 0;
    virtual void removeAllDeliveredNotifications() = 0;
    virtual void removeAllPendingNotificationRequests() = 0;
};

}  // namespace mev
