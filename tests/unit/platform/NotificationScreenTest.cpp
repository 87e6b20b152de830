// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/NotificationScreen.hpp"

namespace mev {
namespace {

NotificationRooms::Change shown(const std::string& key) {
    RoomNotification notification;
    notification.key = key;
    notification.identifier = "message-" + key;
    notification.title = "Борис";
    notification.body = "привет";
    return {key, notification};
}

NotificationRooms::Change closed(const std::string& key) {
    return {key, std::nullopt};
}

std::vector<std::string> keysOf(const std::vector<NotificationRooms::Change>& changes) {
    std::vector<std::string> keys;
    for (const auto& change : changes) keys.push_back(change.key + (change.shown ? "" : " closed"));
    return keys;
}

TEST(NotificationScreen, FiveRoomsOnTheirOwnThenOneSummaryThatGrows) {
    NotificationScreen screen;
    std::vector<NotificationRooms::Change> burst;
    for (int room = 1; room <= 10'000; ++room)
        burst.push_back(shown("room:" + std::to_string(room)));
    const auto changes = screen.apply(burst);
    // Five rooms and the summary, once, for the whole burst.
    ASSERT_EQ(changes.size(), 6u);
    EXPECT_EQ(keysOf(changes), (std::vector<std::string>{"room:1", "room:2", "room:3", "room:4",
                                                         "room:5", "summary"}));
    const auto& summary = *changes.back().shown;
    EXPECT_EQ(summary.title, "mev");
    EXPECT_EQ(summary.body, "Новые сообщения в 9995 комнатах");
    EXPECT_EQ(summary.identifier, "mev-summary");
    EXPECT_EQ(summary.userInfo, nlohmann::json::object()) << "a click opens no room";

    // A newer message of a room shown passes; one of a folded room changes nothing.
    EXPECT_EQ(keysOf(screen.apply({shown("room:3")})), std::vector<std::string>{"room:3"});
    EXPECT_TRUE(screen.apply({shown("room:77")}).empty());
    // Another room makes the summary grow.
    const auto grown = screen.apply({shown("room:new")});
    ASSERT_EQ(keysOf(grown), std::vector<std::string>{"summary"});
    EXPECT_EQ(grown[0].shown->body, "Новые сообщения в 9996 комнатах");
    EXPECT_EQ(screen.roomsShown() + 1, 6u) << "never more than six on screen";
}

TEST(NotificationScreen, WithdrawingAndDismissingFreePlacesAndTheSummary) {
    NotificationScreen screen;
    for (const char* key : {"a", "b", "c", "d", "e", "f", "g"}) screen.apply({shown(key)});
    ASSERT_TRUE(screen.folded("f"));
    ASSERT_TRUE(screen.folded("g"));

    // A folded room withdrawn: the summary counts one room.
    auto changes = screen.apply({closed("f")});
    ASSERT_EQ(keysOf(changes), std::vector<std::string>{"summary"});
    EXPECT_EQ(changes[0].shown->body, "Новые сообщения в 1 комнате");
    // A room on its own withdrawn frees its place for the next new room.
    EXPECT_EQ(keysOf(screen.apply({closed("a")})), std::vector<std::string>{"a closed"});
    EXPECT_EQ(keysOf(screen.apply({shown("h")})), std::vector<std::string>{"h"});
    // The last folded room withdrawn closes the summary.
    EXPECT_EQ(keysOf(screen.apply({closed("g")})), std::vector<std::string>{"summary closed"});

    // Clicking the summary gives back its rooms, to be forgotten; their next message is new.
    screen.apply({shown("i"), shown("j")});
    EXPECT_EQ(screen.dismiss("summary"), (std::vector<std::string>{"i", "j"}));
    EXPECT_EQ(screen.roomsFolded(), 0u);
    EXPECT_EQ(keysOf(screen.apply({shown("i")})), std::vector<std::string>{"summary"});
    EXPECT_TRUE(screen.dismiss("b").empty());
    EXPECT_EQ(keysOf(screen.apply({shown("k")})), std::vector<std::string>{"k"});
}

TEST(NotificationScreen, TheSummaryCountsInTheRightCase) {
    const std::pair<std::size_t, const char*> cases[] = {
        {1, "Новые сообщения в 1 комнате"},        {2, "Новые сообщения в 2 комнатах"},
        {5, "Новые сообщения в 5 комнатах"},       {11, "Новые сообщения в 11 комнатах"},
        {21, "Новые сообщения в 21 комнате"},      {111, "Новые сообщения в 111 комнатах"},
        {9995, "Новые сообщения в 9995 комнатах"},
    };
    for (const auto& [rooms, text] : cases) {
        EXPECT_EQ(NotificationScreen::summaryText(rooms), text);
    }
}

}  // namespace
}  // namespace mev
