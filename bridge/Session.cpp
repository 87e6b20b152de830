#include "app/AppDelegate.hpp"

namespace mev {

bool AppDelegate::validToken(const std::string&) { return false; }

bool AppDelegate::validID(const std::string&) { return false; }

void AppDelegate::setSession(std::optional<std::string>, std::optional<std::string>) {}

}  // namespace mev
