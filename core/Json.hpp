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

// Parses JSON text; nothing on a syntax error. Never throws.
std::optional<nlohmann::json> parse(std::string_view text);

}  // namespace mev::json
