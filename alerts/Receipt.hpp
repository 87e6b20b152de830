// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mev {

// One feed event as the user is told of it.
struct ReceivedEvent {
    std::int64_t id;
    std::string room;
    std::string kind;  // "message" or "file": also the event sound
    std::string title;
    std::string body;

    // Nothing when the event lacks its id, room or sender name. With `preview` off the
    // title and body say only what kind of event it is.
    static std::optional<ReceivedEvent> read(const nlohmann::json& event, bool preview);

    std::string notificationIdentifier() const { return "message-" + std::to_string(id); }
    nlohmann::json notice() const;
};

}  // namespace mev
