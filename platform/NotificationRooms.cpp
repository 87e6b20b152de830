// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NotificationRooms.hpp"

#include <algorithm>
#include <utility>

#include "core/Text.hpp"

namespace mev {

// Gathers notification requests into one notification per room and returns the changes a caller
// has to put on screen; nothing is sent from here. Two maps hold the state, the rooms by key and
// the room key of each message identifier, and they must be edited together: post and withdraw
// look the mapped key up with at(), which throws if the room is gone. Posting or withdrawing edits
// a room's message list first, then compose builds the notification anew from that list, and the
// result is stored beside it for later queries.
NotificationRooms::NotificationRooms(std::function<std::size_t(std::string_view)> measure,
                                     std::size_t bodyLimit)
    : measure_(std::move(measure)), bodyLimit_(bodyLimit) {}

// The prefixes keep the two kinds of key apart: thread "7" gives "room:7", while a request without
// a thread and with identifier "7" gives "message:7".
std::string NotificationRooms::keyOf(const NotificationRequest& request) {
    return request.threadIdentifier ? "room:" + *request.threadIdentifier
                                    : "message:" + request.identifier;
}

// Without a measure function a text counts as its length in bytes.
std::size_t NotificationRooms::measured(std::string_view text) const {
    return measure_ ? measure_(text) : text.size();
}

// The longest start of `text` that fits the body limit, cut where a character starts.
std::string NotificationRooms::bounded(std::string text) const {
    // Cutting to the limit in bytes first keeps the search below short; the measure may still
    // count more than the bytes.
    text = text::bounded(text, bodyLimit_);
    if (measured(text) <= bodyLimit_) return text;
    std::size_t fits = 0;
    std::size_t tooLong = text.size();
    // Halves the gap between a length that fits and one that does not, which relies on a longer
    // start never measuring less. With a limit of 10 and ten "&" measured as 5 each, the tries are
    // 5 (25, too long), 2 (10, fits) and 3 (15, too long), so two remain.
    while (tooLong - fits > 1) {
        const std::size_t middle = fits + (tooLong - fits) / 2;
        if (measured(text::bounded(text, middle)) <= bodyLimit_) {
            fits = middle;
        } else {
            tooLong = middle;
        }
    }
    return text::bounded(text, fits);
}

RoomNotification NotificationRooms::compose(const std::string& key, const Room& room) const {
    const Message& newest = room.messages.back();
    RoomNotification shown;
    shown.key = key;
    shown.identifier = newest.identifier;
    shown.title = newest.title;
    shown.userInfo = newest.userInfo;
    shown.messages = room.messages.size();

    std::vector<std::string> lines;
    // The newest message's flag decides for the whole room: after a post without preview, earlier
    // bodies are hidden too and appear only in the count.
    if (!newest.preview) {
        // Without previews every body is the same neutral text: once is enough.
        lines.push_back(newest.body);
    } else {
        const std::size_t taken = std::min(kRoomBodiesShown, room.messages.size());
        const auto first = room.messages.end() - static_cast<std::ptrdiff_t>(taken);
        // Senders are named on every line or on none: titles A, B, B prefix all three bodies,
        // while B, B, B leave them bare.
        const bool sendersDiffer = std::any_of(first, room.messages.end(), [&](const Message& m) {
            return m.kept && m.title != newest.title;
        });
        for (auto m = first; m != room.messages.end(); ++m) {
            // One whose text has gone (a shown one was withdrawn) is only counted.
            if (m->kept) lines.push_back(sendersDiffer ? m->title + ": " + m->body : m->body);
        }
    }

    // Takes the last line separately so that a shortened one can be tried without touching
    // `lines`. The count covers whatever has no line of its own: 5 messages with 3 lines leave 2
    // more, and starting from the second line makes it 3.
    auto join = [&](std::size_t from, const std::string& last) {
        std::string body;
        for (std::size_t i = from; i + 1 < lines.size(); ++i) body += lines[i] + "\n";
        body += last;
        const std::size_t more = room.messages.size() - (lines.size() - from);
        if (more > 0) body += "\n" + std::string(kRoomMoreText) + std::to_string(more);
        return body;
    };
    // Too long: the oldest bodies give way first, each then counted among the more.
    std::size_t from = 0;
    std::string body = join(from, lines.back());
    while (measured(body) > bodyLimit_ && from + 1 < lines.size()) {
        body = join(++from, lines.back());
    }
    if (measured(body) > bodyLimit_) {
        // The newest alone is too long: it is cut where a character starts, the count stays.
        const std::string& last = lines.back();
        std::size_t fits = 0;
        std::size_t tooLong = last.size();
        while (tooLong - fits > 1) {
            const std::size_t middle = fits + (tooLong - fits) / 2;
            // Each try measures the whole composed text, so the room taken by the count line is
            // already allowed for.
            if (measured(join(from, text::bounded(last, middle))) <= bodyLimit_) {
                fits = middle;
            } else {
                tooLong = middle;
            }
        }
        body = join(from, text::bounded(last, fits));
        // Only a limit smaller than the count itself gets here.
        if (measured(body) > bodyLimit_) body = bounded(body);
    }
    shown.body = std::move(body);
    return shown;
}

std::vector<NotificationRooms::Change> NotificationRooms::post(const NotificationRequest& request) {
    std::vector<Change> changes;
    const std::string key = keyOf(request);
    const auto mapped = roomByIdentifier_.find(request.identifier);
    if (mapped != roomByIdentifier_.end()) {
        if (mapped->second != key) {
            // The identifier moved to another room: its old place lets it go.
            changes = withdraw(request.identifier);
        } else {
            // Taken out here rather than through withdraw, so the room survives even if this was
            // its one message: it keeps its order and no closing change is sent.
            std::erase_if(rooms_.at(key).messages,
                          [&](const Message& m) { return m.identifier == request.identifier; });
        }
    }
    Room& room = rooms_[key];
    // Zero marks a room just made by the lookup above, as numbering starts at 1; an existing room
    // keeps its place.
    if (room.order == 0) room.order = nextOrder_++;
    room.messages.push_back(Message{
        request.identifier, text::bounded(request.title, kNotificationTitleBytes),
        text::bounded(request.body, kNotificationBodyBytes), request.preview, request.userInfo});
    // Each post pushes at most one message out of the latest three, so clearing one is enough:
    // with 4 messages it is index 0, with 5 index 1. The identifier stays, so the message can
    // still be counted and withdrawn.
    if (room.messages.size() > kRoomBodiesShown) {
        Message& old = room.messages[room.messages.size() - kRoomBodiesShown - 1];
        old.kept = false;
        old.title.clear();
        old.body.clear();
        old.userInfo = nullptr;
    }
    roomByIdentifier_[request.identifier] = key;
    room.shown = compose(key, room);
    changes.push_back(Change{key, room.shown});
    return changes;
}

std::vector<NotificationRooms::Change> NotificationRooms::withdraw(const std::string& identifier) {
    const auto mapped = roomByIdentifier_.find(identifier);
    if (mapped == roomByIdentifier_.end()) return {};
    // Copied because the erase on the next line destroys the mapped string.
    const std::string key = mapped->second;
    roomByIdentifier_.erase(mapped);
    Room& room = rooms_.at(key);
    std::erase_if(room.messages, [&](const Message& m) { return m.identifier == identifier; });
    if (room.messages.empty()) {
        rooms_.erase(key);
        return {Change{key, std::nullopt}};
    }
    RoomNotification recomposed = compose(key, room);
    if (recomposed == room.shown) return {};
    room.shown = std::move(recomposed);
    return {Change{key, room.shown}};
}

std::vector<NotificationRooms::Change> NotificationRooms::withdrawAll() {
    // The map iterates by key, so the rooms are sorted by their order number to close in the order
    // they were first shown.
    std::vector<std::pair<std::uint64_t, std::string>> ordered;
    for (const auto& [key, room] : rooms_) ordered.emplace_back(room.order, key);
    std::sort(ordered.begin(), ordered.end());
    std::vector<Change> changes;
    for (const auto& entry : ordered) changes.push_back(Change{entry.second, std::nullopt});
    rooms_.clear();
    roomByIdentifier_.clear();
    return changes;
}

void NotificationRooms::dismiss(const std::string& key) {
    const auto found = rooms_.find(key);
    if (found == rooms_.end()) return;
    // The identifiers go first, while the room can still list them; one left behind would point to
    // a missing room and make a later post or withdraw of it throw.
    for (const auto& message : found->second.messages) roomByIdentifier_.erase(message.identifier);
    rooms_.erase(found);
}

// The pointer refers to the stored room: a later post or withdraw may change what it shows, and it
// dangles once the room is erased.
const RoomNotification* NotificationRooms::shown(const std::string& key) const {
    const auto found = rooms_.find(key);
    return found == rooms_.end() ? nullptr : &found->second.shown;
}

// Gives the full key with its prefix, as shown() and dismiss() expect it, not the bare thread
// identifier.
std::optional<std::string> NotificationRooms::roomOf(const std::string& identifier) const {
    const auto found = roomByIdentifier_.find(identifier);
    if (found == roomByIdentifier_.end()) return std::nullopt;
    return found->second;
}

std::vector<RoomNotification> NotificationRooms::onScreen() const {
    // Sorts pointers and copies each notification only once, into the result, which later changes
    // to the rooms do not affect.
    std::vector<std::pair<std::uint64_t, const RoomNotification*>> ordered;
    for (const auto& [key, room] : rooms_) ordered.emplace_back(room.order, &room.shown);
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RoomNotification> screen;
    for (const auto& entry : ordered) screen.push_back(*entry.second);
    return screen;
}

}  // namespace mev
