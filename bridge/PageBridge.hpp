// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mev {

class WebView;

// What the native side sends into the page, and the two requests that wait for it: the
// settings screen and the room of a clicked notification.
class PageBridge {
public:
    // The view events are fired into; set once at launch.
    void attach(WebView& web) { web_ = &web; }

    bool ready() const { return documentReady_; }
    // The web client's document finished loading from the local host.
    void documentFinished() { documentReady_ = true; }
    // Another document is coming; events are dropped until the client is back.
    void documentLeft() { documentReady_ = false; }

    // Fires a page event; one fired while the page is not ready is lost, never queued.
    void dispatch(const std::string& name, const nlohmann::json& detail);

    // Opens the settings screen now, or on the next finished load of the web client.
    void openSettings();
    void openPendingSettings();
    bool settingsPending() const { return pendingSettings_; }

    // A later room replaces one still waiting.
    void holdRoom(std::string room, std::string userID);
    // Opens the waiting room once the page is ready and a user is signed in; the room is
    // consumed then, and opened only for the user it belongs to.
    void flushRoom(const std::optional<std::string>& sessionUserID);
    const std::optional<std::string>& pendingRoom() const { return pendingRoom_; }
    const std::optional<std::string>& pendingRoomUserID() const { return pendingRoomUserID_; }

private:
    WebView* web_ = nullptr;
    bool documentReady_ = false;                    // documentReady
    std::optional<std::string> pendingRoom_;        // pendingRoom
    std::optional<std::string> pendingRoomUserID_;  // pendingRoomUserID
    bool pendingSettings_ = false;                  // pendingSettings
};

}  // namespace mev
