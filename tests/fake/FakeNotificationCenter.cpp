// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fake/FakeNotificationCenter.hpp"

namespace mev::fake {

// Imitates the desktop's notification centre: it records what the controller asks for, keeps what
// is on screen in `rooms`, and posts completions on the queue so that they run after the call that
// passed them in. Tests steer the outcome through `status`, `addError` and the hold flags, and let
// held calls go with completeAdds() and answerStatusQueries(). click(), present() and
// serviceChanges() play the desktop's part by calling the delegate, which is a raw pointer and not
// owned.
void FakeNotificationCenter::setDelegate(NotificationCenterDelegate* d) {
    delegate = d;
    log_.add(d ? "notifications.setDelegate" : "notifications.setDelegate none");
}

void FakeNotificationCenter::getAuthorizationStatus(
    std::function<void(AuthorizationStatus)> completion) {
    ++statusQueries;
    log_.add("notifications.getAuthorizationStatus");
    if (holdStatusQueries) {
        heldStatusQueries.push_back(std::move(completion));
        return;
    }
    // `status` is read when the turn runs, so a change made after the query is what gets reported.
    queue_.async([this, completion = std::move(completion)] { completion(status); });
}

void FakeNotificationCenter::answerStatusQueries() {
    auto held = std::move(heldStatusQueries);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before new
    // queries are held.
    heldStatusQueries.clear();
    for (auto& completion : held) {
        queue_.async([this, completion = std::move(completion)] { completion(status); });
    }
}

void FakeNotificationCenter::requestAuthorization(
    unsigned options, std::function<void(bool, std::optional<PlatformError>)> completion) {
    authorizationRequests.push_back(options);
    log_.add("notifications.requestAuthorization");
    // The new status applies at once, but `granted` is fixed here and a later change does not
    // alter it. Without statusAfterRequest, the current status decides.
    if (statusAfterRequest) status = *statusAfterRequest;
    const bool granted =
        status == AuthorizationStatus::Authorized || status == AuthorizationStatus::Provisional;
    queue_.async(
        [completion = std::move(completion), granted] { completion(granted, std::nullopt); });
}

void FakeNotificationCenter::add(const NotificationRequest& request,
                                 std::function<void(std::optional<PlatformError>)> completion) {
    // Recorded before the outcome is known, so `added` also contains held and failed requests.
    added.push_back(request);
    log_.add("notifications.add " + request.identifier);
    if (holdAdds) {
        heldAdds.push_back(PendingAdd{request, std::move(completion)});
        return;
    }
    // A successful request is on screen before its completion runs; a failed one is not posted at
    // all.
    if (!addError) rooms.post(request);
    queue_.async([completion = std::move(completion), error = addError] { completion(error); });
}

void FakeNotificationCenter::completeAdds(std::optional<PlatformError> error) {
    auto held = std::move(heldAdds);
    heldAdds.clear();
    for (auto& pending : held) {
        // Held requests reach the screen only now. The error passed in decides the outcome, and
        // addError is not consulted.
        if (!error) rooms.post(pending.request);
        queue_.async([completion = std::move(pending.completion), error] { completion(error); });
    }
}

void FakeNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        // The id is recorded even when nothing on screen stands for it.
        removedDelivered.push_back(id);
        rooms.withdraw(id);
    }
    log_.add("notifications.removeDelivered");
}

void FakeNotificationCenter::removePendingNotificationRequests(
    const std::vector<std::string>& ids) {
    // Only the ids are recorded: neither `rooms` nor heldAdds changes.
    for (const auto& id : ids) removedPending.push_back(id);
    log_.add("notifications.removePending");
}

void FakeNotificationCenter::removeAllDeliveredNotifications() {
    ++removeAllDeliveredCount;
    rooms.withdrawAll();
    log_.add("notifications.removeAllDelivered");
}

void FakeNotificationCenter::removeAllPendingNotificationRequests() {
    ++removeAllPendingCount;
    log_.add("notifications.removeAllPending");
}

const RoomNotification* FakeNotificationCenter::delivered(const std::string& identifier) const {
    const auto room = rooms.roomOf(identifier);
    return room ? rooms.shown(*room) : nullptr;
}

bool FakeNotificationCenter::click(const std::string& identifier, const std::string& action) {
    // As on the desktop: with no delegate, a click reaches no one.
    if (!delegate) return false;
    Notification notification{identifier, nlohmann::json::object()};
    // The loop runs to the end, so the latest request with this identifier supplies userInfo; an
    // unknown identifier leaves an empty object.
    for (const auto& r : added) {
        if (r.identifier == identifier) notification.userInfo = r.userInfo;
    }
    // A clicked room has done its work, as on the desktop.
    if (action == kDefaultActionIdentifier) {
        // The room goes before the delegate is told, so the delegate already sees the screen
        // without it. Other actions leave the room in place.
        if (const auto room = rooms.roomOf(identifier)) rooms.dismiss(*room);
    }
    bool completed = false;
    // The handler writes to a local variable, so it has to be called before this method returns.
    // Running the queue lets a delegate that answers on a later turn count, but not one that waits
    // for time to pass.
    delegate->userNotificationCenterDidReceive(NotificationResponse{action, notification},
                                               [&completed] { completed = true; });
    queue_.runUntilIdle();
    return completed;
}

std::optional<PresentationOptions> FakeNotificationCenter::present(
    const Notification& notification) {
    std::optional<PresentationOptions> answer;
    // A delegate must be set by now. The result stays nullopt if it has not answered once the
    // queue is idle.
    delegate->userNotificationCenterWillPresent(
        notification, [&answer](PresentationOptions options) { answer = options; });
    queue_.runUntilIdle();
    return answer;
}

void FakeNotificationCenter::serviceChanges(AuthorizationStatus now) {
    status = now;
    log_.add("notifications.serviceChanged");
    // As on the desktop: on a turn of its own.
    queue_.async([this] {
        // Checked when the turn runs, as the delegate may have been cleared since.
        if (delegate) delegate->notificationServiceChanged();
    });
}

}  // namespace mev::fake
