#include <algorithm>
#include <string>

#include "app/AppDelegate.hpp"
#include "core/Json.hpp"
#include "core/Text.hpp"

namespace mev {
namespace {

constexpr std::size_t kTitleCharacters = 80;
constexpr std::size_t kBodyCharacters = 200;
constexpr std::int64_t kMaxUnread = 9999;

constexpr const char* kPlainTitle = "mev";
constexpr const char* kPlainMessageBody = "Новое сообщение";
constexpr const char* kPlainFileBody = "Вам прислали файл";
constexpr const char* kFilePrefix = "Файл: ";
constexpr const char* kUnnamedFile = "вложение";
constexpr const char* kNotShownTitle = "Уведомление не показано";
constexpr const char* kNotShownBody = "Проверьте разрешение mev в настройках уведомлений macOS.";

}  // namespace

void AppDelegate::receive(const nlohmann::json& event, bool playSound) {
    if (!event.is_object()) return;
    const auto idMember = event.find("id");
    if (idMember == event.end()) return;
    const auto id = json::integer(*idMember);
    const std::string* room = json::stringMember(event, "room_id");
    const std::string* name = json::stringMember(event, "name");
    if (!id || !room || !name) return;

    const auto file = event.find("file");
    const bool isFile = file != event.end() && file->is_object();
    const std::string kind = isFile ? "file" : "message";
    std::string fullBody;
    if (isFile) {
        const std::string* fileName = json::stringMember(*file, "name");
        fullBody = std::string(kFilePrefix) + (fileName ? *fileName : kUnnamedFile);
    } else {
        const std::string* text = json::stringMember(event, "text");
        fullBody = text ? *text : kPlainMessageBody;
    }

    std::string title;
    std::string body;
    if (settings.showMessagePreview) {
        title = text::prefix(*name, kTitleCharacters);
        body = text::prefix(fullBody, kBodyCharacters);
    } else {
        title = kPlainTitle;
        body = isFile ? kPlainFileBody : kPlainMessageBody;
    }

    if (playSound) playEventSound(kind);

    // While the user looks at the window nothing is counted.
    const bool foreground = isForeground();
    if (!foreground) unread = std::min(unread + 1, kMaxUnread);

    if (!settings.notificationsEnabled) return;
    if (foreground) {
        dispatchEvent("mev-native-event", {{"event", kind},
                                           {"title", title},
                                           {"body", body},
                                           {"roomId", *room},
                                           {"messageId", *id}});
        return;
    }
    postNotification("message-" + std::to_string(*id), title, body, *room, false);
}

void AppDelegate::postNotification(const std::string& identifier, const std::string& title,
                                   const std::string& body, const std::optional<std::string>& room,
                                   bool test) {
    if (permission != "authorized") return;
    const std::int64_t postedGeneration = generation;

    NotificationRequest request;
    request.identifier = identifier;
    request.title = title;
    request.body = body;
    // mev plays its own sounds.
    request.playsSound = false;
    request.userInfo = nlohmann::json::object();
    request.userInfo["mevTest"] = test;
    request.userInfo["mevUserID"] = sessionUserID.value_or("");
    if (room) {
        request.userInfo["roomId"] = *room;
        request.threadIdentifier = *room;
    }

    notifications.add(request, [weak = weakSelf(), postedGeneration,
                                identifier](std::optional<PlatformError> error) {
        auto self = weak.lock();
        if (!self) return;
        if (self->generation != postedGeneration) {
            // Posted for a session that has ended since: withdraw it, added or not.
            self->notifications.removeDeliveredNotifications({identifier});
            self->notifications.removePendingNotificationRequests({identifier});
            return;
        }
        if (error) {
            self->dispatchEvent(
                "mev-native-event",
                {{"event", "error"}, {"title", kNotShownTitle}, {"body", kNotShownBody}});
        }
    });
}

void AppDelegate::flushPendingRoom() {
    if (!documentReady) return;
    if (!pendingRoom) return;
    if (!sessionUserID) return;

    // From here on the room is consumed, whether it is opened or not.
    const std::string room = *pendingRoom;
    const std::optional<std::string> user = pendingRoomUserID;
    pendingRoom.reset();
    pendingRoomUserID.reset();

    // The room of another user's notification is not opened.
    if (!user || *user != *sessionUserID) return;
    dispatchEvent("mev-open-room", {{"roomId", room}});
}

}  // namespace mev
