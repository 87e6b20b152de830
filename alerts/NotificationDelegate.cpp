#include <string>

#include "app/AppDelegate.hpp"
#include "core/Json.hpp"

namespace mev {
namespace {

bool isTestNotification(const nlohmann::json& userInfo) {
    if (!userInfo.is_object()) return false;
    const auto test = userInfo.find("mevTest");
    return test != userInfo.end() && test->is_boolean() && test->get<bool>();
}

}  // namespace

// The centre calls in on the main loop, so the decision is taken here and now; each path
// below answers exactly once.
void AppDelegate::userNotificationCenterWillPresent(
    const Notification& notification, std::function<void(PresentationOptions)> completionHandler) {
    const auto decide = [&]() -> PresentationOptions {
        const std::string* user = json::stringMember(notification.userInfo, "mevUserID");
        if (!user) return PresentationOptions::None;
        // Addressed to another user, or posted before a change of session.
        if (*user != sessionUserID.value_or("")) return PresentationOptions::None;
        if (isTestNotification(notification.userInfo)) return PresentationOptions::BannerAndList;
        if (!settings.notificationsEnabled || !sessionToken || !sessionUserID) {
            return PresentationOptions::None;
        }
        // In front, messages are shown by the page instead.
        if (isForeground()) return PresentationOptions::None;
        return PresentationOptions::BannerAndList;
    };
    completionHandler(decide());
}

void AppDelegate::userNotificationCenterDidReceive(const NotificationResponse& response,
                                                   std::function<void()> completionHandler) {
    if (response.actionIdentifier != kDefaultActionIdentifier) {
        completionHandler();
        return;
    }
    showMainWindow();

    const nlohmann::json& userInfo = response.notification.userInfo;
    const std::string* user = json::stringMember(userInfo, "mevUserID");
    const std::string* room = json::stringMember(userInfo, "roomId");
    if (user && !user->empty() && room && validID(*room)) {
        // A later click replaces a room that is still waiting.
        pendingRoom = *room;
        pendingRoomUserID = *user;
        flushPendingRoom();
    }
    completionHandler();
}

}  // namespace mev
