// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mev {

// One checked answer of the activity feed.
struct MevActivityPage {
    static constexpr std::size_t kMaxBodyBytes = 8'388'608;
    static constexpr std::size_t kMaxEvents = 100;

    std::int64_t cursor = 0;
    std::vector<nlohmann::json> events;  // each exactly as received
    bool hasMore = false;

    // The page, or nothing when the body breaks any rule of the feed's contract for a request
    // made from `after`. Never throws.
    static std::optional<MevActivityPage> parse(std::string_view body, std::int64_t after);
};

}  // namespace mev
