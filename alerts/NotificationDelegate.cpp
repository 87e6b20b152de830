#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::userNotificationCenterWillPresent(
    const Notification&, std::function<void(PresentationOptions)> completionHandler) {
    completionHandler(PresentationOptions::None);
}

void AppDelegate::userNotificationCenterDidReceive(const NotificationResponse&,
                                                   std::function<void()> completionHandler) {
    completionHandler();
}

}  // namespace mev
