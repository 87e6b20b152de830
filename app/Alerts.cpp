// SPDX-License-Identifier: GPL-3.0-or-later
#include <filesystem>
#include <string>

#include "alerts/Receipt.hpp"
#include "app/AppDelegate.hpp"
#include "bridge/Protocol.hpp"
#include "core/Json.hpp"

namespace mev {
namespace {

// The user information of a saved file's notification, and its two buttons.
constexpr const char* kSavedFileKey = "mevFile";
constexpr const char* kOpenFileAction = "open";
constexpr const char* kShowInFolderAction = "show-in-folder";

// A backlog is drained one page after another, this far apart.
constexpr double kMorePagesDelaySeconds = 0.1;

const nlohmann::json kExpiredNotice = {
    {"event", "error"},
    {"title", "Войдите снова"},
    {"body", "Сессия завершена. Переписка сохранена на сервере."},
};
const nlohmann::json kLostNotice = {
    {"event", "error"},
    {"title", "Нет связи"},
    {"body", "mev подключится снова автоматически."},
};
const nlohmann::json kRecoveredNotice = {
    {"event", "reconnected"},
    {"title", "Снова на связи"},
    {"body", "Получение сообщений восстановлено."},
};

constexpr const char* kNotShownTitle = "Уведомление не показано";
constexpr const char* kTestTitle = "mev · Проверка уведомлений";
constexpr const char* kTestBody = "Всё готово. Здесь появятся новые сообщения.";
constexpr const char* kNotAllowedTitle = "Разрешите уведомления";

bool isTestNotification(const nlohmann::json& userInfo) {
    if (!userInfo.is_object()) return false;
    const auto test = userInfo.find("mevTest");
    return test != userInfo.end() && test->is_boolean() && test->get<bool>();
}

}  // namespace

void AppDelegate::pollActivity() {
    if (shuttingDown_) return;
    // One request at a time.
    if (feed_.inFlight()) return;
    if (!session_.token() || !session_.userID()) return;
    feed_.poll(*session_.token(), *session_.userID(),
               [weak = weakSelf(), sentAt = platform_.clock().now()](FeedOutcome outcome) {
                   if (auto self = weak.lock()) self->feedAnswered(std::move(outcome), sentAt);
               });
}

// What an answer of the feed means for the session, the page, the sounds and the status.
void AppDelegate::feedAnswered(FeedOutcome outcome, double sentAt) {
    if (shuttingDown_) return;
    switch (outcome.kind) {
        case FeedOutcome::Kind::Expired:
            setSession(std::nullopt, std::nullopt);
            dispatchEvent(protocol::kNativeEvent, kExpiredNotice);
            return;
        case FeedOutcome::Kind::Lost:
            connection_.requestFailed(sentAt);
            if (outcome.tell) {
                playEventSound("error");
                if (isForeground()) dispatchEvent(protocol::kNativeEvent, kLostNotice);
            }
            updateStatus();
            return;
        case FeedOutcome::Kind::Page:
            break;
    }
    if (outcome.recovered) {
        playEventSound("reconnected");
        if (isForeground()) dispatchEvent(protocol::kNativeEvent, kRecoveredNotice);
    }
    // One page sounds at most once: on its last new event.
    for (std::size_t i = 0; i < outcome.events.size(); ++i) {
        receive(outcome.events[i], i + 1 == outcome.events.size());
    }
    updateStatus();
    if (outcome.moreWaiting) {
        platform_.queue().after(kMorePagesDelaySeconds, [weak = weakSelf()] {
            if (auto self = weak.lock()) self->pollActivity();
        });
    }
}

void AppDelegate::receive(const nlohmann::json& event, bool playSound) {
    const auto received = ReceivedEvent::read(event, settings_.showMessagePreview);
    if (!received) return;

    if (playSound) playEventSound(received->kind);

    // While the user looks at the window nothing is counted.
    const bool foreground = isForeground();
    if (!foreground) status_.countOne();

    if (!settings_.notificationsEnabled) return;
    if (foreground) {
        dispatchEvent(protocol::kNativeEvent, received->notice());
        return;
    }
    // "Не беспокоить": counted, not shown.
    if (quiet_.active()) return;
    postNotification(received->notificationIdentifier(), received->title, received->body,
                     received->room, false);
}

// After a good save: the file's name, and buttons to open it or show it in its folder.
void AppDelegate::notifySavedFile(const std::string& path) {
    if (!permission_.authorized() || quiet_.active()) return;
    NotificationRequest request;
    request.identifier = "mev-download-" + platform_.uuids().uuidString();
    request.title = "Файл сохранён";
    request.body = std::filesystem::path(path).filename().string();
    request.playsSound = false;
    request.userInfo = {
        {"mevTest", false}, {"mevUserID", session_.userID().value_or("")}, {kSavedFileKey, path}};
    request.actions = {{kOpenFileAction, "Открыть"}, {kShowInFolderAction, "Показать в папке"}};
    notifications_.add(request, [](std::optional<PlatformError>) {});
}

void AppDelegate::postNotification(const std::string& identifier, const std::string& title,
                                   const std::string& body, const std::optional<std::string>& room,
                                   bool test) {
    if (!permission_.authorized()) return;
    const Epoch::Ticket session = session_.ticket();

    NotificationRequest request;
    request.identifier = identifier;
    request.title = title;
    request.body = body;
    // mev plays its own sounds.
    request.playsSound = false;
    request.preview = settings_.showMessagePreview;
    request.userInfo = nlohmann::json::object();
    request.userInfo["mevTest"] = test;
    request.userInfo["mevUserID"] = session_.userID().value_or("");
    if (room) {
        request.userInfo["roomId"] = *room;
        request.threadIdentifier = *room;
    }

    notifications_.add(
        request, [weak = weakSelf(), session, identifier](std::optional<PlatformError> error) {
            auto self = weak.lock();
            if (!self) return;
            if (!session.current()) {
                // Posted for a session that has ended since: withdraw it, added or not.
                self->notifications_.removeDeliveredNotifications({identifier});
                self->notifications_.removePendingNotificationRequests({identifier});
                return;
            }
            if (error) {
                self->dispatchEvent(protocol::kNativeEvent,
                                    {{"event", "error"},
                                     {"title", kNotShownTitle},
                                     {"body", self->platform_.wording().notificationNotShown}});
                // What the centre refused is what the permission line says from now on.
                self->refreshPermission(false);
            }
        });
}

// The centre calls in on the main loop, so the decision is taken here and now; each path
// below answers exactly once.
void AppDelegate::userNotificationCenterWillPresent(
    const Notification& notification, std::function<void(PresentationOptions)> completionHandler) {
    const auto decide = [&]() -> PresentationOptions {
        const std::string* user = json::stringMember(notification.userInfo, "mevUserID");
        if (!user) return PresentationOptions::None;
        // Addressed to another user, or posted before a change of session.
        if (*user != session_.userID().value_or("")) return PresentationOptions::None;
        if (isTestNotification(notification.userInfo)) return PresentationOptions::BannerAndList;
        // A saved file was asked for by the user, in front or not.
        if (json::stringMember(notification.userInfo, kSavedFileKey)) {
            return PresentationOptions::BannerAndList;
        }
        if (!settings_.notificationsEnabled || !session_.token() || !session_.userID()) {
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
    if (const std::string* file =
            json::stringMember(response.notification.userInfo, kSavedFileKey)) {
        if (response.actionIdentifier == kShowInFolderAction) {
            platform_.workspace().showInFolder(*file);
        } else if (response.actionIdentifier == kOpenFileAction ||
                   response.actionIdentifier == kDefaultActionIdentifier) {
            platform_.workspace().openFile(*file);
        }
        completionHandler();
        return;
    }
    if (response.actionIdentifier != kDefaultActionIdentifier) {
        completionHandler();
        return;
    }
    showMainWindow();

    const nlohmann::json& userInfo = response.notification.userInfo;
    const std::string* user = json::stringMember(userInfo, "mevUserID");
    const std::string* room = json::stringMember(userInfo, "roomId");
    if (user && !user->empty() && room && Session::validID(*room)) {
        page_.holdRoom(*room, *user);
        flushPendingRoom();
    }
    completionHandler();
}

void AppDelegate::flushPendingRoom() {
    page_.flushRoom(session_.userID());
}

void AppDelegate::notificationServiceChanged() {
    if (shuttingDown_) return;
    refreshPermission(false);
}

void AppDelegate::refreshPermission(bool reply) {
    // No generation is recorded: the centre's answer is current whatever the session.
    notifications_.getAuthorizationStatus([weak = weakSelf(), reply](AuthorizationStatus status) {
        auto self = weak.lock();
        if (!self) return;
        self->permission_.store(status);
        self->updateStatus();
        if (reply) self->sendSettings();
    });
}

void AppDelegate::requestNotifications() {
    // The answer itself is not trusted; the refresh that follows reads the actual state.
    notifications_.requestAuthorization(
        kAuthorizationAlert | kAuthorizationSound | kAuthorizationBadge,
        [weak = weakSelf()](bool, std::optional<PlatformError>) {
            if (auto self = weak.lock()) self->refreshPermission(true);
        });
}

void AppDelegate::testNotification() {
    notifications_.getAuthorizationStatus(
        [weak = weakSelf(), session = session_.ticket()](AuthorizationStatus status) {
            auto self = weak.lock();
            // A test begun under another session neither posts nor reports.
            if (!self || !session.current()) return;
            if (Permission::allows(status)) {
                self->permission_.storeAuthorized();
                self->playEventSound("message");
                // Message notifications may be switched off; the test is shown regardless.
                self->postNotification("mev-test-" + self->platform_.uuids().uuidString(),
                                       kTestTitle, kTestBody, std::nullopt, true);
            } else {
                self->dispatchEvent(protocol::kNativeEvent,
                                    {{"event", "error"},
                                     {"title", kNotAllowedTitle},
                                     {"body", self->platform_.wording().notAllowedBody}});
            }
            self->refreshPermission(true);
        });
}

void AppDelegate::playEventSound(const std::string& event) {
    if (quiet_.active()) return;
    sounds_.playEvent(event, settings_);
}

void AppDelegate::playSound(const std::string& sound, double volume, bool preview) {
    sounds_.play(sound, volume, preview);
}

}  // namespace mev
