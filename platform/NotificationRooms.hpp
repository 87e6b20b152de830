// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/NotificationCenter.hpp"

namespace mev {

// What a notification service gets of a title and a body at most, in bytes: a few screenfuls.
// Larger ones kept dunst busy for minutes while the notifications posted meanwhile were lost.
inline constexpr std::size_t kNotificationTitleBytes = 1024;
inline constexpr std::size_t kNotificationBodyBytes = 4096;

// The bodies of a room's notification: its latest messages, and how many more came.
inline constexpr std::size_t kRoomBodiesShown = 3;
inline constexpr const char* kRoomMoreText = "и ещё ";

// What one notification on screen shows: a room's, or a request's without a room.
struct RoomNotification {
    std::string key;         // "room:" and the room, or "message:" and the identifier
    std::string identifier;  // the newest request: a click answers with it
    std::string title;       // the newest request's title
    std::string body;        // composed from the room's latest bodies
    nlohmann::json userInfo = nlohmann::json::object();
    std::size_t messages = 0;  // requests the notification stands for

    bool operator==(const RoomNotification&) const = default;
};

// A room has at most one notification on screen, standing for every message of the room still
// posted: a newer one replaces it, with the room's latest bodies composed into one. Withdrawing
// a message takes it out of its room; the room's last one closes the notification. Dismissing
// (a click, the user closing it) forgets the whole room, so the next message starts afresh.
// Pure bookkeeping: the notification centres (the desktop's and the tests') send what it says.
class NotificationRooms {
public:
    // A room's notification to show (again), or to close (no `shown`).
    struct Change {
        std::string key;
        std::optional<RoomNotification> shown;
        bool operator==(const Change&) const = default;
    };

    // `measure` tells how much of `bodyLimit` a text takes where it is sent (a service that
    // takes markup counts the escaped text); the composed body never takes more.
    explicit NotificationRooms(std::function<std::size_t(std::string_view)> measure = {},
                               std::size_t bodyLimit = kNotificationBodyBytes);

    static std::string keyOf(const NotificationRequest& request);

    // The request's room shows it now; an identifier posted again moves to the newest place.
    std::vector<Change> post(const NotificationRequest& request);
    // Takes the message out of its room; unknown identifiers change nothing.
    std::vector<Change> withdraw(const std::string& identifier);
    // Every room closes.
    std::vector<Change> withdrawAll();
    // Forgets the room without a change to send: it has gone from the screen already.
    void dismiss(const std::string& key);

    const RoomNotification* shown(const std::string& key) const;
    std::optional<std::string> roomOf(const std::string& identifier) const;
    // What is on screen, in the order the rooms were first shown.
    std::vector<RoomNotification> onScreen() const;

private:
    // Only the latest messages keep their texts: a room that piles up while the user is away
    // costs an identifier per message, not a body.
    struct Message {
        std::string identifier;
        std::string title;
        std::string body;
        bool preview = true;
        nlohmann::json userInfo;
        bool kept = true;
    };
    struct Room {
        std::uint64_t order = 0;
        std::vector<Message> messages;  // oldest first
        RoomNotification shown;
    };

    RoomNotification compose(const std::string& key, const Room& room) const;
    std::string bounded(std::string text) const;
    std::size_t measured(std::string_view text) const;

    std::function<std::size_t(std::string_view)> measure_;
    std::size_t bodyLimit_;
    std::map<std::string, Room> rooms_;
    std::map<std::string, std::string> roomByIdentifier_;
    std::uint64_t nextOrder_ = 1;
};

}  // namespace mev
