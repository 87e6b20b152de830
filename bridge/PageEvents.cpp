#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::dispatchEvent(const std::string&, const nlohmann::json&) {}

void AppDelegate::sendSettings() {}

void AppDelegate::changeSettings(const nlohmann::json*) {}

}  // namespace mev
