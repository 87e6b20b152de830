// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/ScriptMessages.hpp"

#include <cmath>
#include <string>

#include "bridge/Protocol.hpp"
#include "bridge/Session.hpp"
#include "core/Json.hpp"
#include "core/MevSettings.hpp"
#include "link/Endpoint.hpp"
#include "platform/WebView.hpp"

namespace mev {
namespace {

using Kind = PageCommand::Kind;

// Turns a script message from the page into a PageCommand, or into nothing when a check fails.
// readScriptMessage judges the frame and origin first and then goes by channel; the native channel
// leads to readNative, which goes by the action string and hands session, preview and event-sound
// bodies to their own readers. No state is kept and nothing is carried out here. Download and
// settings objects are passed on without a look at their contents.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Fills the fields by position, so the list must follow the order in PageCommand. A reader then
// sets just the fields its kind uses.
PageCommand command(Kind kind) {
    return PageCommand{kind, {}, {}, {}, 0, std::nullopt};
}

// {"action": "session"}: a null token logs out; otherwise a valid token with a valid user.
std::optional<PageCommand> readSession(const nlohmann::json& body) {
    const auto* token = member(body, "token");
    // An explicit null signs out, while a missing token falls through to the next test and is
    // refused, so an incomplete message cannot end a session.
    if (token && token->is_null()) return command(Kind::SignOut);
    if (!token || !token->is_string()) return std::nullopt;
    const auto& tokenText = token->get_ref<const std::string&>();
    if (!Session::validToken(tokenText)) return std::nullopt;
    const auto* user = member(body, "user");
    if (!user || !user->is_object()) return std::nullopt;
    const std::string* id = json::stringMember(*user, "id");
    if (!id || !Session::validID(*id)) return std::nullopt;
    PageCommand signIn = command(Kind::SignIn);
    // tokenText and id refer to strings inside the message body; the command takes copies and does
    // not depend on the body afterwards.
    signIn.token = tokenText;
    signIn.userID = *id;
    return signIn;
}

std::optional<PageCommand> readPreviewSound(const nlohmann::json& body) {
    const std::string* sound = json::stringMember(body, "sound");
    if (!sound || !MevSettings::soundIDs().contains(*sound)) return std::nullopt;
    const auto* volume = member(body, "volume");
    if (!volume || !volume->is_number()) return std::nullopt;
    const double level = volume->get<double>();
    // The finite test catches NaN, which compares false with both bounds and would pass them. 0
    // and 1 themselves are accepted.
    if (!std::isfinite(level) || level < 0.0 || level > 1.0) return std::nullopt;
    PageCommand preview = command(Kind::PreviewSound);
    preview.sound = *sound;
    preview.volume = level;
    return preview;
}

// Only these event sounds may be asked for by the page; the others belong to the native side.
std::optional<PageCommand> readEventSound(const nlohmann::json& body) {
    const std::string* event = json::stringMember(body, "event");
    if (!event || (*event != "sent" && *event != "error")) return std::nullopt;
    PageCommand sound = command(Kind::EventSound);
    sound.sound = *event;
    return sound;
}

std::optional<PageCommand> readNative(const nlohmann::json& body) {
    const std::string* action = json::stringMember(body, "action");
    if (!action) return std::nullopt;
    if (*action == "session") return readSession(body);
    if (*action == "getSettings") return command(Kind::GetSettings);
    if (*action == "setSettings") {
        PageCommand change = command(Kind::SetSettings);
        // Without a settings object the command still goes out, with an empty value, instead of
        // being dropped.
        const auto* settings = member(body, "settings");
        if (settings && settings->is_object()) change.value = *settings;
        return change;
    }
    if (*action == "previewSound") return readPreviewSound(body);
    if (*action == "requestNotifications") return command(Kind::RequestNotifications);
    if (*action == "testNotification") return command(Kind::TestNotification);
    if (*action == "event") return readEventSound(body);
    return std::nullopt;
}

}  // namespace

bool trustedMessage(const ScriptMessage& message) {
    // All four parts must match: the same host on another port is a different origin.
    return message.isMainFrame && message.origin.protocol == endpoint::kScheme &&
           message.origin.host == endpoint::kHost && message.origin.port == endpoint::kLocalPort;
}

std::optional<PageCommand> readScriptMessage(const ScriptMessage& message,
                                             bool connectionPageShown) {
    // Stands before the channel choice because the retry exception below waives the origin, but
    // not the main frame.
    if (!message.isMainFrame) return std::nullopt;

    if (message.name == protocol::kControlChannel) {
        // Before the web client is up, only the connection page may ask for a retry.
        if (!trustedMessage(message) && !connectionPageShown) return std::nullopt;
        // The body is not read on this channel, so a retry needs no object.
        return command(Kind::Retry);
    }

    if (!trustedMessage(message)) return std::nullopt;
    if (!message.body.is_object()) return std::nullopt;
    if (message.name == protocol::kDownloadChannel) {
        PageCommand download = command(Kind::Download);
        download.value = message.body;
        return download;
    }
    if (message.name != protocol::kNativeChannel) return std::nullopt;
    return readNative(message.body);
}

}  // namespace mev
