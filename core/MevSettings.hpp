// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace mev {

class Defaults;

// The user's settings: one plain value, validated whole whenever it comes from outside.
struct MevSettings {
    bool soundsEnabled = true;
    double volume = 0.6;
    bool notificationsEnabled = true;
    bool showMessagePreview = true;
    bool backgroundEnabled = true;
    std::map<std::string, std::string> sounds = defaultSounds();

    static std::map<std::string, std::string> defaultSounds();
    static const std::set<std::string>& soundIDs();
    static const std::set<std::string>& eventIDs();

    // A record from a dictionary of the page or the store, or nothing when any rule fails.
    static std::optional<MevSettings> validated(const nlohmann::json& dictionary);

    // The six-entry dictionary form.
    nlohmann::json dictionary() const;

    // Strict decoding of the JSON form: every key present, every type exact.
    static std::optional<MevSettings> decode(const nlohmann::json& object);
    nlohmann::json encode() const { return dictionary(); }

    static MevSettings load(const Defaults& defaults);
    // False when the store could not be written; `failure` (when given) then says why.
    bool save(Defaults& defaults, std::string* failure = nullptr) const;

    friend bool operator==(const MevSettings&, const MevSettings&) = default;
};

}  // namespace mev
