#include <cmath>
#include <string>

#include "app/AppDelegate.hpp"
#include "core/Json.hpp"

namespace mev {
namespace {

constexpr const char* kDownloadChannel = "kalvoDownload";
constexpr const char* kControlChannel = "kalvoControl";
constexpr const char* kNativeChannel = "mevNative";

// The only origin believed: the web client served through the tunnel's local end.
constexpr const char* kTrustedProtocol = "http";
constexpr const char* kTrustedHost = "127.0.0.1";
constexpr int kTrustedPort = 18787;

// The connection page is loaded from a string, so the web view shows it under "about:blank".
constexpr const char* kConnectionPageScheme = "about";

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// {"action": "session"}: a null token logs out; otherwise a valid token with a valid user.
void handleSession(AppDelegate& app, const nlohmann::json& body) {
    const auto* token = member(body, "token");
    if (token && token->is_null()) {
        app.setSession(std::nullopt, std::nullopt);
        return;
    }
    if (!token || !token->is_string()) return;
    const auto& tokenText = token->get_ref<const std::string&>();
    if (!AppDelegate::validToken(tokenText)) return;
    const auto* user = member(body, "user");
    if (!user || !user->is_object()) return;
    const std::string* id = json::stringMember(*user, "id");
    if (!id || !AppDelegate::validID(*id)) return;
    app.setSession(tokenText, *id);
}

void handlePreviewSound(AppDelegate& app, const nlohmann::json& body) {
    const std::string* sound = json::stringMember(body, "sound");
    if (!sound || !MevSettings::soundIDs().contains(*sound)) return;
    const auto* volume = member(body, "volume");
    if (!volume || !volume->is_number()) return;
    const double level = volume->get<double>();
    if (!std::isfinite(level) || level < 0.0 || level > 1.0) return;
    app.playSound(*sound, level, /*preview=*/true);
}

// Only these event sounds may be asked for by the page; the others belong to the native side.
void handleEvent(AppDelegate& app, const nlohmann::json& body) {
    const std::string* event = json::stringMember(body, "event");
    if (!event || (*event != "sent" && *event != "error")) return;
    app.playEventSound(*event);
}

void handleNative(AppDelegate& app, const nlohmann::json& body) {
    const std::string* action = json::stringMember(body, "action");
    if (!action) return;
    if (*action == "session") {
        handleSession(app, body);
    } else if (*action == "getSettings") {
        app.refreshPermission(/*reply=*/true);
    } else if (*action == "setSettings") {
        app.changeSettings(member(body, "settings"));
    } else if (*action == "previewSound") {
        handlePreviewSound(app, body);
    } else if (*action == "requestNotifications") {
        app.requestNotifications();
    } else if (*action == "testNotification") {
        app.testNotification();
    } else if (*action == "event") {
        handleEvent(app, body);
    }
}

}  // namespace

bool AppDelegate::trusted(const ScriptMessage& message) {
    return message.isMainFrame && message.origin.protocol == kTrustedProtocol &&
           message.origin.host == kTrustedHost && message.origin.port == kTrustedPort;
}

void AppDelegate::userContentControllerDidReceive(const ScriptMessage& message) {
    if (!message.isMainFrame) return;

    if (message.name == kControlChannel) {
        if (!trusted(message)) {
            // Before the web client is up, only the connection page may ask for a retry.
            if (loaded || !web) return;
            const auto url = web->url();
            if (!url || url->scheme.empty() || url->scheme != kConnectionPageScheme) return;
        }
        startTunnel();
        checkServer();
        return;
    }

    if (!trusted(message)) return;
    if (!message.body.is_object()) return;
    if (message.name == kDownloadChannel) {
        download(message.body);
        return;
    }
    if (message.name != kNativeChannel) return;
    handleNative(*this, message.body);
}

}  // namespace mev
