// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NotificationRooms.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mev {
namespace {

// Checks how single messages are gathered into one notification per room, and how that
// notification changes as messages arrive, are withdrawn or are dismissed. Small builders turn a
// table row into steps, run() feeds the steps to a NotificationRooms, and the result is compared
// with the expected screen. One test looks at the screen left at the end, one at the changes
// returned by single calls, and one at composed bodies under a size limit. The order of steps
// matters, since the newest message gives the notification its identifier, title and user
// information.
struct Step {
    enum Kind { Post, Withdraw, WithdrawAll, Dismiss } kind = Post;
    std::string identifier;  // the room's key for Dismiss
    // Without a room the message gets a notification of its own, keyed "message:" and its
    // identifier; with one it shares the notification keyed "room:" and the room.
    std::optional<std::string> room;
    std::string title;
    std::string body;
    bool preview = true;
};

Step post(std::string identifier, std::optional<std::string> room, std::string title,
          std::string body) {
    return Step{Step::Post,       std::move(identifier), std::move(room),
                std::move(title), std::move(body),       true};
}
// Models a message posted with previews off: the title is neutral and preview is false, so the
// composed body shows one neutral line and a count instead of several bodies.
Step hidden(std::string identifier, std::string room, std::string body) {
    return Step{Step::Post, std::move(identifier), std::move(room), "mev", std::move(body), false};
}
Step withdraw(std::string identifier) {
    return Step{Step::Withdraw, std::move(identifier), std::nullopt, "", "", true};
}
// Takes the full key, such as "room:r", not the bare room name that post() takes.
Step dismiss(std::string key) {
    return Step{Step::Dismiss, std::move(key), std::nullopt, "", "", true};
}
Step withdrawAll() {
    return Step{Step::WithdrawAll, "", std::nullopt, "", "", true};
}

NotificationRequest requestOf(const Step& step) {
    NotificationRequest request;
    request.identifier = step.identifier;
    request.title = step.title;
    request.body = step.body;
    request.preview = step.preview;
    request.threadIdentifier = step.room;
    // Carries the message's own identifier, so a test can tell which request's user information a
    // click would get.
    request.userInfo = {{"id", step.identifier}};
    return request;
}

// Drops the changes that the calls return. The table test judges the final screen, and the test
// after it looks at the changes themselves.
void run(NotificationRooms& rooms, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        switch (step.kind) {
            case Step::Post:
                rooms.post(requestOf(step));
                break;
            case Step::Withdraw:
                rooms.withdraw(step.identifier);
                break;
            case Step::WithdrawAll:
                rooms.withdrawAll();
                break;
            case Step::Dismiss:
                rooms.dismiss(step.identifier);
                break;
        }
    }
}

struct Shown {
    std::string key;
    std::string identifier;
    std::string title;
    std::string body;
};

struct Case {
    const char* label;
    std::vector<Step> steps;
    // Expected notifications in the order their rooms first appeared. A newer message updates its
    // room in place and does not move it to the end.
    std::vector<Shown> screen;
};

// Five posts with the bodies 1 to 5 show "3\n4\n5" and a count of 2. Texts further back are not
// kept: after four posts and the withdrawal of the fourth, 2 and 3 remain with a count of 1, and
// the first body does not come back.
TEST(NotificationRooms, PostAndWithdrawSequencesLeaveTheRoomsNotificationsOnScreen) {
    const std::vector<Case> cases = {
        {"one message shows as posted",
         {post("m1", "r", "Анна", "привет")},
         {{"room:r", "m1", "Анна", "привет"}}},
        {"three of one sender: their bodies, newest last",
         {post("m1", "r", "Анна", "a"), post("m2", "r", "Анна", "b"), post("m3", "r", "Анна", "c")},
         {{"room:r", "m3", "Анна", "a\nb\nc"}}},
        {"a burst of five: the last three and how many more",
         {post("m1", "r", "Анна", "1"), post("m2", "r", "Анна", "2"), post("m3", "r", "Анна", "3"),
          post("m4", "r", "Анна", "4"), post("m5", "r", "Анна", "5")},
         {{"room:r", "m5", "Анна", "3\n4\n5\nи ещё 2"}}},
        {"senders differ: each body with its sender",
         {post("m1", "r", "Анна", "a"), post("m2", "r", "Борис", "b"),
          post("m3", "r", "Анна", "c")},
         {{"room:r", "m3", "Анна", "Анна: a\nБорис: b\nАнна: c"}}},
        {"a sender beyond the last three does not count as another",
         {post("m1", "r", "Борис", "b"), post("m2", "r", "Анна", "a"), post("m3", "r", "Анна", "c"),
          post("m4", "r", "Анна", "d")},
         {{"room:r", "m4", "Анна", "a\nc\nd\nи ещё 1"}}},
        {"previews off: the neutral body once and the count",
         {hidden("m1", "r", "Новое сообщение"), hidden("m2", "r", "Вам прислали файл"),
          hidden("m3", "r", "Новое сообщение"), hidden("m4", "r", "Новое сообщение"),
          hidden("m5", "r", "Новое сообщение")},
         {{"room:r", "m5", "mev", "Новое сообщение\nи ещё 4"}}},
        {"rooms and messages without a room stay apart, in the order first shown",
         {post("a1", "ra", "Анна", "a1"), post("b1", "rb", "Борис", "b1"),
          post("t1", std::nullopt, "mev", "test"), post("a2", "ra", "Анна", "a2"),
          post("t2", std::nullopt, "mev", "test 2")},
         {{"room:ra", "a2", "Анна", "a1\na2"},
          {"room:rb", "b1", "Борис", "b1"},
          {"message:t1", "t1", "mev", "test"},
          {"message:t2", "t2", "mev", "test 2"}}},
        {"withdrawing a replaced message takes its body out",
         {post("m1", "r", "Анна", "a"), post("m2", "r", "Анна", "b"), post("m3", "r", "Анна", "c"),
          withdraw("m2")},
         {{"room:r", "m3", "Анна", "a\nc"}}},
        {"withdrawing a message beyond the last three lowers the count",
         {post("m1", "r", "Анна", "1"), post("m2", "r", "Анна", "2"), post("m3", "r", "Анна", "3"),
          post("m4", "r", "Анна", "4"), post("m5", "r", "Анна", "5"), withdraw("m1")},
         {{"room:r", "m5", "Анна", "3\n4\n5\nи ещё 1"}}},
        {"only the latest keep their texts: one further back is counted",
         {post("m1", "r", "Борис", "1"), post("m2", "r", "Анна", "2"), post("m3", "r", "Анна", "3"),
          post("m4", "r", "Анна", "4"), withdraw("m4")},
         {{"room:r", "m3", "Анна", "2\n3\nи ещё 1"}}},
        {"withdrawing the newest shows the room's older messages",
         {post("m1", "r", "Анна", "a"), post("m2", "r", "Борис", "b"), withdraw("m2")},
         {{"room:r", "m1", "Анна", "a"}}},
        {"withdrawing every message of a room closes it, and only it",
         {post("m1", "r", "Анна", "a"), post("m2", "r", "Анна", "b"), post("o1", "o", "Ода", "o"),
          withdraw("m2"), withdraw("m1")},
         {{"room:o", "o1", "Ода", "o"}}},
        {"withdrawing what was never posted changes nothing",
         {post("m1", "r", "Анна", "a"), withdraw("never"), withdraw("m1"), withdraw("m1")},
         {}},
        {"an identifier posted again moves to the newest place, counted once",
         {post("m1", "r", "Анна", "a"), post("m2", "r", "Анна", "b"),
          post("m1", "r", "Анна", "a again")},
         {{"room:r", "m1", "Анна", "b\na again"}}},
        {"an identifier moved to another room leaves its old room",
         {post("m1", "r", "Анна", "a"), post("m2", "r", "Анна", "b"), post("m2", "s", "Анна", "b")},
         {{"room:r", "m1", "Анна", "a"}, {"room:s", "m2", "Анна", "b"}}},
        {"a dismissed room starts afresh with its next message",
         {post("m1", "r", "Анна", "a"), post("m2", "r", "Анна", "b"), dismiss("room:r"),
          post("m3", "r", "Анна", "c"), withdraw("m1")},
         {{"room:r", "m3", "Анна", "c"}}},
        {"withdrawing all closes every room",
         {post("m1", "r", "Анна", "a"), post("t1", std::nullopt, "mev", "t"), withdrawAll(),
          post("m2", "r", "Анна", "b")},
         {{"room:r", "m2", "Анна", "b"}}},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, because the cases reuse identifiers such as "m1" and rooms
        // such as "r".
        NotificationRooms rooms;
        run(rooms, c.steps);
        const auto screen = rooms.onScreen();
        // Fatal, since the loop below indexes both lists by the same position and would run past
        // the shorter one.
        ASSERT_EQ(screen.size(), c.screen.size()) << c.label;
        for (std::size_t i = 0; i < screen.size(); ++i) {
            EXPECT_EQ(screen[i].key, c.screen[i].key) << c.label;
            EXPECT_EQ(screen[i].identifier, c.screen[i].identifier) << c.label;
            EXPECT_EQ(screen[i].title, c.screen[i].title) << c.label;
            EXPECT_EQ(screen[i].body, c.screen[i].body) << c.label;
            // A click answers with the newest request's user information.
            EXPECT_EQ(screen[i].userInfo, nlohmann::json({{"id", c.screen[i].identifier}}))
                << c.label;
        }
    }
}

TEST(NotificationRooms, TellsWhatToShowAgainAndWhatToClose) {
    NotificationRooms rooms;
    auto changes = rooms.post(requestOf(post("m1", "r", "Анна", "a")));
    ASSERT_EQ(changes.size(), 1u);
    // Fatal, because the next line reads through the optional. A filled value means show or
    // replace; an empty one means close.
    ASSERT_TRUE(changes[0].shown);
    EXPECT_EQ(changes[0].shown->messages, 1u);
    changes = rooms.post(requestOf(post("m2", "r", "Анна", "b")));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].shown->body, "a\nb");

    // An identifier that is not known gives an empty list, so the caller has nothing to send.
    EXPECT_TRUE(rooms.withdraw("unknown").empty());
    changes = rooms.withdraw("m1");
    ASSERT_EQ(changes.size(), 1u);
    // One message is left in the room, so the change shows the notification again with the
    // remaining body and does not close it.
    EXPECT_EQ(changes[0].shown->body, "b");
    changes = rooms.withdraw("m2");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].key, "room:r");
    // The last message is gone, so the same call now asks for the room to be closed.
    EXPECT_FALSE(changes[0].shown);

    // Moving an identifier closes its old room and shows the new one.
    rooms.post(requestOf(post("m3", "r", "Анна", "c")));
    changes = rooms.post(requestOf(post("m3", "s", "Анна", "c")));
    // Two changes in a fixed order: the old room closes first, then the new one is shown.
    ASSERT_EQ(changes.size(), 2u);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(changes[0], (NotificationRooms::Change{"room:r", std::nullopt}));
    EXPECT_EQ(changes[1].key, "room:s");
    // The identifier must point to its new room, or a later withdrawal would look for the message
    // in the closed one.
    EXPECT_EQ(rooms.roomOf("m3"), "room:s");
}

// Bodies that do not fit: the oldest give way and are counted, the newest is cut, the count is
// always whole; the measure is the one of the service (here every "&" takes five).
TEST(NotificationRooms, TheComposedBodyStaysWithinTheBound) {
    // Counts bytes, not characters, so a Cyrillic letter takes two in UTF-8, and "&" takes the
    // five of its escaped form.
    const auto escaped = [](std::string_view text) {
        std::size_t size = 0;
        for (char c : text) size += c == '&' ? 5 : 1;
        return size;
    };
    struct BoundCase {
        const char* label;
        std::vector<std::string> bodies;
        std::string expected;
    };
    // The count line takes 11 bytes and its line break one. In the second case all three bodies
    // need 26, so the oldest is dropped, leaving 9 + 12 = 21. In the third, 7 + 1 + 15 + 1 + 1 =
    // 25 is too much, and 17 + 12 = 29 still is, so two bodies are dropped. In the fourth, the
    // newest body keeps the 12 bytes left beside the count. In the last, "a" and eleven two-byte
    // letters make 23; a twelfth would need 25.
    const std::vector<BoundCase> cases = {
        {"all fit", {"aaaa", "bbbb", "cccc"}, "aaaa\nbbbb\ncccc"},
        {"the oldest gives way", {"aaaaaaaaaaaaaaaa", "bbbb", "cccc"}, "bbbb\ncccc\nи ещё 1"},
        {"markup counts as sent", {"aaaaaaa", "&&&", "c"}, "c\nи ещё 2"},
        {"the newest alone is cut, the count kept",
         {"x", "y", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
         "zzzzzzzzzzzz\nи ещё 2"},
        {"cut where a character starts", {"aёёёёёёёёёёёёёёёёёёёё"}, "aёёёёёёёёёёё"},
    };
    for (const auto& c : cases) {
        // The measure and the limit of 24 are handed in together, so the limit applies to the
        // escaped size.
        NotificationRooms rooms(escaped, 24);
        std::size_t n = 0;
        for (const auto& body : c.bodies) {
            // Numbered identifiers keep the messages apart; a repeated one would replace the
            // earlier message and lower the count.
            rooms.post(requestOf(post("m" + std::to_string(++n), "r", "Анна", body)));
        }
        const auto screen = rooms.onScreen();
        ASSERT_EQ(screen.size(), 1u) << c.label;
        EXPECT_EQ(screen[0].body, c.expected) << c.label;
        // Measured with the same function that was handed in, so the limit is checked apart from
        // the expected text.
        EXPECT_LE(escaped(screen[0].body), 24u) << c.label;
    }
}

}  // namespace
}  // namespace mev
