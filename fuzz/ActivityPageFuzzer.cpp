// SPDX-License-Identifier: GPL-3.0-or-later
// MevActivityPage::parse on arbitrary bodies. The first 8 bytes choose `after`, the rest is
// the body. Every accepted page must keep the feed's contract.
#include <cstdint>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/MevActivityPage.hpp"
#include "fuzz/Invariant.hpp"

using mev::fuzz::check;

// Feeds one input to the parser, then checks the result twice. A refused body ends the run
// quietly, since refusing is a valid outcome. An accepted page is first held to rules on its own
// fields, cursor, count and id order, and then compared with a second, independent parse of the
// same body, so a page that is consistent but altered is also caught.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t raw = 0;
    std::memcpy(&raw, data, sizeof raw);
    // Clearing the top bit keeps the position in 0 to 2^63-1: eight 0xff bytes give the largest
    // int64 rather than -1.
    const auto after = static_cast<std::int64_t>(raw & 0x7fff'ffff'ffff'ffffULL);
    const std::string_view body(reinterpret_cast<const char*>(data + 8), size - 8);

    const auto page = mev::MevActivityPage::parse(body, after);
    if (!page) return 0;

    check(page->cursor >= 1, "cursor >= 1");
    check(page->cursor >= after, "cursor >= after");
    check(page->events.size() <= mev::MevActivityPage::kMaxEvents, "at most 100 events");
    if (after == 0) {
        check(page->events.empty(), "no events from position 0");
        check(!page->hasMore, "no has_more from position 0");
    }
    if (page->hasMore) check(!page->events.empty(), "has_more only with events");

    // Starting at 0 also makes the first id at least 1.
    std::int64_t previous = 0;
    for (const auto& event : page->events) {
        check(event.is_object(), "event is an object");
        const auto id = event.find("id");
        check(id != event.end() && id->is_number_integer(), "event id is an integer");
        const auto value = id->get<std::int64_t>();
        check(value > previous, "ids strictly increasing");
        // With after 5 and cursor 8, only ids 5, 6 and 7 pass; asking again from 8 repeats none.
        check(value >= after && value < page->cursor, "id in [after, cursor)");
        for (const char* key : {"room_id", "user_id", "name", "text"}) {
            const auto it = event.find(key);
            check(it != event.end() && it->is_string(), "event strings present");
        }
        previous = value;
    }

    // The events are the body's objects exactly as received, every key kept.
    const auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    check(!document.is_discarded() && document.is_object(), "accepted body is an object");
    const auto& events = document.at("events");
    // Equal sizes keep the index below in range for both arrays.
    check(events.size() == page->events.size(), "every event kept");
    for (std::size_t i = 0; i < events.size(); ++i) {
        check(events[i] == page->events[i], "event kept unchanged");
    }
    check(document.at("cursor").get<std::int64_t>() == page->cursor, "cursor as sent");
    check(document.at("has_more").get<bool>() == page->hasMore, "has_more as sent");
    return 0;
}
