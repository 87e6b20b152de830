#include <string>

#include "app/AppDelegate.hpp"

namespace mev {
namespace {

constexpr const char* kTestTitle = "mev · Проверка уведомлений";
constexpr const char* kTestBody = "Всё готово. Здесь появятся новые сообщения.";
constexpr const char* kNotAllowedTitle = "Разрешите уведомления";
constexpr const char* kNotAllowedBody =
    "Нажмите «Разрешить уведомления» в настройках mev. Если доступ уже запрещён, измените его в "
    "настройках macOS.";

std::string permissionString(AuthorizationStatus status) {
    switch (status) {
        case AuthorizationStatus::Authorized:
        case AuthorizationStatus::Provisional:
            return "authorized";
        case AuthorizationStatus::Denied:
            return "denied";
        case AuthorizationStatus::NotDetermined:
            return "notDetermined";
        case AuthorizationStatus::Other:
            break;
    }
    return "unknown";
}

bool allowed(AuthorizationStatus status) {
    return status == AuthorizationStatus::Authorized || status == AuthorizationStatus::Provisional;
}

}  // namespace

void AppDelegate::refreshPermission(bool reply) {
    // No generation is recorded: the centre's answer is current whatever the session.
    notifications.getAuthorizationStatus([weak = weakSelf(), reply](AuthorizationStatus status) {
        auto self = weak.lock();
        if (!self) return;
        self->permission = permissionString(status);
        self->updateStatus();
        if (reply) self->sendSettings();
    });
}

void AppDelegate::requestNotifications() {
    // The answer itself is not trusted; the refresh that follows reads the actual state.
    notifications.requestAuthorization(
        kAuthorizationAlert | kAuthorizationSound | kAuthorizationBadge,
        [weak = weakSelf()](bool, std::optional<PlatformError>) {
            if (auto self = weak.lock()) self->refreshPermission(true);
        });
}

void AppDelegate::testNotification() {
    const std::int64_t startGeneration = generation;
    notifications.getAuthorizationStatus(
        [weak = weakSelf(), startGeneration](AuthorizationStatus status) {
            auto self = weak.lock();
            // A test begun under another session neither posts nor reports.
            if (!self || self->generation != startGeneration) return;
            if (allowed(status)) {
                self->permission = "authorized";
                self->playEventSound("message");
                // Message notifications may be switched off; the test is shown regardless.
                self->postNotification("mev-test-" + self->platform_.uuids().uuidString(),
                                       kTestTitle, kTestBody, std::nullopt, true);
            } else {
                self->dispatchEvent(
                    "mev-native-event",
                    {{"event", "error"}, {"title", kNotAllowedTitle}, {"body", kNotAllowedBody}});
            }
            self->refreshPermission(true);
        });
}

}  // namespace mev
