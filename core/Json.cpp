// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Json.hpp"

#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace mev::json {

std::optional<std::int64_t> integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // Numbers written with a fraction or an exponent are not integers here, even when their
    // value is integral: the server sends plain integers.
    return std::nullopt;
}

const std::string* stringMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

namespace {

// Visits every value without recursion, so that deeply nested input cannot exhaust the stack.
// `visit` gets each value and its depth (the top is 1) and returns false to stop.
template <typename F>
bool everyValue(const nlohmann::json& top, F visit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&top, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!visit(*value, depth)) return false;
        if (value->is_structured()) {
            for (const auto& element : *value) pending.emplace_back(&element, depth + 1);
        }
    }
    return true;
}

}  // namespace

bool allFinite(const nlohmann::json& value) {
    return everyValue(value, [](const nlohmann::json& v, std::size_t) {
        return !v.is_number_float() || std::isfinite(v.get<double>());
    });
}

bool depthWithin(const nlohmann::json& value, std::size_t limit) {
    return everyValue(value,
                      [limit](const nlohmann::json&, std::size_t depth) { return depth <= limit; });
}

namespace {

using Event = nlohmann::json::parse_event_t;

// Parses with `callback` deciding what is kept; nothing on a syntax error.
std::optional<nlohmann::json> parseWith(std::string_view text,
                                        const nlohmann::json::parser_callback_t& callback) {
    try {
        auto value = nlohmann::json::parse(text.data(), text.data() + text.size(), callback,
                                           /*allow_exceptions=*/false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// Whether a value that starts at the parser's `depth` (the top is 0) lies beyond `limit`
// levels; such values are never built.
bool beyond(int depth, Event event, std::size_t limit) {
    const bool starts =
        event == Event::object_start || event == Event::array_start || event == Event::value;
    return starts && static_cast<std::size_t>(depth) >= limit;
}

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text, std::size_t maxDepth) {
    bool tooDeep = false;
    auto value = parseWith(text, [&](int depth, Event event, nlohmann::json&) {
        if (!beyond(depth, event, maxDepth)) return true;
        tooDeep = true;
        return false;
    });
    if (tooDeep) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> parseObject(std::string_view text, std::size_t maxDepth) {
    bool memberTooDeep = false;
    auto value = parseWith(text, [&](int depth, Event event, nlohmann::json&) {
        if (depth == 1 && event == Event::key) memberTooDeep = false;
        if (beyond(depth, event, maxDepth)) {
            memberTooDeep = true;
            return false;
        }
        // A member's value that held too deep a part is left out whole, not cut short.
        const bool ends = event == Event::object_end || event == Event::array_end;
        return !(depth == 1 && ends && memberTooDeep);
    });
    if (!value || !value->is_object()) return std::nullopt;
    // The parser leaves some of the members it was told to drop in place, marked discarded.
    for (auto it = value->begin(); it != value->end();) {
        it = it->is_discarded() ? value->erase(it) : std::next(it);
    }
    return value;
}

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    return at;
}

// The position after the string starting with the quote at `at`, or kNone when it never ends.
std::size_t stringEnd(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return kNone;
}

// The position of the "," or "}" that ends the member value starting at `at`, or kNone when the
// text ends first or the brackets cannot end there.
std::size_t valueEnd(std::string_view text, std::size_t at) {
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = stringEnd(text, i);
            if (end == kNone) return kNone;
            i = end - 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return c == '}' ? i : kNone;
            --depth;
        } else if (c == ',' && depth == 0) {
            return i;
        }
    }
    return kNone;
}

}  // namespace

Recovered recoverObject(std::string_view text, std::size_t maxDepth) {
    Recovered recovered;
    if (auto whole = parse(text, maxDepth); whole && whole->is_object()) {
        recovered.object = std::move(*whole);
        recovered.whole = true;
        return recovered;
    }
    if (maxDepth < 2) return recovered;
    std::size_t at = skipSpace(text, 0);
    if (at >= text.size() || text[at] != '{') return recovered;
    ++at;
    for (;;) {
        at = skipSpace(text, at);
        if (at >= text.size() || text[at] != '"') break;
        const std::size_t keyEnd = stringEnd(text, at);
        if (keyEnd == kNone) break;
        const auto key = parse(text.substr(at, keyEnd - at), 1);
        at = skipSpace(text, keyEnd);
        if (at >= text.size() || text[at] != ':') break;
        const std::size_t start = at + 1;
        const std::size_t end = valueEnd(text, start);
        // A value the end of the text cut short may parse, and be wrong: it is left out.
        if (end == kNone) break;
        auto value = parse(text.substr(start, end - start), maxDepth - 1);
        if (key && key->is_string()) {
            // As when the whole object parses, a later duplicate wins: also one that is lost.
            if (value) {
                recovered.object[key->get<std::string>()] = std::move(*value);
            } else {
                recovered.object.erase(key->get<std::string>());
            }
        }
        if (text[end] == '}') break;
        at = end + 1;
    }
    return recovered;
}

}  // namespace mev::json
