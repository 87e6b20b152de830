// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/PageBridge.hpp"

#include <utility>

#include "bridge/Protocol.hpp"
#include "platform/WebView.hpp"

namespace mev {
namespace {

// The envelope is a JSON text, which is a valid script expression; the page reads it as an
// object literal, so nothing the detail holds can leave it.
constexpr const char* kScriptPrefix = "(()=>{const e=";
constexpr const char* kScriptSuffix =
    ";window.dispatchEvent(new CustomEvent(e.name,{detail:e.detail}));})()";

}  // namespace

void PageBridge::dispatch(const std::string& name, const nlohmann::json& detail) {
    if (!documentReady_ || !web_) return;

    std::string envelopeText;
    try {
        nlohmann::json envelope = nlohmann::json::object();
        envelope["name"] = name;
        // An empty detail reaches the page as {}, never as null.
        envelope["detail"] = detail.is_null() ? nlohmann::json::object() : detail;
        envelopeText = envelope.dump();
    } catch (const nlohmann::json::exception&) {
        // Text that is not valid UTF-8 cannot be written as JSON; the event is dropped.
        return;
    }
    web_->evaluateJavaScript(kScriptPrefix + envelopeText + kScriptSuffix);
}

void PageBridge::openSettings() {
    if (documentReady_) {
        dispatch(protocol::kOpenSettingsEvent, nlohmann::json::object());
    } else {
        pendingSettings_ = true;
    }
}

void PageBridge::openPendingSettings() {
    if (!pendingSettings_) return;
    pendingSettings_ = false;
    dispatch(protocol::kOpenSettingsEvent, nlohmann::json::object());
}

void PageBridge::holdRoom(std::string room, std::string userID) {
    pendingRoom_ = std::move(room);
    pendingRoomUserID_ = std::move(userID);
}

void PageBridge::flushRoom(const std::optional<std::string>& sessionUserID) {
    if (!documentReady_) return;
    if (!pendingRoom_) return;
    if (!sessionUserID) return;

    // From here on the room is consumed, whether it is opened or not.
    const std::string room = *std::exchange(pendingRoom_, std::nullopt);
    const std::optional<std::string> user = std::exchange(pendingRoomUserID_, std::nullopt);

    // The room of another user's notification is not opened.
    if (!user || *user != *sessionUserID) return;
    dispatch(protocol::kOpenRoomEvent, {{"roomId", room}});
}

}  // namespace mev
