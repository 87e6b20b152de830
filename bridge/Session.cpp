#include <utility>

#include "app/AppDelegate.hpp"
#include "core/Text.hpp"

namespace mev {
namespace {

constexpr std::size_t kShortestToken = 16;
constexpr std::size_t kLongestToken = 200;
constexpr std::size_t kLongestID = 128;

}  // namespace

bool AppDelegate::validToken(const std::string& token) {
    return text::isIdentifier(token, kShortestToken, kLongestToken);
}

bool AppDelegate::validID(const std::string& identifier) {
    return text::isIdentifier(identifier, 1, kLongestID);
}

void AppDelegate::setSession(std::optional<std::string> token, std::optional<std::string> userID) {
    if (token == sessionToken && userID == sessionUserID) {
        // The page repeats its hand-over on every load; only a room waiting for it is due.
        flushPendingRoom();
        return;
    }

    ++generation;
    // Its completion still arrives, with a cancellation error, and is discarded there because
    // the generation no longer matches.
    if (auto task = std::exchange(activityTask, nullptr)) task->cancel();

    sessionToken = std::move(token);
    sessionUserID = std::move(userID);
    cursor = 0;
    established = false;
    feedOnline = false;
    hadFeedFailure = false;
    unread = 0;

    // Notifications of the previous session must not be clicked into the new one.
    notifications.removeAllDeliveredNotifications();
    notifications.removeAllPendingNotificationRequests();

    updateActivityAssertion();
    updateStatus();
    flushPendingRoom();
    pollActivity();
}

}  // namespace mev
