#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::playEventSound(const std::string&) {}

void AppDelegate::playSound(const std::string&, double, bool) {}

}  // namespace mev
