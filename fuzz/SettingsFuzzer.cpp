// MevSettings::validated on arbitrary JSON text. An accepted record must keep the record's
// invariant and survive its own dictionary form and the stored text unchanged.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/MevSettings.hpp"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;

    const auto record = mev::MevSettings::validated(value);
    if (!record) return 0;

    require(value.is_object(), "only an object is accepted");
    require(std::isfinite(record->volume), "volume finite");
    require(record->volume >= 0.0 && record->volume <= 1.0, "0 <= volume <= 1");
    require(record->sounds.size() == mev::MevSettings::eventIDs().size(), "one sound per event");
    for (const auto& [event, sound] : record->sounds) {
        require(mev::MevSettings::eventIDs().contains(event), "sound keys are event ids");
        require(mev::MevSettings::soundIDs().contains(sound), "sound values are sound ids");
    }

    const auto dictionary = record->dictionary();
    require(dictionary.size() == 6, "six entries in the dictionary form");
    const auto again = mev::MevSettings::validated(dictionary);
    require(again.has_value(), "own dictionary accepted");
    require(*again == *record, "own dictionary gives the same record");

    // What the defaults file holds is the dictionary as text; reading it back changes nothing.
    const auto stored = nlohmann::json::parse(dictionary.dump(), nullptr, false);
    require(!stored.is_discarded(), "stored text parses");
    const auto reloaded = mev::MevSettings::validated(stored);
    require(reloaded.has_value() && *reloaded == *record, "stored text gives the same record");

    // The page's extra keys are ignored: the record depends on the six keys alone.
    nlohmann::json six = nlohmann::json::object();
    for (const char* key : {"soundsEnabled", "volume", "notificationsEnabled", "showMessagePreview",
                            "backgroundEnabled", "sounds"}) {
        six[key] = value.at(key);
    }
    const auto fromSix = mev::MevSettings::validated(six);
    require(fromSix.has_value() && *fromSix == *record, "extra keys play no part");
    return 0;
}
