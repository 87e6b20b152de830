// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mev {

// The user's persistent key-value store.
class Defaults {
public:
    virtual ~Defaults() = default;
    // The stored value, or nothing when the key is absent or the store cannot be read.
    virtual std::optional<nlohmann::json> objectForKey(const std::string& key) const = 0;
    // Replaces the value; the store is written whole or not at all. False when it could not
    // be written: then the value stays as it was, also for this run, and `failure` (when given)
    // says why, for the user.
    virtual bool setObject(const nlohmann::json& value, const std::string& key,
                           std::string* failure = nullptr) = 0;
    // Where the store was copied before anything was written, when it was found damaged as it
    // was read (what could be read of it is used); nothing when it was read whole.
    virtual std::optional<std::string> damagedCopy() const { return std::nullopt; }
};

}  // namespace mev
