// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mev::json {

// An integral number that fits a signed 64-bit integer; 5.5, "5", true and null are not.
std::optional<std::int64_t> integer(const nlohmann::json& value);

// The member `key` of an object when it is a string.
const std::string* stringMember(const nlohmann::json& object, const char* key);

// True when the value holds no NaN or infinity anywhere.
bool allFinite(const nlohmann::json& value);

// True when no value lies deeper than `limit` levels (a scalar or an empty object is 1).
bool depthWithin(const nlohmann::json& value, std::size_t limit);

// How deep a value mev takes from outside may lie (a scalar or an empty object is 1). Copying,
// comparing and writing a value recurse once per level: far deeper input would exhaust the
// stack. What mev reads is a few levels deep.
inline constexpr std::size_t kMaxDepth = 64;

// Parses JSON text; nothing on a syntax error or when a value lies deeper than `maxDepth`
// levels. Never throws; the parse itself does not recurse, and nothing deeper is built.
std::optional<nlohmann::json> parse(std::string_view text, std::size_t maxDepth = kMaxDepth);

// Parses JSON text that must hold an object, leaving out each member whose value lies deeper
// than `maxDepth` levels counted from the object; the other members are kept. Nothing on a
// syntax error or when the text is not an object. Never throws.
std::optional<nlohmann::json> parseObject(std::string_view text, std::size_t maxDepth = kMaxDepth);

// What could be read of text that should hold an object of members.
struct Recovered {
    nlohmann::json object = nlohmann::json::object();
    // The text was one object whose every member was read; otherwise something was left out.
    bool whole = false;
};

// Reads an object member by member, so that one damaged member costs that member alone: a
// member whose key or value does not parse on its own (a byte that is not UTF-8, NaN, 1e400, a
// value deeper than `maxDepth` levels counted from the object) is left out, and so is one cut
// short by the end of the text; the members before it are kept. Text that is no object at all
// gives an empty one. Never throws and never recurses.
Recovered recoverObject(std::string_view text, std::size_t maxDepth = kMaxDepth);

}  // namespace mev::json
