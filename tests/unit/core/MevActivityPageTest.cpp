// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/MevActivityPage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mev {
namespace {

// Tests MevActivityPage::parse(), which turns the body of a feed answer and the cursor it was
// asked from into a page, or into nothing if a rule is broken. Small builders put the JSON
// together as text, so a row can hold a body that is malformed or wrongly typed. The table gives
// the expected verdict for each body, and for accepted ones the cursor and the number of events.
// Two more tests cover unknown keys and the size limit.
std::string event(std::int64_t id, const std::string& extra = "") {
    return R"({"id":)" + std::to_string(id) +
           R"(,"room_id":"general","user_id":"boris","name":"Борис","text":"привет")" + extra + "}";
}

// The events are pasted in unchecked, so `null`, `[]` or `{}` can take the place of an event.
std::string page(std::int64_t cursor, const std::vector<std::string>& events, bool more = false) {
    std::string body = R"({"cursor":)" + std::to_string(cursor) + R"(,"events":[)";
    for (std::size_t i = 0; i < events.size(); ++i) body += (i ? "," : "") + events[i];
    return body + R"(],"has_more":)" + (more ? "true" : "false") + "}";
}

// Repeats a whole string, since `ж` takes two bytes and `e` with its combining accent three, which
// the fill constructor of std::string cannot do.
std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// The id is fixed at 9, so rows using it ask from 9 and answer with cursor 10, leaving the room as
// the only thing to judge. The room is not escaped and must not contain quotes or backslashes.
std::string roomEvent(const std::string& room) {
    return R"({"id":9,"room_id":")" + room + R"(","user_id":"u","name":"n","text":"t"})";
}

// A count of 100 from 101 gives the ids 101 to 200, which fit below the cursor 201.
std::vector<std::string> ascending(int count, std::int64_t first) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(event(first + i));
    return out;
}

struct Case {
    const char* label;
    std::string body;
    // The cursor the poll was sent with; 0 asks for a position only, and such an answer may bring
    // no events.
    std::int64_t after;
    bool accepted;
    // Compared only when the body is accepted, so rejected rows leave this and `events` at their
    // defaults.
    std::int64_t cursor = 0;
    std::size_t events = 0;
};

class ActivityPageCases : public ::testing::TestWithParam<Case> {};

TEST_P(ActivityPageCases, DecidesAsTheFeedContractSays) {
    const Case& c = GetParam();
    const auto result = MevActivityPage::parse(c.body, c.after);
    ASSERT_EQ(result.has_value(), c.accepted) << c.label;
    if (result) {
        EXPECT_EQ(result->cursor, c.cursor) << c.label;
        EXPECT_EQ(result->events.size(), c.events) << c.label;
    }
}

// From 0, the cursor must be positive, with no events and no `has_more`. From 9, it may stay at 9
// but not fall; ids must rise strictly, start at 9 or above and stay below the cursor, and
// `has_more` needs at least one event. Room length is counted in characters as a reader sees them:
// 128 times `e` with a combining accent is 256 code points and 384 bytes, yet it passes. One bad
// event rejects the whole page, good ones included.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ActivityPageCases,
    ::testing::Values(
        Case{"positioning answer", page(5, {}), 0, true, 5, 0},
        Case{"positioning with an event", page(5, {event(1)}), 0, false},
        Case{"positioning with has_more", page(5, {}, true), 0, false},
        Case{"cursor 0 from 0", page(0, {}), 0, false},
        Case{"cursor 0 from 9", page(0, {}), 9, false},
        Case{"cursor below after", page(7, {}), 9, false},
        Case{"no progress is valid", page(9, {}), 9, true, 9, 0},
        Case{"three ascending ids", page(12, {event(9), event(10), event(11)}), 9, true, 12, 3},
        Case{"repeated id", page(12, {event(9), event(9), event(11)}), 9, false},
        Case{"descending ids", page(12, {event(10), event(9)}), 9, false},
        Case{"id equal to cursor", page(12, {event(9), event(12)}), 9, false},
        Case{"id below after", page(12, {event(8)}), 9, false},
        Case{"id may equal after", page(10, {event(9)}), 9, true, 10, 1},
        Case{"100 events pass", page(201, ascending(100, 101)), 100, true, 201, 100},
        Case{"101 events fail", page(202, ascending(101, 101)), 100, false},
        Case{"101 non-events fail too", page(202, std::vector<std::string>(101, "{}")), 100, false},
        Case{"room of 128 characters", page(10, {roomEvent(std::string(128, 'r'))}), 9, true, 10,
             1},
        Case{"room of 129 characters", page(10, {roomEvent(std::string(129, 'r'))}), 9, false},
        Case{"room of 128 Cyrillic letters", page(10, {roomEvent(repeat("ж", 128))}), 9, true, 10,
             1},
        Case{"room of 129 Cyrillic letters", page(10, {roomEvent(repeat("ж", 129))}), 9, false},
        Case{"room of 128 combined characters", page(10, {roomEvent(repeat("e\xCC\x81", 128))}), 9,
             true, 10, 1},
        Case{"empty room", page(10, {roomEvent("")}), 9, false},
        Case{"room not a string",
             page(10, {R"({"id":9,"room_id":5,"user_id":"u","name":"n","text":"t"})"}), 9, false},
        Case{"empty user",
             page(10, {R"({"id":9,"room_id":"r","user_id":"","name":"n","text":"t"})"}), 9, false},
        Case{"missing name", page(10, {R"({"id":9,"room_id":"r","user_id":"u","text":"t"})"}), 9,
             false},
        Case{"null text",
             page(10, {R"({"id":9,"room_id":"r","user_id":"u","name":"n","text":null})"}), 9,
             false},
        Case{"empty text",
             page(10, {R"({"id":9,"room_id":"r","user_id":"u","name":"","text":""})"}), 9, true, 10,
             1},
        Case{"has_more with events", page(11, {event(9)}, true), 9, true, 11, 1},
        Case{"has_more without events", page(11, {}, true), 9, false},
        Case{"bad event after good ones", page(12, {event(9), event(10), "{\"id\":11}"}), 9, false},
        Case{"event that is null", page(12, {"null"}), 9, false},
        Case{"event that is an array", page(12, {"[]"}), 9, false},
        Case{"top-level array", "[]", 0, false}, Case{"bare number", "5", 0, false},
        Case{"missing has_more", R"({"cursor":5,"events":[]})", 0, false},
        Case{"missing events", R"({"cursor":5,"has_more":false})", 0, false},
        Case{"has_more not boolean", R"({"cursor":5,"events":[],"has_more":0})", 0, false},
        Case{"fractional cursor", R"({"cursor":5.5,"events":[],"has_more":false})", 0, false},
        Case{"string cursor", R"({"cursor":"5","events":[],"has_more":false})", 0, false},
        Case{"null cursor", R"({"cursor":null,"events":[],"has_more":false})", 0, false},
        Case{"cursor beyond int64",
             R"({"cursor":9223372036854775808,"events":[],"has_more":false})", 0, false},
        Case{"largest cursor", R"({"cursor":9223372036854775807,"events":[],"has_more":false})", 0,
             true, 9223372036854775807, 0},
        Case{"fractional id",
             page(12, {R"({"id":9.5,"room_id":"r","user_id":"u","name":"n","text":"t"})"}), 9,
             false},
        Case{"syntax error", R"({"cursor":5,)", 0, false},
        Case{"invalid UTF-8", "{\"cursor\":5,\"events\":[],\"has_more\":false,\"x\":\"\xff\"}", 0,
             false},
        Case{"empty body", "", 0, false}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores here and needs unique names, so
        // labels must still differ once their other characters have become underscores.
        std::string name;
        // std::isalnum() is undefined for negative values, hence the cast to unsigned char inside
        // the loop.
        for (char ch : std::string(info.param.label))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(ActivityPage, KeepsEveryKeyOfAnEventAsReceived) {
    const auto body =
        page(10, {event(9, R"(,"file":{"name":"отчёт.pdf","size":12},"extra":[1,2])")});
    // The additional keys, one of them a nested object, were appended as raw text with a leading
    // comma. They must neither cause a rejection nor get lost.
    const auto result = MevActivityPage::parse(body, 9);
    ASSERT_TRUE(result);
    const auto& e = result->events.at(0);
    EXPECT_EQ(e.at("file").at("name"), "отчёт.pdf");
    EXPECT_EQ(e.at("extra"), nlohmann::json::array({1, 2}));
    EXPECT_EQ(e.at("name"), "Борис");
    EXPECT_FALSE(result->hasMore);
}

TEST(ActivityPage, SizeLimitIsExactAndCheckedBeforeParsing) {
    // A valid body padded with whitespace to exactly the limit, and one byte more.
    std::string body = page(5, {});
    // Whitespace after the closing brace is valid JSON, so the padding changes the size and
    // nothing else.
    body.resize(MevActivityPage::kMaxBodyBytes, ' ');
    EXPECT_TRUE(MevActivityPage::parse(body, 0));
    // The body would still parse with this extra space, so only the limit can be the reason for
    // its rejection.
    body.push_back(' ');
    EXPECT_FALSE(MevActivityPage::parse(body, 0));
}

}  // namespace
}  // namespace mev
