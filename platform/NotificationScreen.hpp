// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "platform/NotificationRooms.hpp"

namespace mev {

// What may be on screen at once: the notifications of at most five rooms. The rooms beyond
// share one summary, "Новые сообщения в N комнатах", replaced as N grows and closed when they
// are all withdrawn; a click on it only shows the window. A feed run with messages in
// thousands of rooms so costs six notifications, not thousands (a daemon given thousands at
// once ran out of memory and died).
// Pure bookkeeping between NotificationRooms and the centre that sends what it says.
class NotificationScreen {
public:
    static constexpr std::size_t kRoomsShown = 5;
    static constexpr const char* kSummaryKey = "summary";
    static constexpr const char* kSummaryIdentifier = "mev-summary";

    // The rooms' changes as the screen takes them: those of the rooms shown on their own pass
    // unchanged, those of the other rooms become a change of the summary (or none).
    std::vector<NotificationRooms::Change> apply(
        const std::vector<NotificationRooms::Change>& changes);
    // The notification of `key` has gone from the screen (clicked, closed): a room shown on its
    // own frees its place; the summary gives back the rooms it stood for, each to be forgotten.
    std::vector<std::string> dismiss(const std::string& key);

    // Whether the room's messages are in the summary rather than on screen on their own.
    bool folded(const std::string& key) const { return folded_.contains(key); }
    std::size_t roomsShown() const { return shown_.size(); }
    std::size_t roomsFolded() const { return folded_.size(); }

    // The summary's text for `rooms` rooms.
    static std::string summaryText(std::size_t rooms);

private:
    NotificationRooms::Change summary() const;

    std::set<std::string> shown_;
    std::set<std::string> folded_;
};

}  // namespace mev
