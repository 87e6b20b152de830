// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NotificationScreen.hpp"

#include <utility>

namespace mev {

std::string NotificationScreen::summaryText(std::size_t rooms) {
    // The prepositional case after a number: "в 1 комнате", "в 21 комнате", else "комнатах".
    const bool singular = rooms % 10 == 1 && rooms % 100 != 11;
    return "Новые сообщения в " + std::to_string(rooms) + (singular ? " комнате" : " комнатах");
}

NotificationRooms::Change NotificationScreen::summary() const {
    if (folded_.empty()) return {kSummaryKey, std::nullopt};
    RoomNotification shown;
    shown.key = kSummaryKey;
    shown.identifier = kSummaryIdentifier;
    shown.title = "mev";
    shown.body = summaryText(folded_.size());
    // No user and no room: a click brings the window forward and opens nothing.
    shown.userInfo = nlohmann::json::object();
    shown.messages = folded_.size();
    return {kSummaryKey, std::move(shown)};
}

std::vector<NotificationRooms::Change> NotificationScreen::apply(
    const std::vector<NotificationRooms::Change>& changes) {
    std::vector<NotificationRooms::Change> out;
    const std::size_t foldedBefore = folded_.size();
    for (const auto& change : changes) {
        if (shown_.contains(change.key)) {
            if (!change.shown) shown_.erase(change.key);
            out.push_back(change);
        } else if (folded_.contains(change.key)) {
            // A newer message of a room in the summary changes nothing on screen.
            if (!change.shown) folded_.erase(change.key);
        } else if (change.shown) {
            if (shown_.size() < kRoomsShown) {
                shown_.insert(change.key);
                out.push_back(change);
            } else {
                folded_.insert(change.key);
            }
        }
    }
    // The summary once for the whole batch, however many rooms it took in.
    if (folded_.size() != foldedBefore) out.push_back(summary());
    return out;
}

std::vector<std::string> NotificationScreen::dismiss(const std::string& key) {
    if (key != kSummaryKey) {
        shown_.erase(key);
        folded_.erase(key);
        return {};
    }
    std::vector<std::string> rooms(folded_.begin(), folded_.end());
    folded_.clear();
    return rooms;
}

}  // namespace mev
