#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::userContentControllerDidReceive(const ScriptMessage&) {}

bool AppDelegate::trusted(const ScriptMessage&) { return false; }

}  // namespace mev
