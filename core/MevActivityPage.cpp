// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/MevActivityPage.hpp"

#include "core/Json.hpp"
#include "core/Text.hpp"

namespace mev {
namespace {

// Checks one body of the activity feed against the position the request was made from, and builds
// a page when every rule holds. parse wraps check and turns exceptions into nothing. check tests
// size, JSON, cursor, events and has_more in turn, and then either the empty first answer or each
// event. One bad event refuses the whole page.
constexpr std::size_t kMaxIdentifierCharacters = 128;

bool identifierString(const nlohmann::json& event, const char* key) {
    const auto* value = json::stringMember(event, key);
    if (!value || value->empty()) return false;
    // At most 128 bytes means at most 128 characters; only longer strings need counting.
    if (value->size() <= kMaxIdentifierCharacters) return true;
    // 100 characters of two bytes each take 200 bytes: past the shortcut, yet accepted by the
    // count.
    return text::characterCount(*value) <= kMaxIdentifierCharacters;
}

std::optional<MevActivityPage> check(std::string_view body, std::int64_t after) {
    if (body.size() > MevActivityPage::kMaxBodyBytes) return std::nullopt;

    auto document = json::parse(body);
    if (!document || !document->is_object()) return std::nullopt;

    const auto cursorIt = document->find("cursor");
    if (cursorIt == document->end()) return std::nullopt;
    const auto cursor = json::integer(*cursorIt);
    // A cursor equal to `after` passes, but leaves no room for events, whose ids must lie below
    // it.
    if (!cursor || *cursor < 1 || *cursor < after) return std::nullopt;

    const auto eventsIt = document->find("events");
    if (eventsIt == document->end() || !eventsIt->is_array()) return std::nullopt;
    for (const auto& event : *eventsIt) {
        if (!event.is_object()) return std::nullopt;
    }
    if (eventsIt->size() > MevActivityPage::kMaxEvents) return std::nullopt;

    const auto moreIt = document->find("has_more");
    if (moreIt == document->end() || !moreIt->is_boolean()) return std::nullopt;
    const bool hasMore = moreIt->get<bool>();

    if (after == 0) {
        // The first answer of a session only positions the client.
        if (!eventsIt->empty() || hasMore) return std::nullopt;
    } else {
        // Ids must rise strictly, so duplicates and disorder fail. With `after` 10 and cursor 13,
        // ids 10 and 12 pass; a second 12, or 13, is refused.
        std::int64_t previous = 0;
        for (const auto& event : *eventsIt) {
            const auto idIt = event.find("id");
            if (idIt == event.end()) return std::nullopt;
            const auto id = json::integer(*idIt);
            if (!id || *id <= previous || *id < after || *id >= *cursor) return std::nullopt;
            if (!identifierString(event, "room_id")) return std::nullopt;
            if (!identifierString(event, "user_id")) return std::nullopt;
            if (!json::stringMember(event, "name")) return std::nullopt;
            if (!json::stringMember(event, "text")) return std::nullopt;
            previous = *id;
        }
        // An empty page passes only without has_more; its cursor may still be ahead of `after`.
        if (hasMore && eventsIt->empty()) return std::nullopt;
    }

    MevActivityPage page;
    page.cursor = *cursor;
    page.hasMore = hasMore;
    page.events.reserve(eventsIt->size());
    // Moves the events out of `document`, so this has to come after the last check that reads
    // them.
    for (auto& event : *eventsIt) page.events.push_back(std::move(event));
    return page;
}

}  // namespace

std::optional<MevActivityPage> MevActivityPage::parse(std::string_view body, std::int64_t after) {
    try {
        return check(body, after);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace mev
