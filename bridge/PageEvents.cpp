#include <string>

#include "app/AppDelegate.hpp"

namespace mev {
namespace {

// The envelope is a JSON text, which is a valid script expression; the page reads it as an
// object literal, so nothing the detail holds can leave it.
constexpr const char* kScriptPrefix = "(()=>{const e=";
constexpr const char* kScriptSuffix =
    ";window.dispatchEvent(new CustomEvent(e.name,{detail:e.detail}));})()";

constexpr const char* kSettingsEvent = "mev-settings";

}  // namespace

void AppDelegate::dispatchEvent(const std::string& name, const nlohmann::json& detail) {
    // Events are not queued: one fired while the web client is not ready is lost.
    if (!documentReady || !web) return;

    std::string envelopeText;
    try {
        nlohmann::json envelope = nlohmann::json::object();
        envelope["name"] = name;
        // An empty detail reaches the page as {}, never as null.
        envelope["detail"] = detail.is_null() ? nlohmann::json::object() : detail;
        envelopeText = envelope.dump();
    } catch (const nlohmann::json::exception&) {
        // Text that is not valid UTF-8 cannot be written as JSON; the event is dropped.
        return;
    }
    web->evaluateJavaScript(kScriptPrefix + envelopeText + kScriptSuffix);
}

void AppDelegate::sendSettings() {
    nlohmann::json detail = settings.dictionary();
    detail["notificationPermission"] = permission;
    dispatchEvent(kSettingsEvent, detail);
}

void AppDelegate::changeSettings(const nlohmann::json* settingsValue) {
    if (settingsValue && settingsValue->is_object()) {
        if (auto accepted = MevSettings::validated(*settingsValue)) {
            settings = std::move(*accepted);
            settings.save(platform_.defaults());
            updateActivityAssertion();
            updateStatus();
        }
    }
    // The page always learns the settings in force, so a refused change shows the old values.
    sendSettings();
}

}  // namespace mev
