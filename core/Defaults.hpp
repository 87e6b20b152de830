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
    // Replaces the value; the store is written whole or not at all.
    virtual void setObject(const nlohmann::json& value, const std::string& key) = 0;
};

}  // namespace mev
