// SPDX-License-Identifier: GPL-3.0-or-later
// MevSettings::validated on arbitrary JSON text. An accepted record must keep the record's
// invariant and survive its own dictionary form and the stored text unchanged.
#include <cmath>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/MevSettings.hpp"
#include "fuzz/Invariant.hpp"

using mev::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;

    const auto record = mev::MevSettings::validated(value);
    if (!record) return 0;

    check(value.is_object(), "only an object is accepted");
    check(std::isfinite(record->volume), "volume finite");
    check(record->volume >= 0.0 && record->volume <= 1.0, "0 <= volume <= 1");
    check(record->sounds.size() == mev::MevSettings::eventIDs().size(), "one sound per event");
    for (const auto& [event, sound] : record->sounds) {
        check(mev::MevSettings::eventIDs().contains(event), "sound keys are event ids");
        check(mev::MevSettings::soundIDs().contains(sound), "sound values are sound ids");
    }

    const auto dictionary = record->dictionary();
    check(dictionary.size() == 6, "six entries in the dictionary form");
    const auto again = mev::MevSettings::validated(dictionary);
    check(again.has_value(), "own dictionary accepted");
    check(*again == *record, "own dictionary gives the same record");

    // What the defaults file holds is the dictionary as text; reading it back changes nothing.
    const auto stored = nlohmann::json::parse(dictionary.dump(), nullptr, false);
    check(!stored.is_discarded(), "stored text parses");
    const auto reloaded = mev::MevSettings::validated(stored);
    check(reloaded.has_value() && *reloaded == *record, "stored text gives the same record");

    // The page's extra keys are ignored: the record depends on the six keys alone.
    nlohmann::json six = nlohmann::json::object();
    for (const char* key : {"soundsEnabled", "volume", "notificationsEnabled", "showMessagePreview",
                            "backgroundEnabled", "sounds"}) {
        six[key] = value.at(key);
    }
    const auto fromSix = mev::MevSettings::validated(six);
    check(fromSix.has_value() && *fromSix == *record, "extra keys play no part");
    return 0;
}
