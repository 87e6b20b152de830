#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::startTunnel() {}

void AppDelegate::endTunnel() {}

}  // namespace mev
