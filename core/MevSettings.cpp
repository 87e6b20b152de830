// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/MevSettings.hpp"

#include <cmath>

#include "core/Defaults.hpp"
#include "core/DefaultsKeys.hpp"
#include "core/Json.hpp"

namespace mev {
namespace {

// Converts the settings record to and from JSON and ties it to the defaults store. dictionary
// writes the record; validated checks a JSON object and builds a record through decode, which
// judges presence and types, while validated adds ranges and known names. load goes through
// validated, but save writes the record as it stands.
constexpr std::size_t kMaxDepth = 64;

}  // namespace

// The keys match eventIDs and the values lie in soundIDs, as validated demands. An event added to
// just one of the two lists makes this map fail there.
std::map<std::string, std::string> MevSettings::defaultSounds() {
    return {
        {"message", "pebble"}, {"sent", "lift"},          {"file", "parcel"},
        {"error", "ember"},    {"reconnected", "harbor"},
    };
}

const std::set<std::string>& MevSettings::soundIDs() {
    static const std::set<std::string> ids{"pebble", "lift", "parcel", "ember", "harbor", "silent"};
    return ids;
}

const std::set<std::string>& MevSettings::eventIDs() {
    static const std::set<std::string> ids{"message", "sent", "file", "error", "reconnected"};
    return ids;
}

nlohmann::json MevSettings::dictionary() const {
    // Starts as an object so that an empty map is written as {} and not as null, which decode
    // would refuse.
    nlohmann::json soundMap = nlohmann::json::object();
    for (const auto& [event, sound] : sounds) soundMap[event] = sound;
    // These keys are the ones decode requires. A key that decode demands but this leaves out would
    // make every record written here fail on reading.
    return {
        {"soundsEnabled", soundsEnabled},
        {"volume", volume},
        {"notificationsEnabled", notificationsEnabled},
        {"showMessagePreview", showMessagePreview},
        {"backgroundEnabled", backgroundEnabled},
        {"sounds", std::move(soundMap)},
    };
}

std::optional<MevSettings> MevSettings::decode(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    // Treats null like an absent member, so a null field refuses the record. Keys that are not
    // asked for are ignored.
    auto member = [&](const char* key) -> const nlohmann::json* {
        const auto it = object.find(key);
        return it == object.end() || it->is_null() ? nullptr : &*it;
    };
    auto flag = [&](const char* key, bool& out) {
        const auto* value = member(key);
        if (!value || !value->is_boolean()) return false;
        out = value->get<bool>();
        return true;
    };

    MevSettings record;
    if (!flag("soundsEnabled", record.soundsEnabled)) return std::nullopt;

    const auto* volume = member("volume");
    if (!volume || !volume->is_number()) return std::nullopt;
    // An integer is accepted too: 1 becomes 1.0. The range is left to validated.
    record.volume = volume->get<double>();

    if (!flag("notificationsEnabled", record.notificationsEnabled) ||
        !flag("showMessagePreview", record.showMessagePreview) ||
        !flag("backgroundEnabled", record.backgroundEnabled)) {
        return std::nullopt;
    }

    const auto* sounds = member("sounds");
    if (!sounds || !sounds->is_object()) return std::nullopt;
    // Drops whatever sounds a fresh record starts with, so an event missing from the JSON is not
    // filled in silently but caught by the count in validated.
    record.sounds.clear();
    for (const auto& [event, sound] : sounds->items()) {
        if (!sound.is_string()) return std::nullopt;
        record.sounds[event] = sound.get<std::string>();
    }
    return record;
}

std::optional<MevSettings> MevSettings::validated(const nlohmann::json& dictionary) {
    try {
        // Representable as JSON: an object, and no NaN or infinity anywhere in it. The record
        // itself is two levels deep; far deeper input (in keys that are otherwise ignored)
        // is refused before the recursive JSON writer could run out of stack on it.
        if (!dictionary.is_object() || !json::depthWithin(dictionary, kMaxDepth) ||
            !json::allFinite(dictionary)) {
            return std::nullopt;
        }

        // Round trip through text so that the stored and the page's forms are judged alike.
        const std::string text = dictionary.dump();
        const auto reparsed = json::parse(text);
        if (!reparsed) return std::nullopt;

        auto record = decode(*reparsed);
        if (!record) return std::nullopt;
        if (!std::isfinite(record->volume)) return std::nullopt;
        if (record->volume < 0.0 || record->volume > 1.0) return std::nullopt;

        // Map keys are unique, so the right count together with known names proves that each event
        // is present: four entries fail here, and five with one unknown name fail in the loop.
        if (record->sounds.size() != eventIDs().size()) return std::nullopt;
        for (const auto& [event, sound] : record->sounds) {
            if (!eventIDs().contains(event)) return std::nullopt;
            if (!soundIDs().contains(sound)) return std::nullopt;
        }
        return record;
    } catch (...) {
        // dump() throws on strings that are not valid UTF-8.
        return std::nullopt;
    }
}

MevSettings MevSettings::load(const Defaults& defaults) {
    const auto stored = defaults.objectForKey(kSettingsKey);
    if (!stored || !stored->is_object()) return MevSettings{};
    // One bad field, such as a volume of 1.5, gives up the whole stored record for a default one.
    // The store itself is not rewritten here.
    return validated(*stored).value_or(MevSettings{});
}

bool MevSettings::save(Defaults& defaults, std::string* failure) const {
    // Nothing is validated on the way out, so the caller must hold values that validated accepts
    // for load to return them.
    return defaults.setObject(dictionary(), kSettingsKey, failure);
}

}  // namespace mev
