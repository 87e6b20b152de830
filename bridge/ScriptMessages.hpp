// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mev {

struct ScriptMessage;

// What a believed script message asks of the native side, checked field by field.
struct PageCommand {
    enum class Kind {
        Retry,                 // connect again (also from the connection page)
        SignIn,                // token and userID
        SignOut,               //
        GetSettings,           //
        SetSettings,           // value: the proposed settings, when the message had an object
        PreviewSound,          // sound and volume
        RequestNotifications,  //
        TestNotification,      //
        EventSound,            // sound: "sent" or "error"
        Download,              // value: the request object
    };
    Kind kind;
    std::string token;
    std::string userID;
    std::string sound;
    double volume = 0;
    std::optional<nlohmann::json> value;
};

// Only the web client served through the tunnel's local end is believed, from its main frame.
bool trustedMessage(const ScriptMessage& message);

// The command of a message, or nothing when it is not believed or not well formed.
// `connectionPageShown`: the connection page is up and the client was not asked for, so an
// untrusted main frame may still ask for a retry.
std::optional<PageCommand> readScriptMessage(const ScriptMessage& message,
                                             bool connectionPageShown);

}  // namespace mev
