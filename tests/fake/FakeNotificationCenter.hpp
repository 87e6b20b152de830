// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/NotificationCenter.hpp"
#include "platform/NotificationRooms.hpp"
#include "tests/fake/CallLog.hpp"
#include "tests/fake/FakeQueue.hpp"

namespace mev::fake {

class FakeNotificationCenter final : public NotificationCenter {
public:
    struct PendingAdd {
        NotificationRequest request;
        std::function<void(std::optional<PlatformError>)> completion;
    };

    FakeNotificationCenter(CallLog& log, FakeQueue& queue) : log_(log), queue_(queue) {}

    void setDelegate(NotificationCenterDelegate* d) override;
    void getAuthorizationStatus(std::function<void(AuthorizationStatus)> completion) override;
    void requestAuthorization(
        unsigned options,
        std::function<void(bool, std::optional<PlatformError>)> completion) override;
    void add(const NotificationRequest& request,
             std::function<void(std::optional<PlatformError>)> completion) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
    void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
    void removeAllDeliveredNotifications() override;
    void removeAllPendingNotificationRequests() override;

    // Completes held adds (holdAdds) in order, with an error or success.
    void completeAdds(std::optional<PlatformError> error = std::nullopt);
    // Answers held status queries (holdStatusQueries) with the current `status`.
    void answerStatusQueries();
    // The user clicks a delivered notification; true when the completion handler was called.
    bool click(const std::string& identifier, const std::string& action = kDefaultActionIdentifier);
    // The centre asks how to present a notification while the app is in front.
    std::optional<PresentationOptions> present(const Notification& notification);
    // The room notification that stands for the identifier, while it is on screen.
    const RoomNotification* delivered(const std::string& identifier) const;
    // What is on screen, grouped by room as the desktop's centre groups it.
    std::vector<RoomNotification> onScreen() const { return rooms.onScreen(); }
    // The notification service comes or goes, with `status` what it allows from now on.
    void serviceChanges(AuthorizationStatus now);

    NotificationCenterDelegate* delegate = nullptr;
    AuthorizationStatus status = AuthorizationStatus::Authorized;
    // The status after the user answers an authorisation request.
    std::optional<AuthorizationStatus> statusAfterRequest;
    bool holdStatusQueries = false;
    bool holdAdds = false;
    std::optional<PlatformError> addError;

    std::vector<NotificationRequest> added;  // every request ever added
    NotificationRooms rooms;
    std::vector<PendingAdd> heldAdds;
    std::vector<std::function<void(AuthorizationStatus)>> heldStatusQueries;
    std::vector<unsigned> authorizationRequests;
    std::vector<std::string> removedDelivered;
    std::vector<std::string> removedPending;
    int removeAllDeliveredCount = 0;
    int removeAllPendingCount = 0;
    int statusQueries = 0;

private:
    CallLog& log_;
    FakeQueue& queue_;
};

}  // namespace mev::fake
